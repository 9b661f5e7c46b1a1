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

// "12.3 MiB" and the like.
std::string HumanBytes(double bytes);

// "42s", "3m 05s", "1h 02m".
std::string HumanDuration(double seconds);

// The columns that a terminal gives the text: two for East Asian wide and
// full-width characters, none for combining marks and controls, one else.
int DisplayWidth(std::u16string_view text);

// The longest start of the text that takes at most `columns` columns, never
// splitting a surrogate pair.
std::u16string_view FitToWidth(std::u16string_view text, int columns);

// The text in at most `columns` columns: when it is wider, its last word
// ("上传成功" after a file name) stays whole and "..." stands for what is
// cut before it; a last word too wide for that leaves the start.
std::u16string FitStatus(std::u16string_view text, int columns);

// Bytes from elsewhere (a server's replies) as text that a terminal shows
// and does not obey: printable UTF-8 stays, a backslash doubles, control
// characters (C0, DEL, C1) and bytes that are no UTF-8 become \xNN, and
// the bidirectional overrides and isolates \u{NNNN}.
std::string EscapeForTerminal(std::string_view bytes);

// The terminal's width at the descriptor; 80 when it tells none.
int TerminalColumns(int fd);

// The progress line without its redraw prefix, at most `columns` columns
// wide. rate and seconds_left are negative while unknown; started false
// leaves out everything but the status text.
struct ProgressLine {
  std::u16string_view status;
  bool started = false;
  float percent = 0;
  std::int64_t bytes = 0;
  std::int64_t total = 0;
  double rate = -1;          // bytes per second
  double seconds_left = -1;
  bool stalled = false;      // no byte for a while: no time left is known
};
std::string FormatProgressLine(const ProgressLine& line, int columns);

}  // namespace ovix::cli
