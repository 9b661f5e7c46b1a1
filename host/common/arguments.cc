#include "host/common/arguments.h"

#include "platform/codepage.h"

namespace ovix {

std::u16string TextFromArgument(std::string_view bytes) {
  return CodePage::System().FromAnsi(bytes);
}

std::optional<std::u16string> PathFromArgument(std::string_view bytes) {
  return CodePage::System().FromAnsiExact(bytes);
}

std::string UnreadablePathMessage(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += kDigits[c >> 4];
      shown += kDigits[c & 0xF];
    }
  }
  return "the path \"" + shown + "\" is not text in the locale's codeset (" +
         CodePage::System().codeset() + "), so it would name another file; nothing was done";
}

}  // namespace ovix
