// The status line and the progress of an upload on standard error.
//
// On a terminal: one line, redrawn in place, with the status text, a bar,
// the bytes sent, the percent, the throughput and the time left, at most ten
// times a second (and at once when the status text changes to something else
// than a percent). The line never reaches the terminal's last column: the
// width is read again at every redraw, so a resized terminal gets a line of
// its new width, and what does not fit is left out (the bar first, then the
// throughput, the time left, the bytes, the percent, and at last the end of
// the status text). Elsewhere: each status text on its own line, when it
// changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/cli/terminal_text.h"

namespace ovix::cli {

class StatusDisplay {
 public:
  using Clock = std::chrono::steady_clock;

  // A null `out` shows nothing (--quiet).
  StatusDisplay(std::FILE* out, bool terminal, std::int64_t file_size);

  void Status(const std::u16string& text);
  // bytes: sent so far; percent: the progress bar's value.
  void Progress(std::int64_t bytes, float percent);
  // Clears the drawn line so that other output does not mix with it.
  void Clear();
  // Ends the drawn line.
  void Finish();

 private:
  void Draw();

  std::FILE* out_;
  bool terminal_;
  std::int64_t file_size_;
  std::u16string status_;
  std::int64_t bytes_ = 0;
  float percent_ = 0;
  bool drawn_ = false;
  bool started_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  Clock::time_point last_advance_;  // when bytes_ last grew
};

// The terminal's width at the descriptor; 80 when it tells none.
int TerminalColumns(int fd);

}  // namespace ovix::cli
