// The texts by which hosts choose TLS: a certificate pin as people write it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovix {

// A SHA-256 pin: 64 hexadecimal digits, colons between them allowed
// ("AB:CD:..."); nullopt for anything else. The result is the digits alone,
// lower-case.
[[nodiscard]] std::optional<std::string> PinFromText(std::string_view text);

}  // namespace ovix
