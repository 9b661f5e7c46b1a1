#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/error.h"
#include "settings/common.h"

namespace ovix {
namespace {

using namespace std::string_literals;

const CodePage& Gbk() {
  static const CodePage gbk("CP936");
  return gbk;
}

TEST(ParsePortTest, Converts) {
  struct Row {
    std::u16string field;
    std::int16_t port;
  };
  const Row rows[] = {
      {u"21", 21},
      {u" 21 ", 21},
      {u"   2121", 2121},
      {u"+21", 21},
      {u"-21", -21},
      {u"0021", 21},
      {u"0", 0},
      {u"-0", 0},
      {u"32767", 32767},
      {u"-32768", -32768},
      {u"00000000000000000000000021", 21},
      // Halves go to the even neighbour, other fractions to the nearest.
      {u"21.5", 22},
      {u"22.5", 22},
      {u"-0.5", 0},
      {u"0.5", 0},
      {u"1.5", 2},
      {u"-1.5", -2},
      {u"21.4999", 21},
      {u"21.5001", 22},
      {u"22.50000000000000000001", 23},  // exactly above the half
      {u"22.50000", 22},
      {u"21.", 21},
      {u".5", 0},
      {u".6", 1},
      {u" -32768.5 ", -32768},
      {u"32766.5", 32766},
      {u"32767.4", 32767},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(row.field));
    EXPECT_EQ(ParsePort(row.field), row.port);
  }
}

TEST(ParsePortTest, Rejects) {
  struct Row {
    std::u16string field;
    int error;
  };
  const Row rows[] = {
      {u"", kTypeMismatch},
      {u"   ", kTypeMismatch},
      {u"-", kTypeMismatch},
      {u"+", kTypeMismatch},
      {u".", kTypeMismatch},
      {u"-.", kTypeMismatch},
      {u"ftp", kTypeMismatch},
      {u"21a", kTypeMismatch},
      {u"2 1", kTypeMismatch},
      {u"- 21", kTypeMismatch},   // the sign belongs to the number
      {u"21-", kTypeMismatch},
      {u"+-21", kTypeMismatch},
      {u"\t21", kTypeMismatch},   // only U+0020 surrounds a number
      {u"21\n", kTypeMismatch},
      {u"\u300021", kTypeMismatch},
      {u"２１", kTypeMismatch},   // full-width digits are no decimal digits here
      {u"1e3", kTypeMismatch},
      {u"2,121", kTypeMismatch},
      {u"&H15", kTypeMismatch},
      {u"21.5.", kTypeMismatch},
      {u"65535", kOverflow},      // ports above 32767 cannot be configured
      {u"32768", kOverflow},
      {u"-32769", kOverflow},
      {u"32767.5", kOverflow},    // 32768 after rounding
      {u"-32768.6", kOverflow},
      {u"99999999999999999999999", kOverflow},
      {u"-99999999999999999999999.5", kOverflow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(row.field));
    int number = 0;
    try {
      (void)ParsePort(row.field);
    } catch (const Error& e) {
      number = e.number();
    }
    EXPECT_EQ(number, row.error);
  }
}

// What AssignPara leaves behind, field by field.
struct Expected {
  std::u16string host, uid, pwd, dir, para;
  std::int16_t port;
};

void ExpectSettings(const ConnectionSettings& s, const Expected& e) {
  EXPECT_EQ(ToUtf8(s.mHost), ToUtf8(e.host));
  EXPECT_EQ(s.mPort, e.port);
  EXPECT_EQ(ToUtf8(s.mUid), ToUtf8(e.uid));
  EXPECT_EQ(ToUtf8(s.mPwd), ToUtf8(e.pwd));
  EXPECT_EQ(ToUtf8(s.mDir), ToUtf8(e.dir));
  EXPECT_EQ(ToUtf8(s.mPara), ToUtf8(e.para));
}

TEST(AssignParaTest, StartsNotConfigured) {
  ExpectSettings(ConnectionSettings{}, {u"", u"", u"", u"", u"", 0});
}

TEST(AssignParaTest, ConfiguresFromAWholeText) {
  struct Row {
    const char* name;
    std::u16string plain;
    Expected settings;
  };
  const Row rows[] = {
      {"five fields", u"127.0.0.1#21#uploader#secret#media",
       {u"127.0.0.1", u"uploader", u"secret", u"media", u"127.0.0.1#21#uploader#secret#media", 21}},
      {"seven fields keep the rest in mPara", u"h#2121#u#p#d#x#y",
       {u"h", u"u", u"p", u"d", u"h#2121#u#p#d#x#y", 2121}},
      {"spaces trimmed in the fields only", u"  host  # 21 # user # pw # dir/sub ",
       {u"host", u"user", u"pw", u"dir/sub", u"  host  # 21 # user # pw # dir/sub ", 21}},
      {"empty password and directory", u"h#21#u##",
       {u"h", u"u", u"", u"", u"h#21#u##", 21}},
      {"blank directory", u"h#21#u#p#   ", {u"h", u"u", u"p", u"", u"h#21#u#p#   ", 21}},
      {"empty host is accepted here", u"#21#u#p#d", {u"", u"u", u"p", u"d", u"#21#u#p#d", 21}},
      {"tabs, line breaks and U+3000 stay", u"\thost\n#21#\u3000u\u3000# p\t#d\r\n",
       {u"\thost\n", u"\u3000u\u3000", u"p\t", u"d\r\n", u"\thost\n#21#\u3000u\u3000# p\t#d\r\n",
        21}},
      {"spaces inside stay", u"h#21#my user#pass word#my dir",
       {u"h", u"my user", u"pass word", u"my dir", u"h#21#my user#pass word#my dir", 21}},
      {"negative port and rounding", u"h#-21.5#u#p#d", {u"h", u"u", u"p", u"d", u"h#-21.5#u#p#d", -22}},
      {"chinese and a nul", u"服务器#21#用户#密\0码#上传/目录"s,
       {u"服务器", u"用户", u"密\0码"s, u"上传/目录", u"服务器#21#用户#密\0码#上传/目录"s, 21}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectionSettings s;
    AssignPara(s, EncodePara(row.plain), Gbk());
    ExpectSettings(s, row.settings);
  }
}

// Each row starts from a configured control; a failing step keeps the
// fields stored before it and the old values after it, and clears mPara.
TEST(AssignParaTest, FailuresLeaveEarlierFieldsUpdated) {
  const std::u16string old_plain = u"old-host#2100#old-user#old-pw#old-dir";
  struct Row {
    const char* name;
    std::optional<std::u16string> plain;  // none: the encoded text below
    std::u16string encoded;
    Expected settings;
  };
  const Row rows[] = {
      {"empty text does not decode", std::nullopt, u"",
       {u"old-host", u"old-user", u"old-pw", u"old-dir", u"", 2100}},
      {"two characters do not decode", std::nullopt, u"za",
       {u"old-host", u"old-user", u"old-pw", u"old-dir", u"", 2100}},
      {"value above 65535", std::nullopt, u"888",
       {u"old-host", u"old-user", u"old-pw", u"old-dir", u"", 2100}},
      {"too long", std::nullopt, u"z" + std::u16string(65536, u'a'),
       {u"old-host", u"old-user", u"old-pw", u"old-dir", u"", 2100}},
      {"one field", u" new-host ", u"",
       {u"new-host", u"old-user", u"old-pw", u"old-dir", u"", 2100}},
      {"empty port", u"new-host##u#p#d", u"",
       {u"new-host", u"old-user", u"old-pw", u"old-dir", u"", 2100}},
      {"port no number", u"new-host#ftp#u#p#d", u"",
       {u"new-host", u"old-user", u"old-pw", u"old-dir", u"", 2100}},
      {"port 65535", u"new-host#65535#u#p#d", u"",
       {u"new-host", u"old-user", u"old-pw", u"old-dir", u"", 2100}},
      {"two fields", u"new-host#21", u"",
       {u"new-host", u"old-user", u"old-pw", u"old-dir", u"", 21}},
      {"three fields", u"new-host#21# new-user ", u"",
       {u"new-host", u"new-user", u"old-pw", u"old-dir", u"", 21}},
      {"four fields", u"new-host#21#new-user#new-pw", u"",
       {u"new-host", u"new-user", u"new-pw", u"old-dir", u"", 21}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectionSettings s;
    AssignPara(s, EncodePara(old_plain), Gbk());
    ASSERT_EQ(s.mPara, old_plain);
    AssignPara(s, row.plain ? EncodePara(*row.plain) : row.encoded, Gbk());
    ExpectSettings(s, row.settings);
  }
}

TEST(AssignParaTest, FourFieldsOnANewControlLeaveTheDirectoryEmpty) {
  ConnectionSettings s;
  AssignPara(s, EncodePara(u"h#21#u#p"), Gbk());
  ExpectSettings(s, {u"h", u"u", u"p", u"", u"", 21});
}

TEST(AssignParaTest, ALaterSuccessOverwritesAllFive) {
  ConnectionSettings s;
  AssignPara(s, EncodePara(u"a#1#b#c#d"), Gbk());
  AssignPara(s, EncodePara(u"new#2"), Gbk());
  ASSERT_TRUE(s.mPara.empty());
  AssignPara(s, EncodePara(u"e#3#f##"), Gbk());
  ExpectSettings(s, {u"e", u"f", u"", u"", u"e#3#f##", 3});
}

TEST(AssignParaTest, DecodesNonAsciiThroughTheGivenCodePage) {
  // "z上a": a compact group over the two bytes of "上" reads U+0000, a single
  // field; "上aa" in the full form is U+0001. Neither configures.
  ConnectionSettings s;
  AssignPara(s, u"z上a", Gbk());
  ExpectSettings(s, {std::u16string(1, u'\0'), u"", u"", u"", u"", 0});
  // A position past the bytes: the decoding fails and nothing changes.
  AssignPara(s, u"\U0001F600a", Gbk());
  ExpectSettings(s, {std::u16string(1, u'\0'), u"", u"", u"", u"", 0});
}

TEST(AssignParaTest, ProcessCodePageOverload) {
  ConnectionSettings s;
  AssignPara(s, EncodePara(u"h#21#u#p#d"));
  ExpectSettings(s, {u"h", u"u", u"p", u"d", u"h#21#u#p#d", 21});
}

}  // namespace
}  // namespace ovix
