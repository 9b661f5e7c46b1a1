// The Para text: decoding any UTF-16 text in several code pages, the settings
// split and the port field, and the encoder's round trip. Every failure must
// be an ovix::Error with one of the documented numbers.
//
// Input: byte 0 picks the code page (bits 0-2), whether each further byte is
// one code unit or two bytes make one little-endian unit (bit 3), and whether
// an ASCII text is stretched to a length near a limit (bits 4-7 all set;
// byte 1 then picks the length). The rest is the text. Only ASCII is
// stretched: a long text of characters that the code page lacks is converted
// one character at a time, too slowly for a fuzz run.
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "settings/common.h"

namespace {

// The code pages are made once: opening iconv on every input would cost more
// than the decoding. All of them read ASCII letters and digits as themselves.
const std::vector<std::unique_ptr<ovix::CodePage>>& CodePages() {
  static const auto pages = [] {
    std::vector<std::unique_ptr<ovix::CodePage>> v;
    for (const char* name : {"UTF-8", "CP936", "ISO-8859-1", "ANSI_X3.4-1968", "SHIFT_JIS",
                             "GB18030", "BIG5", "CP1252"})
      v.push_back(std::make_unique<ovix::CodePage>(name));
    return v;
  }();
  return pages;
}

// The limits of the code: groups of the output, characters of a compact and
// of a full-form input.
constexpr std::size_t kStretchBases[] = {32767, 65536, 98303};

template <typename F>
std::optional<int> ErrorOf(F&& f) {
  try {
    f();
  } catch (const ovix::Error& e) {
    return e.number();
  }
  return std::nullopt;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

void CheckDecode(const std::u16string& text, const ovix::CodePage& page) {
  std::u16string plain;
  auto error = ErrorOf([&] { plain = ovix::DecodePara(text, page); });
  if (error) {
    FUZZ_CHECK(*error == ovix::kInvalidCall || *error == ovix::kOverflow ||
               *error == ovix::kSubscriptOutOfRange);
    return;
  }
  FUZZ_CHECK(!plain.empty() && plain.size() <= 32767);
  if (IsAscii(text)) {
    const std::size_t n = text.size();
    FUZZ_CHECK(plain.size() == (text[0] == u'z' ? (n - 1) / 2 : n / 3));
  }
}

std::u16string Field(const std::u16string& text, std::size_t index) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < index; ++i) begin = text.find(u'#', begin) + 1;
  std::size_t end = text.find(u'#', begin);
  return text.substr(begin, end == std::u16string::npos ? end : end - begin);
}

void CheckAssign(const std::u16string& text, const ovix::CodePage& page) {
  ovix::ConnectionSettings before{u"host?", 4321, u"uid?", u"pwd?", u"dir?", u"para?"};
  ovix::ConnectionSettings s = before;
  ovix::AssignPara(s, text, page);

  std::u16string decoded;
  if (ErrorOf([&] { decoded = ovix::DecodePara(text, page); })) {
    FUZZ_CHECK(s.mPara.empty());
    FUZZ_CHECK(s.mHost == before.mHost && s.mPort == before.mPort && s.mUid == before.mUid &&
               s.mPwd == before.mPwd && s.mDir == before.mDir);
    return;
  }
  std::size_t separators = 0;
  for (char16_t c : decoded) separators += c == u'#';
  const bool port_ok = separators >= 1 && !ErrorOf([&] { (void)ovix::ParsePort(Field(decoded, 1)); });
  if (separators >= 4 && port_ok) {
    FUZZ_CHECK(s.mPara == decoded);
    FUZZ_CHECK(s.mPort == ovix::ParsePort(Field(decoded, 1)));
  } else {
    FUZZ_CHECK(s.mPara.empty());
    if (separators < 4) FUZZ_CHECK(s.mDir == before.mDir);  // the step never came
  }
}

// The port against the C library's reading of the same number, rounded half
// to even, where a double holds it exactly enough (15 digits).
void CheckPort(const std::u16string& field) {
  std::int16_t port = 0;
  auto error = ErrorOf([&] { port = ovix::ParsePort(field); });
  if (error) FUZZ_CHECK(*error == ovix::kTypeMismatch || *error == ovix::kOverflow);
  if (!IsAscii(field) || field.size() > 64) return;
  const std::string ascii(field.begin(), field.end());
  static const std::regex kNumber(R"( *[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+) *)");
  const bool is_number = std::regex_match(ascii, kNumber);
  FUZZ_CHECK(is_number == (!error || *error == ovix::kOverflow));
  if (!is_number) return;
  std::size_t digits = 0;
  for (char c : ascii) digits += c >= '0' && c <= '9';
  if (digits > 15) return;
  std::fesetround(FE_TONEAREST);
  const double reference = std::nearbyint(std::strtod(ascii.c_str(), nullptr));
  if (reference < -32768 || reference > 32767) {
    FUZZ_CHECK(error && *error == ovix::kOverflow);
  } else {
    FUZZ_CHECK(!error && port == static_cast<std::int16_t>(reference));
  }
}

void CheckRoundTrip(const std::u16string& text, const ovix::CodePage& page) {
  std::u16string encoded;
  auto error = ErrorOf([&] { encoded = ovix::EncodePara(text); });
  if (text.empty() || text.size() > 32767) {
    FUZZ_CHECK(error && *error == ovix::kInvalidCall);
    return;
  }
  FUZZ_CHECK(!error);
  bool compact = true;
  for (char16_t c : text) compact &= c < 41 * 41;
  FUZZ_CHECK((encoded[0] == u'z') == compact);
  FUZZ_CHECK(IsAscii(encoded));
  // Every code page reads the encoded text alike; a long text is read in one.
  if (text.size() > 4096) {
    FUZZ_CHECK(ovix::DecodePara(encoded, page) == text);
    return;
  }
  for (const auto& each : CodePages()) FUZZ_CHECK(ovix::DecodePara(encoded, *each) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto& pages = CodePages();
  const ovix::CodePage& page = *pages[data[0] % 8 % pages.size()];
  const bool wide = data[0] & 0x08;
  const bool stretch = (data[0] & 0xF0) == 0xF0;

  std::u16string text;
  const std::uint8_t* at = data + (stretch ? 2 : 1);
  const std::uint8_t* end = data + size;
  if (wide) {
    for (; at + 1 < end; at += 2) text += static_cast<char16_t>(at[0] | at[1] << 8);
  } else {
    for (; at < end; ++at) text += static_cast<char16_t>(*at);
  }
  if (stretch && (text.empty() || !IsAscii(text))) return 0;
  if (stretch) {
    const std::size_t length = kStretchBases[data[1] % 3] + (data[1] / 3) % 8 - 4;
    std::u16string pattern = text;
    while (text.size() < length) text += pattern;
    text.resize(length);
  }

  CheckDecode(text, page);
  CheckRoundTrip(text, page);
  if (!stretch) {
    CheckAssign(text, page);
    CheckPort(text);
  }
  return 0;
}
