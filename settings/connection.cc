#include <cstdint>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/error.h"
#include "settings/common.h"

namespace ovix {
namespace {

// Only U+0020 counts: tabs, line breaks and other blanks belong to the field.
std::u16string_view TrimSpaces(std::u16string_view text) {
  std::size_t begin = text.find_first_not_of(u' ');
  if (begin == std::u16string_view::npos) return {};
  std::size_t end = text.find_last_not_of(u' ');
  return text.substr(begin, end - begin + 1);
}

std::vector<std::u16string_view> SplitFields(std::u16string_view text) {
  std::vector<std::u16string_view> fields;
  std::size_t begin = 0;
  for (;;) {
    std::size_t at = text.find(u'#', begin);
    fields.push_back(text.substr(begin, at == std::u16string_view::npos ? at : at - begin));
    if (at == std::u16string_view::npos) return fields;
    begin = at + 1;
  }
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::int16_t ParsePort(std::u16string_view field) {
  // Grammar: spaces, an optional sign right before the number, digits with an
  // optional fraction (at least one digit in all), spaces. Nothing else is a
  // number: no tabs, no separators, no exponent, no other notations.
  std::u16string_view rest = TrimSpaces(field);
  bool negative = false;
  if (!rest.empty() && (rest[0] == u'+' || rest[0] == u'-')) {
    negative = rest[0] == u'-';
    rest.remove_prefix(1);
  }
  // The magnitude saturates well above the range, so any count of digits is fine.
  constexpr std::int32_t kSaturated = 1'000'000;
  std::int32_t magnitude = 0;
  std::size_t i = 0;
  std::size_t digits = 0;
  for (; i < rest.size() && IsDigit(rest[i]); ++i, ++digits) {
    magnitude = std::min(kSaturated, magnitude * 10 + (rest[i] - u'0'));
  }
  // The fraction, compared exactly with one half.
  enum class Half { kBelow, kExact, kAbove } half = Half::kBelow;
  if (i < rest.size() && rest[i] == u'.') {
    ++i;
    std::size_t fraction_begin = i;
    for (; i < rest.size() && IsDigit(rest[i]); ++i, ++digits) {
      if (i == fraction_begin) {
        half = rest[i] < u'5' ? Half::kBelow : rest[i] == u'5' ? Half::kExact : Half::kAbove;
      } else if (half == Half::kExact && rest[i] != u'0') {
        half = Half::kAbove;
      }
    }
  }
  if (digits == 0 || i != rest.size()) {
    throw Error(kTypeMismatch, "port is not a number");
  }
  if (half == Half::kAbove || (half == Half::kExact && magnitude % 2 == 1)) {
    magnitude = std::min(kSaturated, magnitude + 1);
  }
  const std::int32_t value = negative ? -magnitude : magnitude;
  if (value < -32768 || value > 32767) throw Error(kOverflow, "port outside -32768..32767");
  return static_cast<std::int16_t>(value);
}

void AssignPara(ConnectionSettings& settings, std::u16string_view encoded,
                const CodePage& codepage) {
  try {
    const std::u16string decoded = DecodePara(encoded, codepage);
    const std::vector<std::u16string_view> fields = SplitFields(decoded);
    auto field = [&](std::size_t index) {
      if (index >= fields.size()) throw Error(kSubscriptOutOfRange, "Para text lacks a field");
      return fields[index];
    };
    // Field by field, so that a failure keeps what came before it.
    settings.mHost = TrimSpaces(field(0));
    settings.mPort = ParsePort(field(1));
    settings.mUid = TrimSpaces(field(2));
    settings.mPwd = TrimSpaces(field(3));
    settings.mDir = TrimSpaces(field(4));
    settings.mPara = decoded;
  } catch (...) {
    // The host never learns of a bad text: the control is simply not configured.
    settings.mPara.clear();
  }
}

void AssignPara(ConnectionSettings& settings, std::u16string_view encoded) {
  try {
    AssignPara(settings, encoded, CodePage::System());
  } catch (...) {
    settings.mPara.clear();  // no codeset for the process locale
  }
}

}  // namespace ovix
