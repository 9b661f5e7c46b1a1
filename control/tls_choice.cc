#include "control/tls_choice.h"

#include <cctype>

namespace ovix {

std::optional<std::string> PinFromText(std::string_view text) {
  std::string digits;
  digits.reserve(64);
  for (const char c : text) {
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (digits.size() != 64) return std::nullopt;
  return digits;
}

}  // namespace ovix
