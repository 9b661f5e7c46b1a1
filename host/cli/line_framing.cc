#include "host/cli/line_framing.h"

namespace ovix::cli {

std::optional<Framing::Message> LineFraming::Next() {
  std::optional<LineBuffer::Line> line = lines_.Next();
  if (!line) return std::nullopt;
  Message message;
  if (line->too_long)
    message.error = "a line longer than " + std::to_string(kMaxInputBytes) + " bytes";
  else
    message.text = std::move(line->text);
  return message;
}

void LineFraming::Wrap(std::string_view json, std::string& out) const {
  out.append(json);
  out += '\n';
}

}  // namespace ovix::cli
