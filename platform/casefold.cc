#include "platform/casefold.h"

#include <locale.h>
#include <wctype.h>

namespace ovix {
namespace {

// The C library's C.UTF-8 locale carries Unicode's case table, whatever the
// process locale is; made once and never freed.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t Lower(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
  locale_t locale = UnicodeLocale();
  if (locale == static_cast<locale_t>(0)) {
    // Without the locale, Latin-1 at least.
    return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? c + 0x20 : c;
  }
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

void Append(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::u16string LowerCase(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      const char32_t c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      const char32_t lower = Lower(c);
      // A mapping that left the supplementary planes would change the length.
      Append(out, lower >= 0x10000 ? lower : c);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += unit;
    } else {
      const char32_t lower = Lower(unit);
      out += lower < 0x10000 ? static_cast<char16_t>(lower) : unit;
    }
  }
  return out;
}

}  // namespace ovix
