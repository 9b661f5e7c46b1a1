// Reading a whole input that a container takes from outside (a Para, a text
// to encode or decode) with a deadline and a limit.
//
//   std::string text = ovix::WithoutFinalNewline(ovix::ReadAll(STDIN_FILENO, ovix::kInputTimeout));
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace ovix {

// The largest input that a Para, a text to encode or decode, or one command
// line of the host protocol may take. An encoded Para of 32767 code units in
// the full form is under 100 KiB.
inline constexpr std::size_t kMaxInputBytes = 1 << 20;

// How long a container waits for a Para or a text on standard input.
inline constexpr std::chrono::minutes kInputTimeout{5};

// Without one final "\n" (or "\r\n").
[[nodiscard]] std::string WithoutFinalNewline(std::string text);

// Everything that the descriptor gives until its end. Throws ovix::Error:
// kOverflow past `limit` bytes, kInvalidCall when the deadline passes first,
// otherwise the errno.
[[nodiscard]] std::string ReadAll(int fd, std::chrono::steady_clock::duration timeout,
                                  std::size_t limit = kMaxInputBytes);

}  // namespace ovix
