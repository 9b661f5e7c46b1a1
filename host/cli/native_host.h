// ovixupload native-host: the control for a web page, as a browser's native
// messaging host. The browser starts one process per port (one per element
// on a page) and speaks the host protocol in frames: each message a 32-bit
// length in the machine's byte order, then that many bytes of UTF-8 JSON.
// The page never names a file: Browse opens the user's own file dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/cli/host_session.h"
#include "face/face.h"

namespace ovix::cli {

// The largest message taken from the browser, and the largest sent to it
// (the browser's own limit towards an extension).
inline constexpr std::size_t kMaxNativeInput = 1 << 20;
inline constexpr std::size_t kMaxNativeOutput = 1 << 20;

// The environment variable that answers the dialog with a path instead of
// showing it: for tests, set by a launcher that the test's manifest names.
inline constexpr const char* kTestFileVariable = "OVIX_NATIVE_HOST_TEST_FILE";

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

// The open-file dialog of native-host mode: the user's own, a Qt dialog on
// the display, or the test variable's path. Without a display (or without
// Qt in the build) ShowOpen throws, and the control says it could not
// choose a file.
class UserFileDialog final : public OpenFileDialog {
 public:
  void SetTitle(const std::u16string& title) override { title_ = title; }
  void SetFilter(const std::u16string& filter) override { filter_ = filter; }
  [[nodiscard]] std::u16string Filter() const override { return filter_; }
  void ShowOpen() override;
  [[nodiscard]] std::u16string FileName() const override { return file_name_; }

 private:
  std::u16string title_;
  std::u16string filter_;
  std::u16string file_name_;
};

int NativeHost();

}  // namespace ovix::cli
