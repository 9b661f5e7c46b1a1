// A byte stream cut into lines ("\n", a "\r" before it dropped) that are
// taken one at a time, so that a line's handler may itself append more input
// (the host protocol reads standard input inside the control's yields).
// A line longer than its limit is dropped as it arrives and shows up as one
// Line with too_long set, so memory stays bounded.
//
//   ovix::LineBuffer lines(ovix::kMaxInputBytes);
//   lines.Append(bytes);  while (auto line = lines.Next()) Handle(*line);
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/read_all.h"

namespace ovix {

class LineBuffer {
 public:
  struct Line {
    std::string text;
    bool too_long = false;
  };

  explicit LineBuffer(std::size_t max_line = kMaxInputBytes) : max_line_(max_line) {}

  void Append(std::string_view bytes);
  // The rest of an unfinished line becomes a line of its own (end of input).
  void Finish();
  [[nodiscard]] std::optional<Line> Next();
  [[nodiscard]] bool Empty() const { return ready_.empty(); }

 private:
  std::size_t max_line_;
  std::string partial_;
  bool discarding_ = false;
  std::deque<Line> ready_;
};

}  // namespace ovix
