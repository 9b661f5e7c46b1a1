// Reading what the containers take from outside: Para from an argument or a
// file, a whole input with a deadline, and standard input cut into lines.
//
//   std::u16string para = ovix::ReadParaFile("-");   // standard input
//   ovix::LineBuffer lines(ovix::kMaxCommandLine);
//   lines.Append(bytes);  while (auto line = lines.Next()) Handle(*line);
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace ovix {

// The largest input that a Para, a text to encode or decode, or one command
// line of the host protocol may take. An encoded Para of 32767 code units in
// the full form is under 100 KiB.
inline constexpr std::size_t kMaxInputBytes = 1 << 20;

// Without one final "\n" (or "\r\n").
[[nodiscard]] std::string WithoutFinalNewline(std::string text);

// Everything that the descriptor gives until its end. Throws ovix::Error:
// kOverflow past `limit` bytes, kInvalidCall when the deadline passes first,
// otherwise the errno.
[[nodiscard]] std::string ReadAll(int fd, std::chrono::steady_clock::duration timeout,
                                  std::size_t limit = kMaxInputBytes);

// How long a container waits for a Para or a text on standard input.
inline constexpr std::chrono::minutes kInputTimeout{5};

// A Para as text: the bytes of a command-line argument are in the locale's
// codeset.
[[nodiscard]] std::u16string TextFromArgument(std::string_view bytes);

// A file path from the command line as text, or nothing when the locale's
// codeset does not read its bytes as text that converts back to the same
// bytes: "?" in place of what it cannot read would name another file.
[[nodiscard]] std::optional<std::u16string> PathFromArgument(std::string_view bytes);

// The English line that refuses such a path, its bytes outside printable
// ASCII written as \xNN.
[[nodiscard]] std::string UnreadablePathMessage(std::string_view bytes);

// The content of the file ("-": standard input) without its final newline,
// in the locale's codeset. A FIFO is waited for as standard input is, up to
// the same deadline. Throws ovix::Error: 53 no such file, otherwise as
// ReadAll.
[[nodiscard]] std::u16string ReadParaFile(
    const std::string& path, std::chrono::steady_clock::duration timeout = kInputTimeout);

// Cuts a byte stream into lines ("\n", a "\r" before it dropped) that are
// taken one at a time, so that a line's handler may itself append more input
// (the host protocol reads standard input inside the control's yields).
// A line longer than its limit is dropped as it arrives and shows up as one
// Line with too_long set, so memory stays bounded.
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
