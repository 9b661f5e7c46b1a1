// ovixupload para / md5 and the command line's exit statuses.
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/error.h"
#include "settings/common.h"
#include "tests/fixtures/child_process.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"

namespace ovix::testing {
namespace {

std::string Encoded(std::u16string_view plain) { return ToUtf8(EncodePara(plain)); }

int DecodeNumber(std::u16string_view encoded) {
  try {
    (void)DecodePara(encoded);
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

TEST(ParaCommand, EncodesArgumentsAndStandardInput) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::u16string plain;  // what must have been encoded
  };
  const Row rows[] = {
      {"ascii settings", {"para", "encode", "127.0.0.1#21#user#pw#media"}, "",
       u"127.0.0.1#21#user#pw#media"},
      // The argument arrives as UTF-8 bytes (the test's locale).
      {"chinese argument", {"para", "encode", "上传#21"}, "", u"上传#21"},
      {"stdin drops the final newline", {"para", "encode", "-"}, "abc\n", u"abc"},
      {"stdin drops a final CR LF", {"para", "encode", "-"}, "abc\r\n", u"abc"},
      {"stdin keeps all but one newline", {"para", "encode", "-"}, "abc\n\n", u"abc\n"},
      {"stdin without newline", {"para", "encode", "-"}, "h#1", u"h#1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult r = RunOvix(row.args, row.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Encoded(row.plain) + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(ParaCommand, DecodesToUtf8OrCodeUnits) {
  struct Row {
    const char* name;
    std::u16string plain;
    bool units;
    std::string expected;
  };
  const Row rows[] = {
      {"settings text", u"127.0.0.1#2121#u#p#d", false, "127.0.0.1#2121#u#p#d\n"},
      {"chinese as utf-8", u"服务器#21", false, "服务器#21\n"},
      {"units of plain ascii", u"Az", true, "0041 007A\n"},
      {"units show U+0000 and lone surrogates", std::u16string(u"\0\xD800x\xDFFF", 4), true,
       "0000 D800 0078 DFFF\n"},
      {"units of the full form", u"\xFFFF\x4E0A", true, "FFFF 4E0A\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args{"para", "decode"};
    if (row.units) args.push_back("--units");
    args.push_back(Encoded(row.plain));
    RunResult r = RunOvix(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.expected);
  }
  SCOPED_TRACE("standard input");
  RunResult r = RunOvix({"para", "decode", "--units", "-"}, Encoded(u"ab") + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0061 0062\n");
}

TEST(ParaCommand, FailuresPrintTheErrorNumberAndExitOne) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int number;
  };
  const Row rows[] = {
      // Each failure keeps the number that the decoder raises for it.
      {"no whole group", {"para", "decode", "za"}, DecodeNumber(u"za")},
      {"group value too large", {"para", "decode", "888"}, DecodeNumber(u"888")},
      {"not in the alphabet", {"para", "decode", "P8b"}, DecodeNumber(u"P8b")},
      {"nothing to encode", {"para", "encode", ""}, kInvalidCall},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.number, 0);
    RunResult r = RunOvix(row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error " + std::to_string(row.number) + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
  }
}

TEST(Md5Command, PrintsTheDigestOrTheError) {
  TempDir dir("ovix-md5");
  auto abc = dir.path() / "abc.txt";
  WriteText(abc, "abc");
  auto empty = dir.path() / "empty.bin";
  WriteText(empty, "");
  auto big = dir.path() / "两个块.bin";
  WriteSample(big, 32768 * 2 + 7);
  WriteText(dir.path() / ".hidden", "x");

  struct Row {
    const char* name;
    std::string path;
    int status;
    std::string out;  // or the start of the error
  };
  const Row rows[] = {
      {"abc", abc.string(), 0, "900150983CD24FB0D6963F7D28E17F72\n"},
      {"empty file", empty.string(), 0, "D41D8CD98F00B204E9800998ECF8427E\n"},
      {"blocks and tail, chinese name", big.string(), 0, Md5Of(big) + "\n"},
      {"nothing there", (dir.path() / "missing").string(), 1, "error 53: "},
      {"a directory", dir.path().string(), 1, "error 53: "},
      {"a hidden file", (dir.path() / ".hidden").string(), 1, "error 53: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult r = RunOvix({"md5", row.path});
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.status == 0) {
      EXPECT_EQ(r.out, row.out);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(row.out, 0), 0u) << r.err;
    }
  }
}

// A path whose bytes the locale cannot read unchanged is refused before
// anything is hashed, even when the "?" form names a file that is there.
TEST(Md5Command, RefusesAPathTheLocaleCannotReadUnchanged) {
  TempDir dir("ovix-md5-bytes");
  WriteText(dir.path() / "bad\xFF.mp4", "the asked-for file");
  WriteText(dir.path() / "bad?.mp4", "decoy");
  WriteText(dir.path() / "caf\xC3\xA9.mp4", "abc");
  WriteText(dir.path() / "caf??.mp4", "decoy");

  struct Row {
    const char* name;
    const char* locale;
    std::string file;
    int status;
    std::string out;
  };
  const Row rows[] = {
      {"invalid utf-8", "C.UTF-8", "bad\xFF.mp4", 2, ""},
      {"utf-8 name in the C locale", "C", "caf\xC3\xA9.mp4", 2, ""},
      {"utf-8 name in a utf-8 locale", "C.UTF-8", "caf\xC3\xA9.mp4", 0,
       "900150983CD24FB0D6963F7D28E17F72\n"},
      {"ascii in the C locale", "C", "caf??.mp4", 0, Md5Of(dir.path() / "caf??.mp4") + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program p({"/usr/bin/env", std::string("LC_ALL=") + row.locale, OvixPath(), "md5",
               (dir.path() / row.file).string()});
    p.CloseInput();
    RunResult r = p.Finish();
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, row.out);
    if (row.status == 2) {
      EXPECT_NE(r.err.find("is not text in the locale's codeset"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\xFF'), std::string::npos) << "raw bytes are escaped";
    }
  }
}

TEST(CommandLine, UsageErrorsExitTwo) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"no subcommand", {}},
      {"unknown subcommand", {"fly"}},
      {"para without encode or decode", {"para"}},
      {"encode without text", {"para", "encode"}},
      {"unknown flag", {"para", "decode", "--hex", "x"}},
      {"md5 without file", {"md5"}},
      {"upload without para", {"upload", "clip.mp4"}},
      {"upload with both para sources", {"upload", "--para", "x", "--para-file", "-", "clip.mp4"}},
      {"upload without file", {"upload", "--para", "x"}},
      {"mediafile id above 16 bits", {"upload", "--para", "x", "--mediafile-id", "32768", "a.mp4"}},
      {"mediafile id below 16 bits", {"upload", "--para", "x", "--mediafile-id", "-32769", "a.mp4"}},
      {"mediafile id not a number", {"upload", "--para", "x", "--mediafile-id", "12a", "a.mp4"}},
      {"host takes no operand", {"host", "extra"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult r = RunOvix(row.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

TEST(CommandLine, HelpShowsTheDefaultFilterAndExitsZero) {
  RunResult r = RunOvix({"upload", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("*.mp4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("*.mp3"), std::string::npos);
  EXPECT_NE(r.out.find("*.jpg"), std::string::npos);
  EXPECT_NE(r.out.find("--para-file"), std::string::npos);
}

}  // namespace
}  // namespace ovix::testing
