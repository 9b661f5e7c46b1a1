// The bytes of a command-line argument as text: they are in the locale's
// codeset. A path must convert back to the same bytes, or it names another
// file.
//
//   auto path = ovix::PathFromArgument(argv[2]);
//   if (!path) { std::fprintf(stderr, "%s\n", ovix::UnreadablePathMessage(argv[2]).c_str()); return 1; }
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovix {

// A Para, a filter or another text from the command line.
[[nodiscard]] std::u16string TextFromArgument(std::string_view bytes);

// A file path from the command line as text, or nothing when the locale's
// codeset does not read its bytes as text that converts back to the same
// bytes: "?" in place of what it cannot read would name another file.
[[nodiscard]] std::optional<std::u16string> PathFromArgument(std::string_view bytes);

// The English line that refuses such a path, its bytes outside printable
// ASCII written as \xNN.
[[nodiscard]] std::string UnreadablePathMessage(std::string_view bytes);

}  // namespace ovix
