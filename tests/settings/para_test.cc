#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "platform/codepage.h"
#include "platform/error.h"
#include "tests/fixtures/thrown_error.h"
#include "settings/common.h"

namespace ovix {
namespace {

using testing::ErrorNumberOf;

const CodePage& Gbk() {
  static const CodePage gbk("CP936");
  return gbk;
}

// The alphabet character of digit value d.
char16_t A(int d) { return kParaAlphabet.at(d); }


TEST(ParaAlphabetTest, FortyOneDistinctPrintableAsciiWithoutMarkerSeparatorOrQuestionMark) {
  ASSERT_EQ(kParaAlphabet.size(), 41u);
  std::set<char16_t> seen(kParaAlphabet.begin(), kParaAlphabet.end());
  EXPECT_EQ(seen.size(), 41u);
  for (char16_t c : kParaAlphabet) {
    EXPECT_TRUE(c > 0x20 && c < 0x7F) << int(c);
  }
  for (char16_t c : std::u16string_view(u"z#?")) {
    EXPECT_EQ(kParaAlphabet.find(c), std::u16string_view::npos) << char(c);
  }
}

TEST(ParaAlphabetTest, EveryDigitReadsBackAsItselfInCommonCodesets) {
  // A digit must survive the host's code page, or valid texts would decode
  // differently on some systems.
  for (const char* codeset : {"CP936", "CP1252", "SHIFT_JIS", "UTF-8", "ASCII"}) {
    SCOPED_TRACE(codeset);
    CodePage codepage(codeset);
    EXPECT_EQ(codepage.RoundTrip(kParaAlphabet), kParaAlphabet);
  }
}

TEST(ParaDecodeTest, DigitValuesFollowTheAlphabetPositions) {
  for (int d = 0; d < 41; ++d) {
    SCOPED_TRACE(d);
    const std::u16string compact{u'z', A(d), A(40 - d)};
    EXPECT_EQ(DecodePara(compact, Gbk()), std::u16string(1, char16_t(d * 41 + 40 - d)));
    const std::u16string full{A(d / 2), A(d), A(40 - d)};
    EXPECT_EQ(DecodePara(full, Gbk()),
              std::u16string(1, char16_t(d / 2 * 1681 + d * 41 + 40 - d)));
  }
}

TEST(ParaDecodeTest, FullFormEdgeValues) {
  struct Row {
    const char* name;
    int d1, d2, d3;
    int error;         // 0: decodes
    char16_t unit;     // the one code unit when it decodes
  };
  const Row rows[] = {
      {"38 40 17 is U+FFFF", 38, 40, 17, 0, 0xFFFF},
      {"38 40 18 is 65536", 38, 40, 18, kInvalidCall, 0},
      {"40 40 40 is 68920", 40, 40, 40, kInvalidCall, 0},
      {"0 0 0 is U+0000", 0, 0, 0, 0, 0},
      {"surrogate range", 0xD800 / 1681, 0xD800 / 41 % 41, 0xD800 % 41, 0, 0xD800},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::u16string encoded{A(row.d1), A(row.d2), A(row.d3)};
    if (row.error) {
      EXPECT_EQ(ErrorNumberOf([&] { (void)DecodePara(encoded, Gbk()); }), row.error);
    } else {
      EXPECT_EQ(DecodePara(encoded, Gbk()), std::u16string(1, row.unit));
    }
  }
}

// Characters outside ASCII are read as the bytes of their ANSI form, while
// the group count still follows the characters.
TEST(ParaDecodeTest, NonAsciiInputIsReadByteByByteInCp936) {
  const std::u16string grin = u"\U0001F600";  // two code units, one "?" byte in CP936
  struct Row {
    const char* name;
    std::u16string encoded;
    int error;  // 0: decodes to plain
    std::u16string plain;
  };
  const Row rows[] = {
      {"one chinese character is no group", u"上", kSubscriptOutOfRange, u""},
      {"marker and a chinese character is no group", u"z上", kSubscriptOutOfRange, u""},
      // C9 CF 61 61: positions 0, 1, 2 read two lone bytes and "a".
      {"leading chinese selects the full form", u"上aa", 0, std::u16string(1, char16_t(1))},
      // 61 61 C9 CF: the lead byte alone reads as "?", digit 0.
      {"chinese after two digits stays within the bytes", u"aa上", 0,
       std::u16string(1, char16_t(1681 + 41))},
      // 7A 81 61 4D: the trail byte of 0x8161 is the ASCII "a", digit 1.
      {"a trail byte in ASCII reads as that character", u"z乤M", 0,
       std::u16string(1, char16_t(1))},
      {"three chinese characters give U+0000", u"上传上", 0, std::u16string(1, u'\0')},
      // "?a": the group wants position 2 of a two-byte text.
      {"a pair that becomes one byte leaves a position past the end", grin + u"a",
       kSubscriptOutOfRange, u""},
      {"compact position past the end", u"z" + grin + grin, kSubscriptOutOfRange, u""},
      // Reading all groups comes before the value check.
      {"a position past the end wins over a value above 65535", u"888a" + grin,
       kSubscriptOutOfRange, u""},
      {"lone surrogates become one byte each", std::u16string{char16_t(0xD800), u'a', u'a'}, 0,
       std::u16string(1, char16_t(42))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.error) {
      EXPECT_EQ(ErrorNumberOf([&] { (void)DecodePara(row.encoded, Gbk()); }), row.error);
    } else {
      EXPECT_EQ(DecodePara(row.encoded, Gbk()), row.plain);
    }
  }
}

TEST(ParaDecodeTest, UsesTheGivenCodePage) {
  // Three code units: two bytes in CP1252 (E9 and a "?" for the pair), too
  // few for the group; six in UTF-8, whose first three read as "?" alone.
  const std::u16string text = u"\u00E9\U0001F600";
  EXPECT_EQ(ErrorNumberOf([&] { (void)DecodePara(text, CodePage("CP1252")); }),
            kSubscriptOutOfRange);
  EXPECT_EQ(DecodePara(text, CodePage::Utf8()), std::u16string(1, u'\0'));
}

TEST(ParaDecodeTest, ProcessCodePageOverloadDecodesAscii) {
  EXPECT_EQ(DecodePara(EncodePara(u"127.0.0.1#21#u#p#d")), u"127.0.0.1#21#u#p#d");
}

TEST(ParaRoundTripTest, RandomTextsInBothForms) {
  std::mt19937 random(20261230);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const bool wide = round % 2 == 0;
    std::uniform_int_distribution<int> unit(0, wide ? 0xFFFF : 1680);
    std::u16string plain(1 + round % 97, u'\0');
    for (char16_t& u : plain) u = static_cast<char16_t>(unit(random));
    const std::u16string encoded = EncodePara(plain);
    EXPECT_EQ(encoded.size(), encoded[0] == u'z' ? 1 + 2 * plain.size() : 3 * plain.size());
    EXPECT_EQ(DecodePara(encoded, Gbk()), plain);
  }
}

}  // namespace
}  // namespace ovix
