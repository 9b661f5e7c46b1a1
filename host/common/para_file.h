// Para, or another text, from a file or from standard input, as
// `--para-file` or a "-" operand names it.
//
//   std::u16string para = ovix::ReadParaFile("-");   // standard input
#pragma once

#include <chrono>
#include <string>

#include "host/common/read_all.h"

namespace ovix {

// The content of the file ("-": standard input) without its final newline,
// in the locale's codeset. A FIFO is waited for as standard input is, up to
// the same deadline. Throws ovix::Error: 53 no such file, otherwise as
// ReadAll.
[[nodiscard]] std::u16string ReadParaFile(
    const std::string& path, std::chrono::steady_clock::duration timeout = kInputTimeout);

// A text operand: "-" is standard input as ReadParaFile reads it, anything
// else the argument's own text.
[[nodiscard]] std::u16string TextOperand(const std::string& argument);

}  // namespace ovix
