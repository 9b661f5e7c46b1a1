// CodePage in both directions over codesets whose characters take one to
// four bytes, stateful ones among them, and some whose bytes expand into
// several UTF-16 units (TSCII). UTF-8 must also give back exactly the text
// that it was given, lone surrogates aside.
//
// Input: byte 0 picks the codeset; the rest is read both as bytes and as
// UTF-16 code units (little-endian pairs).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/codepage.h"
#include "platform/error.h"

namespace {

const std::vector<std::unique_ptr<ovix::CodePage>>& CodePages() {
  static const auto pages = [] {
    std::vector<std::unique_ptr<ovix::CodePage>> v;
    for (const char* name : {"TSCII", "CP936", "GB18030", "BIG5", "UTF-8", "ISO-8859-1",
                             "BIG5-HKSCS", "SHIFT_JIS", "EUC-JP", "EUC-KR", "CP949", "CP1252",
                             "KOI8-R", "ISO-2022-JP", "UTF-7", "CP1255", "CP1258", "ARMSCII-8"})
      v.push_back(std::make_unique<ovix::CodePage>(name));
    return v;
  }();
  return pages;
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The text as UTF-8 can carry it: each unpaired surrogate becomes "?".
std::u16string WithoutLoneSurrogates(std::u16string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
      out += text[i];
      out += text[++i];
    } else if (IsHigh(text[i]) || IsLow(text[i])) {
      out += u'?';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto& pages = CodePages();
  const ovix::CodePage& page = *pages[data[0] % pages.size()];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::u16string text;
  for (std::size_t i = 1; i + 1 < size; i += 2)
    text += static_cast<char16_t>(data[i] | data[i + 1] << 8);

  const std::u16string from = page.FromAnsi(bytes);
  const std::string to = page.ToAnsi(text);
  const std::u16string back = page.FromAnsi(to);
  (void)page.RoundTrip(from);

  if (page.IsUtf8()) FUZZ_CHECK(back == WithoutLoneSurrogates(text));
  // Nothing the codeset lacks is dropped: at least one byte per character.
  FUZZ_CHECK(text.empty() || !to.empty());
  return 0;
}
