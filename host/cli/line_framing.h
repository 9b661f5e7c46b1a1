// The framing of `ovixupload host`: one JSON text per line, each reply and
// event one line; a line longer than kMaxInputBytes is refused.
//
//   LineFraming lines;
//   HostSession session(STDIN_FILENO, STDOUT_FILENO, lines);
#pragma once

#include "host/cli/framing.h"
#include "host/common/line_buffer.h"

namespace ovix::cli {

class LineFraming final : public Framing {
 public:
  void Append(std::string_view bytes) override { lines_.Append(bytes); }
  void Finish() override { lines_.Finish(); }
  std::optional<Message> Next() override;
  bool Partial() const override { return false; }
  void Wrap(std::string_view json, std::string& out) const override;

 private:
  LineBuffer lines_;
};

}  // namespace ovix::cli
