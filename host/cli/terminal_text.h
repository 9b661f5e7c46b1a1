// Text for a terminal line: display widths of code points (wide East Asian
// characters take two columns), fitting a text to columns, bytes and times
// for people, server bytes made harmless, and the progress line of an upload.
//
//   int columns = ovix::cli::DisplayWidth(u"上传成功");                 // 8
//   std::string line = ovix::cli::FormatProgressLine({.status = status}, 80);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovix::cli {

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
