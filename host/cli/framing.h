// How a host protocol session cuts its input into messages and wraps its
// replies and events: JSON lines (line_framing.h) for `ovixupload host`,
// the browser's native messaging frames (native_framing.h) for
// `ovixupload native-host`.
//
//   framing.Append(bytes);
//   while (auto message = framing.Next()) message->error.empty() ? Handle(message->text) : Reject(message->error);
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovix::cli {

class Framing {
 public:
  struct Message {
    std::string text;
    // Not empty: the input held no usable message here; `text` is unset.
    std::string error;
    // After this error the input cannot be followed any further.
    bool fatal = false;
  };

  virtual ~Framing() = default;
  virtual void Append(std::string_view bytes) = 0;
  // The end of the input.
  virtual void Finish() = 0;
  [[nodiscard]] virtual std::optional<Message> Next() = 0;
  // Once the complete messages are taken: part of one has arrived, the
  // rest not yet.
  [[nodiscard]] virtual bool Partial() const = 0;
  // Appends the bytes that carry one JSON text to `out`.
  virtual void Wrap(std::string_view json, std::string& out) const = 0;
};

}  // namespace ovix::cli
