// ovixupload para / md5 and the command line's exit statuses, help, version,
// the gui's display check, the man page and the completion.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>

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

namespace ovix::testing {
namespace {

// The subcommands that `ovixupload --help` lists, in its order.
std::vector<std::string> ListedSubcommands() {
  RunResult r = RunOvix({"--help"});
  std::vector<std::string> names;
  const std::size_t section = r.out.find("Subcommands:");
  if (section == std::string::npos) return names;
  std::size_t at = r.out.find('\n', section);
  while (at != std::string::npos && r.out.compare(at + 1, 2, "  ") == 0) {
    const std::size_t start = r.out.find_first_not_of(' ', at + 1);
    const std::size_t end = r.out.find_first_of(" \n", start);
    names.push_back(r.out.substr(start, end - start));
    at = r.out.find('\n', start);
  }
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(CommandLine, VersionNamesTheSurfaceAndTheBuild) {
  RunResult r = RunOvix({"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(^ovixupload \d+\.\d+\.\d+\.\d+\n)"))) << r.out;
  EXPECT_NE(r.out.find("control OvixUpload 1.0 (UC_FtpUpload, file version 1.0.0.1)"),
            std::string::npos)
      << r.out;
}

TEST(CommandLine, AnUnknownSubcommandNamesTheSubcommandsAndTheNearest) {
  struct Row {
    std::vector<std::string> args;
    std::string list;     // the subcommands named
    std::string nearest;  // empty: no suggestion
  };
  const Row rows[] = {
      {{"uplod", "--para", "x", "a.mp4"}, "para, md5, upload, host, native-host", "upload"},
      {{"hots"}, "para, md5, upload, host", "host"},
      {{"md"}, "para, md5", "md5"},
      {{"para", "encdoe", "x"}, "encode, decode", "encode"},
      {{"para", "dec", "x"}, "encode, decode", "decode"},
      {{"xyzzy"}, "para, md5, upload", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
    RunResult r = RunOvix(row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("unknown subcommand"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the subcommands are: " + row.list), std::string::npos) << r.err;
    if (row.nearest.empty()) {
      EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find("did you mean '" + row.nearest + "'?"), std::string::npos) << r.err;
    }
  }
}

TEST(CommandLine, EverySubcommandsHelpSaysWhatItDoes) {
  const std::vector<std::string> subcommands = ListedSubcommands();
  ASSERT_TRUE(Has(subcommands, "upload")) << "the list of --help is not read";
  for (const std::string& name : subcommands) {
    SCOPED_TRACE(name);
    RunResult r = RunOvix({name, "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    // CLI11 puts the description first; without one the help starts with
    // the usage line.
    const std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(first.rfind("Usage:", 0), std::string::npos) << r.out;
    EXPECT_GT(first.size(), 10u) << r.out;
  }
  RunResult upload = RunOvix({"upload", "--help"});
  for (const char* part : {"host#port#user#password#directory", "negative twin", "-15536",
                           "para encode", "--check"})
    EXPECT_NE(upload.out.find(part), std::string::npos) << part;
}

TEST(ParaCommand, CheckNamesTheWrongFieldAsTheControlSplitsTheText) {
  struct Row {
    const char* name;
    std::string text;
    int status;
    std::string says;  // in the error line
  };
  const Row rows[] = {
      {"five fields", "127.0.0.1#2121#u#pw#media", 0, ""},
      {"an empty directory", "127.0.0.1#21#u#pw#", 0, ""},
      {"a negative twin", "127.0.0.1#-15536#u#pw#d", 0, ""},
      {"spaces around the port", "h# 21 #u#p#d", 0, ""},
      {"more than five fields", "h#21#u#p#d#extra", 0, ""},
      {"four fields", "h#21#u#p", 1, "error 9: the settings text has 4 fields"},
      {"one field", "justahost", 1, "has 1 field separated by '#'; it needs five"},
      {"a port that is no number", "h#ftp#u#p#d", 1, "error 13: the port field 'ftp' is not a number"},
      {"an empty port", "h##u#p#d", 1, "the port field '' is not a number"},
      {"a port above 32767", "h#50000#u#p#d", 1,
       "error 6: the port field '50000' is outside -32768..32767; a port above 32767 is written as "
       "its negative twin: -15536"},
      {"a port below -32768", "h#-32769#u#p#d", 1, "is outside -32768..32767"},
      {"a port above 65535", "h#70000#u#p#d", 1, "is outside -32768..32767"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult r = RunOvix({"para", "encode", "--check", row.text});
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.status == 0) {
      EXPECT_EQ(r.out, Encoded(FromUtf8(row.text)) + "\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
      if (std::string(row.name) == "a port above 65535")
        EXPECT_EQ(r.err.find("twin"), std::string::npos) << "no 16-bit twin exists";
    }
    // Without --check the text is encoded as it stands, whatever it holds.
    RunResult plain = RunOvix({"para", "encode", row.text});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, Encoded(FromUtf8(row.text)) + "\n");
  }
  SCOPED_TRACE("standard input, never on the command line");
  RunResult r = RunOvix({"para", "encode", "--check", "-"}, "h#99999#u#secret#d\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
}

// Qt aborts without a display; the command must say what to do instead.
TEST(GuiCommand, WithoutADisplaySaysSoUnlessAPlatformNeedsNone) {
  if (!Has(ListedSubcommands(), "gui")) GTEST_SKIP() << "built without the Qt container";
  struct Row {
    const char* name;
    std::vector<std::string> env;  // set for the run; DISPLAY and the others are unset
    std::vector<std::string> args;
    bool starts;
  };
  const Row rows[] = {
      {"nothing set", {}, {}, false},
      {"xcb without DISPLAY", {"QT_QPA_PLATFORM=xcb"}, {}, false},
      {"wayland without WAYLAND_DISPLAY", {"QT_QPA_PLATFORM=wayland"}, {}, false},
      {"-platform xcb without DISPLAY", {}, {"-platform", "xcb"}, false},
      {"-platform offscreen", {}, {"-platform", "offscreen"}, true},
      {"QT_QPA_PLATFORM=offscreen", {"QT_QPA_PLATFORM=offscreen"}, {}, true},
      {"QT_QPA_PLATFORM=minimal", {"QT_QPA_PLATFORM=minimal"}, {}, true},
      {"a fallback that needs none", {"QT_QPA_PLATFORM=xcb;offscreen"}, {}, true},
      {"-platform before the environment", {"QT_QPA_PLATFORM=xcb"}, {"-platform", "offscreen"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                  "QT_QPA_PLATFORM"};
    argv.insert(argv.end(), row.env.begin(), row.env.end());
    argv.insert(argv.end(), {OvixPath(), "gui", "--para", Encoded(u"h#21#u#p#d")});
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    Program program(argv);
    program.CloseInput();
    if (row.starts) {
      // The window runs until it is closed: still there, and silent about displays.
      EXPECT_FALSE(program.WaitForErr("no display", 1500ms));
      program.Signal(SIGTERM);
      RunResult r = program.Finish(10s);
      EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    } else {
      RunResult r = program.Finish(10s);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("no display: set DISPLAY or WAYLAND_DISPLAY, or pass -platform offscreen"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("Reinstalling"), std::string::npos) << r.err;
    }
  }
}

// The man page and the bash completion are written by hand: each must keep
// up with the subcommands that the command has.
TEST(CommandLine, TheManPageAndTheCompletionCoverEverySubcommand) {
  const std::filesystem::path source = OVIX_SOURCE_DIR;
  const std::string man = ReadFileBytes(source / "docs/ovixupload.1");
  const std::string completion = (source / "host/cli/ovixupload.bash-completion").string();
  auto complete = [&](const std::string& line) {
    // The words as bash splits the line; the last one is being completed.
    Program bash({"/bin/bash", "-c",
                  "source '" + completion + "'; read -ra COMP_WORDS <<<\"$1\"; "
                  "[[ $1 == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                  "_ovixupload; ((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\"",
                  "complete", "ovixupload " + line});
    bash.CloseInput();
    RunResult done = bash.Finish(10s);
    EXPECT_EQ(done.status, 0) << done.err;
    return done.out;
  };
  const std::vector<std::string> subcommands = ListedSubcommands();
  ASSERT_FALSE(subcommands.empty());
  const std::string offered = complete("");
  for (const std::string& name : subcommands) {
    SCOPED_TRACE(name);
    // roff writes a hyphen as "\-".
    const std::string roff = std::regex_replace(name, std::regex("-"), "\\-");
    EXPECT_NE(man.find(".B ovixupload " + roff), std::string::npos) << "in the SYNOPSIS";
    EXPECT_NE(offered.find(name + "\n"), std::string::npos) << offered;
  }
  struct Row {
    std::string line;
    std::string offered;
  };
  const Row rows[] = {
      {"up", "upload\n"},
      {"para e", "encode\n"},
      {"para encode --c", "--check\n"},
      {"para decode --u", "--units\n"},
      {"upload --para-f", "--para-file\n"},
      {"upload --mediafile-id ", ""},
      {"gui -platform off", "offscreen\n"},
      {"--v", "--version\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(complete(row.line), row.offered);
  }

  // And every option that a command's help lists, so that one added to the
  // command is not left out of them.
  std::vector<std::vector<std::string>> commands{{"upload"}, {"para", "encode"}, {"para", "decode"}};
  if (Has(subcommands, "gui")) commands.push_back({"gui"});
  const std::regex option(R"((?:^|\n) +(?:-\w,)?(--[a-z][a-z-]*))");
  for (const auto& command : commands) {
    std::string line;
    for (const std::string& word : command) line += word + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args = command;
    args.push_back("--help");
    const std::string help = RunOvix(args).out;
    const std::string offered_options = complete(line + "--");
    int seen = 0;
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
      const std::string name = (*it)[1];
      if (name == "--help") continue;
      ++seen;
      EXPECT_NE(offered_options.find(name + "\n"), std::string::npos) << name << " not completed";
      EXPECT_NE(man.find(std::regex_replace(name, std::regex("-"), "\\-")), std::string::npos)
          << name << " not in the man page";
    }
    EXPECT_GT(seen, 0) << help;
  }
}

}  // namespace
}  // namespace ovix::testing

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;

// What a user is told when an upload fails: the specified status on
// standard error, then one English line on what failed and what to do, and
// an exit status for the class of failure.
TEST(UploadFailure, SaysWhatFailedAndWhatToDoWithAnExitStatusPerClass) {
  TempDir local("ovix-upload-manners");
  const fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 3000);
  PyFtpServer plain;
  WriteText(plain.account().root / "taken.mp4", "already there");
  const fs::path taken = local.path() / "taken.mp4";
  WriteSample(taken, 3000);
  PyFtpServer tls({.tls = MakeTestCertificate(local.path())});
  PyFtpServer read_only({.perm = "elr"});
  const FtpAccount& a = plain.account();

  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string status_text;  // the Chinese status before the line
    std::string says;         // in the English line
  };
  const Row rows[] = {
      {"wrong password", {"upload", "--para", ParaFor(a.host, a.port, a.user, "not-the-pw"), file.string()},
       5, "无法连接媒体服务器", "the server refused the login (reply 530): check the user name and password"},
      {"closed port", {"upload", "--para", ParaFor("127.0.0.1", ClosedPort(), "u", "not-the-pw"), file.string()},
       4, "无法连接媒体服务器", "(connection refused): check the port field of the Para"},
      {"unknown host", {"upload", "--para", ParaFor("no-such-host.invalid", 21, "u", "not-the-pw"), file.string()},
       4, "无法连接媒体服务器", "the server's name 'no-such-host.invalid' does not resolve: check the host"},
      {"TLS required by the server", {"upload", "--para", ParaFor(tls.account()), file.string()}, 6,
       "无法连接媒体服务器", "the server requires TLS (reply 550): add --tls"},
      {"existing name", {"upload", "--para", ParaFor(a), taken.string()}, 7, "服务器上已经存在同名的文件",
       "a file of that name is already on the server: rename the local file, or remove the server's copy"},
      {"store refused", {"upload", "--para", ParaFor(read_only.account()), file.string()}, 8,
       "无法进行上传文件", "the server refused to store the file (reply 550): check that the account may write"},
      {"a Para field that is wrong", {"upload", "--para", ToUtf8(EncodePara(u"127.0.0.1#ftp#u#not-the-pw#")), file.string()},
       1, "无法获取配置参数，不能进行上传。",
       "the port field 'ftp' is not a number; check them with 'ovixupload para encode --check TEXT'"},
      {"a Para that does not decode", {"upload", "--para", "za", file.string()}, 1,
       "无法获取配置参数，不能进行上传。", "the Para does not decode (error 9: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult r = RunOvix(row.args);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    const auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    EXPECT_EQ(events[0]["event"], "UCError");
    // The status, then the line, the last one.
    const std::size_t line = r.err.rfind("\novixupload: ");
    ASSERT_NE(line, std::string::npos) << r.err;
    EXPECT_NE(r.err.rfind(row.status_text, line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.says, line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n', line + 1), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(r.err.find("not-the-pw"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(a.password), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFileBytes(a.root / "taken.mp4"), "already there");
}

// Each server that requires TLS says so in its own words (and reply code;
// ftp-srv with a certificate still takes a login in clear):
// all of them are told as "requires TLS", exit 6, not as a wrong password.
TEST(UploadFailure, EachServerThatRequiresTlsIsToldAsSuch) {
  TempDir local("ovix-upload-tls-required");
  const fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 3000);
  const TestCertificate certificate = MakeTestCertificate(local.path());
  struct Row {
    const char* name;
    std::string unavailable;
    std::function<std::shared_ptr<void>(FtpAccount&)> start;
  };
  auto start = [&]<class S, class O>(O options) {
    options.tls = certificate;
    return [options](FtpAccount& account) {
      auto server = std::make_shared<S>(options);
      account = server->account();
      return std::shared_ptr<void>(server);
    };
  };
  const Row rows[] = {
      {"vsftpd", VsFtpServer::Unavailable(), start.operator()<VsFtpServer>(VsFtpOptions{})},
      {"proftpd", ProFtpServer::Unavailable(), start.operator()<ProFtpServer>(ProFtpOptions{})},
      {"pure-ftpd", PureFtpServer::Unavailable(), start.operator()<PureFtpServer>(PureFtpOptions{})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.unavailable.empty()) {
      ADD_FAILURE() << row.name << " cannot run here: " << row.unavailable;
      continue;
    }
    FtpAccount account;
    const std::shared_ptr<void> server = row.start(account);
    RunResult r = RunOvix({"upload", "--para", ParaFor(account), file.string()});
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_NE(r.err.find("ovixupload: the server requires TLS"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": add --tls"), std::string::npos) << r.err;
  }
}

// --quiet: nothing on standard error but what failed, the events as ever.
TEST(UploadQuiet, LeavesOnlyTheEventsAndWhatFailed) {
  TempDir local("ovix-upload-quiet");
  const fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 300 * 1024);
  PyFtpServer server;
  struct Row {
    const char* name;
    std::string para;
    bool terminal;
    int status;
    std::string event;
    std::string err;
  };
  const Row rows[] = {
      {"uploaded, into a pipe", ParaFor(server.account(), "pipe"), false, 0, "UploadSuccess", ""},
      {"uploaded, on a terminal", ParaFor(server.account(), "tty"), true, 0, "UploadSuccess", ""},
      {"failed", ParaFor("127.0.0.1", ClosedPort(), "u", "p"), false, 4, "UCError",
       "ovixupload: nothing takes connections at"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program program({OvixPath(), "upload", "--quiet", "--para", row.para, file.string()},
                    {.stderr_terminal = row.terminal, .terminal_columns = 60});
    program.CloseInput();
    RunResult r = program.Finish();
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    const auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    EXPECT_EQ(events[0]["event"], row.event);
    if (row.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

// gui takes the connection options of upload, and refuses the same misuse.
TEST(GuiCommand, TakesTheConnectionOptionsOfUpload) {
  if (!Has(ListedSubcommands(), "gui")) GTEST_SKIP() << "built without the Qt container";
  RunResult help = RunOvix({"gui", "--help"});
  for (const char* option : {"--tls", "--ca-file", "--pin", "--passive"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const std::string para = ToUtf8(EncodePara(u"h#21#u#p#d"));
  const std::string pin(64, 'a');
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  };
  const Row rows[] = {
      {"--pin without --tls", {"--pin", pin}, "needs --tls"},
      {"--ca-file without --tls", {"--ca-file", "/etc/hostname"}, "needs --tls"},
      {"a pin that is too short", {"--tls", "--pin", "abcd"}, "64 hexadecimal digits"},
      {"a CA file that is not there", {"--tls", "--ca-file", "/nonexistent/ca.pem"}, "ca.pem"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args{"gui", "-platform", "offscreen", "--para", para};
    args.insert(args.end(), row.args.begin(), row.args.end());
    RunResult r = RunOvix(args, {}, 10s);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
  }
  // Taken: the window starts.
  Program program({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", OvixPath(), "gui", "--para", para,
                   "--tls", "--pin", pin, "--passive"});
  program.CloseInput();
  EXPECT_FALSE(program.WaitForErr("ovixupload", 1500ms)) << program.TakeErr(100ms);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Finish(10s).status, 128 + SIGTERM);
}

// The exit statuses are written where a user looks for them.
TEST(CommandLine, TheHelpAndTheManPageListTheExitStatuses) {
  const std::string man = ReadFileBytes(fs::path(OVIX_SOURCE_DIR) / "docs/ovixupload.1");
  const std::string help = RunOvix({"--help"}).out;
  const std::string upload_help = RunOvix({"upload", "--help"}).out;
  for (const char* words : {"4 cannot reach the server", "5 login refused", "6 TLS failed",
                            "7 the name is already on the server", "8 the data connection"}) {
    SCOPED_TRACE(words);
    EXPECT_NE(help.find(words), std::string::npos) << help;
    EXPECT_NE(upload_help.find(words), std::string::npos) << upload_help;
  }
  for (const char* status : {"\n.B 4\n", "\n.B 5\n", "\n.B 6\n", "\n.B 7\n", "\n.B 8\n"})
    EXPECT_NE(man.find(status), std::string::npos) << status;
  EXPECT_NE(man.find("\\-\\-quiet"), std::string::npos);
}

}  // namespace
}  // namespace ovix::testing
