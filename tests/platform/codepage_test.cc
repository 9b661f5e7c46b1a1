#include "platform/codepage.h"

#include <gtest/gtest.h>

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
