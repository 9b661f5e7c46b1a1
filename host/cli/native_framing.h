// The browser's native messaging frames: each message a 32-bit length in
// the machine's byte order, then that many bytes of UTF-8 JSON.
//
//   NativeFraming frames;
//   HostSession session(STDIN_FILENO, STDOUT_FILENO, frames, options);
#pragma once

#include <cstddef>
#include <string>

#include "host/cli/framing.h"

namespace ovix::cli {

// The largest message taken from the browser, and the largest sent to it
// (the browser's own limit towards an extension).
inline constexpr std::size_t kMaxNativeInput = 1 << 20;
inline constexpr std::size_t kMaxNativeOutput = 1 << 20;

class NativeFraming final : public Framing {
 public:
  void Append(std::string_view bytes) override;
  void Finish() override;
  std::optional<Message> Next() override;
  bool Partial() const override { return !failed_ && !buffer_.empty(); }
  void Wrap(std::string_view json, std::string& out) const override;

 private:
  std::string buffer_;   // what has come of the current frame
  bool ended_ = false;
  bool failed_ = false;  // the input lost its frame boundaries
};

}  // namespace ovix::cli
