#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace ovix {
namespace {

TEST(CodePageTest, Cp936RoundTripsChinese) {
  CodePage gbk("CP936");
  std::string bytes = gbk.ToAnsi(u"上传a");
  EXPECT_EQ(bytes, "\xC9\xCF\xB4\xAB" "a");
  EXPECT_EQ(gbk.FromAnsi(bytes), u"上传a");
}

TEST(CodePageTest, MissingCharactersBecomeQuestionMarks) {
  struct Case {
    const char* name;
    const char* codeset;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"ascii lacks CJK", "ASCII", u"a上b", "a?b"},
      {"cp936 lacks emoji pair", "CP936", u"x\U0001F600y", "x?y"},
      {"lone high surrogate", "UTF-8", std::u16string(u"a") + char16_t(0xD800) + u"b", "a?b"},
      {"lone low surrogate", "UTF-8", std::u16string(u"a") + char16_t(0xDC00), "a?"},
      {"high surrogate at end", "UTF-8", std::u16string(u"a") + char16_t(0xD83D), "a?"},
      {"nul stays", "ASCII", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodePage(c.codeset).ToAnsi(c.text), c.bytes);
  }
}

TEST(CodePageTest, BytesThatFormNoCharacterBecomeQuestionMarks) {
  EXPECT_EQ(CodePage("CP936").FromAnsi("\x81"), u"?");  // lead byte alone
  EXPECT_EQ(CodePage("UTF-8").FromAnsi("a\xFF" "b"), u"a?b");
  EXPECT_EQ(CodePage("ASCII").FromAnsi("\x80"), u"?");
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}
std::u16string Repeat(std::u16string_view piece, int times) {
  std::u16string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Texts whose converted form is longer than any fixed guess per byte or per
// unit, once and many times over, so that the output must grow. Each
// direction is checked against the other's input.
TEST(CodePageTest, ConversionsThatExpandGrowTheirOutput) {
  struct Case {
    const char* name;
    const char* codeset;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      // One byte, four UTF-16 units.
      {"tscii ligature", "TSCII", u"\u0BB8\u0BCD\u0BB0\u0BC0", "\x82"},
      {"tscii consonant cluster", "TSCII", u"\u0B95\u0BCD\u0BB7\u0BCD", "\x8C"},
      // A vowel sign on both sides of its consonant: two units, three bytes.
      {"tscii split vowel sign", "TSCII", u"\u0B95\u0BCA", "\xA6\xB8\xA1"},
      {"cp936", "CP936", u"上传", "\xC9\xCF\xB4\xAB"},
      {"gb18030 four-byte forms", "GB18030", u"\u0080\U0001F600", "\x81\x30\x81\x30\x94\x39\xFC\x36"},
      {"big5", "BIG5", u"上", "\xA4\x57"},
      // One pair of bytes, two units.
      {"big5-hkscs composed", "BIG5-HKSCS", u"\u00CA\u0304", "\x88\x62"},
      {"utf-8 three bytes a unit", "UTF-8", u"上传", "\xE4\xB8\x8A\xE4\xBC\xA0"},
      {"utf-8 pair", "UTF-8", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"iso-8859-1 upper half", "ISO-8859-1", u"\u00E9\u00FF\u0080", "\xE9\xFF\x80"},
      // Every change of character set costs an escape sequence, and the text
      // ends back in ASCII.
      {"iso-2022-jp shifts", "ISO-2022-JP", u"あaい", "\x1B$B$\"\x1B(Ba\x1B$B$$\x1B(B"},
  };
  for (const auto& c : cases) {
    for (int times : {1, 3000}) {
      SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(times));
      CodePage cp(c.codeset);
      const std::u16string text = Repeat(c.text, times);
      std::string bytes = Repeat(c.bytes, times);
      if (std::string_view(c.codeset) == "ISO-2022-JP" && times > 1) {
        // Joined, the copies share their shift sequences: decode only.
        EXPECT_EQ(cp.FromAnsi(bytes), text);
        EXPECT_EQ(cp.FromAnsi(cp.ToAnsi(text)), text);
        continue;
      }
      EXPECT_EQ(cp.ToAnsi(text), bytes);
      EXPECT_EQ(cp.FromAnsi(bytes), text);
      EXPECT_EQ(cp.ToAnsiExact(text), bytes);
      EXPECT_EQ(cp.FromAnsiExact(bytes), text);
    }
  }
}

// The "?" for bad input must find room however full the output is, and in a
// stateful codeset it must be written in ASCII, not inside a shifted run.
TEST(CodePageTest, QuestionMarksAfterExpandedOutput) {
  struct Case {
    const char* name;
    const char* codeset;
    std::string bytes;
    std::u16string text;
  };
  const std::u16string shri = u"\u0BB8\u0BCD\u0BB0\u0BC0";
  const Case decoded[] = {
      {"tscii: a full buffer, then bad bytes", "TSCII", "\xFD\xFD\xFF",
       u"\u0BA9\u0BCD\u0BA9\u0BCD?"},
      {"tscii: many ligatures, then bad bytes", "TSCII", Repeat("\x82", 500) + Repeat("\xFF", 500),
       Repeat(shri, 500) + Repeat(u"?", 500)},
      {"tscii: bad bytes between", "TSCII", "\xFF\x82\xFF\x82\xFF", u"?" + shri + u"?" + shri + u"?"},
      {"cp936 lone lead byte at the end", "CP936", "\xC9\xCF\x81", u"上?"},
      {"gb18030 cut four-byte form", "GB18030", "\x81\x30", u"?0"},
      {"utf-8 invalid bytes", "UTF-8", Repeat("\xFF", 1000), Repeat(u"?", 1000)},
      {"iso-2022-jp bad byte inside a shifted run", "ISO-2022-JP", "\x1B$B$\"\xFF$$\x1B(Ba",
       u"あ?いa"},
  };
  for (const auto& c : decoded) {
    SCOPED_TRACE(c.name);
    CodePage cp(c.codeset);
    EXPECT_EQ(cp.FromAnsi(c.bytes), c.text);
    EXPECT_EQ(cp.FromAnsiExact(c.bytes), std::nullopt);
  }

  const Case encoded[] = {
      {"iso-2022-jp lacks the euro sign", "ISO-2022-JP", "\x1B$B$\"\x1B(B?\x1B$B$$\x1B(B",
       u"あ€い"},
      {"iso-8859-1 lacks CJK", "ISO-8859-1", "\xE9?", u"\u00E9上"},
      {"big5 lacks the emoji pair", "BIG5", "\xA4\x57?", u"上\U0001F600"},
      {"cp936 after many wide characters", "CP936", Repeat("\xC9\xCF", 2000) + "?",
       Repeat(u"上", 2000) + u"\U0001F600"},
  };
  for (const auto& c : encoded) {
    SCOPED_TRACE(c.name);
    CodePage cp(c.codeset);
    EXPECT_EQ(cp.ToAnsi(c.text), c.bytes);
    EXPECT_EQ(cp.ToAnsiExact(c.text), std::nullopt);
  }
}

// A conversion that goes through without complaint but does not come back
// unchanged is no exact one either.
TEST(CodePageTest, ExactFormsRefuseLossyRoundTrips) {
  CodePage utf8("UTF-8");
  EXPECT_EQ(utf8.FromAnsiExact("caf\xC3\xA9"), u"café");
  EXPECT_EQ(utf8.FromAnsiExact("bad\xFF.mp4"), std::nullopt);
  EXPECT_EQ(utf8.FromAnsiExact("\xC0\xAF"), std::nullopt);  // overlong "/"
  EXPECT_EQ(utf8.ToAnsiExact(std::u16string(u"a") + char16_t(0xD800)), std::nullopt);
  EXPECT_EQ(CodePage("ASCII").FromAnsiExact("caf\xC3\xA9"), std::nullopt);
  EXPECT_EQ(CodePage("ASCII").ToAnsiExact(u"café"), std::nullopt);
  EXPECT_EQ(CodePage("ASCII").ToAnsiExact(u"a?b"), "a?b");
  EXPECT_EQ(CodePage("CP936").ToAnsiExact(u"上传"), "\xC9\xCF\xB4\xAB");
  EXPECT_EQ(CodePage("CP936").FromAnsiExact(""), u"");
  // In ISO-2022-JP an escape to a set that is already in force decodes to
  // the same text, which encodes without it: not the same bytes.
  EXPECT_EQ(CodePage("ISO-2022-JP").FromAnsi("\x1B(Ba"), u"a");
  EXPECT_EQ(CodePage("ISO-2022-JP").FromAnsiExact("\x1B(Ba"), std::nullopt);
}

TEST(CodePageTest, Utf8Helpers) {
  EXPECT_EQ(ToUtf8(u"上传成功"), "上传成功");
  EXPECT_EQ(FromUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_TRUE(CodePage("utf8").IsUtf8());
  EXPECT_FALSE(CodePage("CP936").IsUtf8());
}

TEST(CodePageTest, UnknownCodesetIsAnError) {
  try {
    CodePage bogus("NO-SUCH-CODESET");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kInvalidCall);
  }
}

}  // namespace
}  // namespace ovix
