// ovixupload upload against a real FTP server (pyftpdlib on 127.0.0.1).
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "host/cli/terminal_text.h"
#include "platform/codepage.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"
#include "tests/host/relay.h"

namespace ovix::testing {
namespace {

// Until the process sleeps in poll(2), as it does while it waits for the
// server; false at the deadline.
bool WaitInPoll(pid_t pid, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  do {
    std::ifstream in(path);
    long number = -1;
    if (in >> number) {
#ifdef SYS_poll
      if (number == SYS_poll) return true;
#endif
      if (number == SYS_ppoll) return true;
    }
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

namespace fs = std::filesystem;
using nlohmann::json;

class UploadCommand : public ::testing::Test {
 protected:
  fs::path Sample(const std::string& name, std::size_t size, unsigned salt = 1) {
    fs::path path = local_.path() / name;
    WriteSample(path, size, salt);
    return path;
  }

  PyFtpServer server_;
  TempDir local_{"ovix-upload-local"};
};

TEST_F(UploadCommand, ReportsTheCompletedUploadAsOneJsonLine) {
  fs::path file = Sample("clip.mp4", 300 * 1024 + 17);
  RunResult r = RunOvix({"upload", "--para", ParaFor(server_.account(), "media"),
                         "--mediafile-id", "1234", file.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  auto events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 1u) << r.out;
  const json& e = events[0];
  EXPECT_EQ(e["event"], "UploadSuccess");
  EXPECT_EQ(e["MediafileId"], 1234);
  EXPECT_EQ(e["FileName"], "clip.mp4");
  EXPECT_EQ(e["FileSize"], 300 * 1024 + 17);
  EXPECT_EQ(e["CrcString"], Md5Of(file));
  EXPECT_EQ(e["Duration"], "0");
  EXPECT_TRUE(std::regex_match(e["ModifyTime"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << e["ModifyTime"];
  // The keys in the order of the event's arguments.
  EXPECT_EQ(r.out.rfind(R"({"event":"UploadSuccess","MediafileId":1234,"FileName":"clip.mp4",)", 0), 0u);

  fs::path copy = server_.account().root / "media" / "clip.mp4";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(Md5Of(copy), Md5Of(file));

  // Not a terminal: each status text once, on its own line, in order.
  auto status = Lines(r.err);
  ASSERT_GE(status.size(), 4u) << r.err;
  EXPECT_EQ(status[0], "正在验证...");
  EXPECT_EQ(status[1], "连接服务器...");
  EXPECT_EQ(status[2], "进度：0%");
  EXPECT_EQ(status.back(), "clip.mp4 上传成功");
  for (std::size_t i = 1; i < status.size(); ++i) EXPECT_NE(status[i], status[i - 1]);
  EXPECT_EQ(r.err.find("\r"), std::string::npos);
}

// pyftpdlib lists UTF8 in FEAT and refuses OPTS UTF8 ON: the click's first
// login learns it, and its later logins (after the directory, for the
// remote time) do not ask again.
// pyftpdlib in active mode stops reading a control connection that arrives
// as the data connection closes: a login made ahead for the completion at
// that moment held the upload for the 60 s of its reply's timeout.
TEST_F(UploadCommand, TheCompletionsLoginIsNeverHeldByAServerThatStoppedReadingIt) {
  for (const std::uint64_t size : {std::uint64_t{1} << 20, (std::uint64_t{1} << 20) + 1,
                                   std::uint64_t{3} * 1024 * 1024 + 17}) {
    SCOPED_TRACE(size);
    fs::path file = Sample("clip" + std::to_string(size) + ".mp4", size);
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunOvix({"upload", "--para", ParaFor(server_.account(), "media"), file.string()});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Far from the 60 s of a held login, and from a loaded machine's pace.
    EXPECT_LT(took, std::chrono::seconds(30));
  }
}

TEST_F(UploadCommand, ARefusedOptsUtf8IsNotAskedAgainInTheSameUpload) {
  fs::path file = Sample("clip.mp4", 5000);
  RunResult r = RunOvix({"upload", "--verbose", "--para", ParaFor(server_.account(), "media"),
                         file.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::size_t logins = 0, asked = 0, refused = 0;
  const auto lines = Lines(r.err);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("> USER ")) ++logins;
    if (lines[i] == "> OPTS UTF8 ON") {
      ++asked;
      if (i + 1 < lines.size() && lines[i + 1].starts_with("< 5")) ++refused;
    }
  }
  EXPECT_EQ(logins, 3u) << r.err;
  EXPECT_EQ(asked, 1u) << r.err;
  EXPECT_EQ(refused, 1u) << "the server refuses it, which this test is about: " << r.err;
}

// The login after the directory step connects alongside the first and
// waits before its PASS until the first is in: a wrong password is tried by
// one connection only (lockouts count failures), and a right one finds the
// first login's FEAT known. The server is slow to refuse, so that the second
// connection is surely waiting at its PASS when the first fails.
TEST(UploadLogins, OnlyALoginThatIsInLetsTheNextSendItsPassword) {
  PyFtpServer server(PyFtpOptions{.refused_login_pause = std::chrono::milliseconds(700)});
  TempDir local("ovix-logins-local");
  const fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 5000);
  struct Row {
    const char* name;
    bool right_password;
    int status;
    std::size_t connections;
  };
  const Row rows[] = {
      {"a wrong password", false, 5, 2},
      {"the right password", true, 0, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = server.Sessions().size();
    FtpAccount account = server.account();
    if (!row.right_password) account.password = "wrong-secret-pw";
    RunResult r =
        RunOvix({"upload", "--verbose", "--para", ParaFor(account, "media"), file.string()});
    EXPECT_EQ(r.status, row.status) << r.out << r.err;

    std::vector<std::vector<std::string>> sessions = server.Sessions();
    sessions.erase(sessions.begin(), sessions.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(sessions.size(), row.connections) << r.err;
    auto count = [](const std::vector<std::string>& verbs, const std::string& verb) {
      return std::count(verbs.begin(), verbs.end(), verb);
    };
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      SCOPED_TRACE("connection " + std::to_string(i + 1));
      EXPECT_EQ(count(sessions[i], "USER"), 1);
      EXPECT_EQ(count(sessions[i], "PASS"), row.right_password || i == 0 ? 1 : 0);
      EXPECT_EQ(count(sessions[i], "FEAT"), i == 0 ? 1 : 0);
    }
    if (row.right_password) {
      EXPECT_EQ(count(sessions[0], "STOR") + count(sessions[2], "STOR"), 0);
      EXPECT_EQ(count(sessions[1], "STOR"), 1);
    }
    std::size_t told = 0;
    for (const std::string& line : Lines(r.err))
      if (line.starts_with("> PASS ")) ++told;
    EXPECT_EQ(told, row.connections - (row.right_password ? 0 : 1)) << r.err;
    EXPECT_EQ(r.err.find("wrong-secret-pw"), std::string::npos) << r.err;
  }
}

TEST_F(UploadCommand, ReadsParaFromStandardInputOrAFileAndNeverPrintsThePassword) {
  fs::path file = Sample("photo.JPG", 5000);
  fs::path para_file = local_.path() / "para.txt";
  WriteText(para_file, ParaFor(server_.account()) + "\n");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string remote;
  };
  const Row rows[] = {
      {"stdin", {"upload", "--para-file", "-", "--mediafile-id", "-5", file.string()},
       ParaFor(server_.account(), "from-stdin") + "\n", "from-stdin/photo.JPG"},
      {"file", {"upload", "--para-file", para_file.string(), file.string()}, "", "photo.JPG"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult r = RunOvix(row.args, row.input);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["MediafileId"], row.input.empty() ? 0 : -5);
    EXPECT_TRUE(fs::exists(server_.account().root / row.remote));
    EXPECT_EQ(r.out.find(server_.account().password), std::string::npos);
    EXPECT_EQ(r.err.find(server_.account().password), std::string::npos);
  }
}

TEST_F(UploadCommand, FailuresAreUCErrorLinesWithTheirExitStatus) {
  // An existing remote name, for the refusal of a second upload.
  Sample("dup.mp4", 2000);
  WriteText(server_.account().root / "dup.mp4", "already there");
  Sample("tool.exe", 2000);
  Sample("noextension", 2000);
  Sample("notes.txt", 2000);
  const std::string para = ParaFor(server_.account());
  struct Row {
    const char* name;
    std::string para;
    std::string filter;  // empty: the default
    std::string file;    // in the local directory
    std::string msg;
    std::string step;    // the Detail's
    int status;
  };
  const Row rows[] = {
      {"name exists on the server", para, "", "dup.mp4", "服务器上已经存在同名的文件", "existence", 7},
      {"type outside the default filter", para, "", "tool.exe", "不允许上传此类文件。", "selection", 1},
      {"no extension at all", para, "", "noextension", "不允许上传此类文件。", "selection", 1},
      {"type outside the given filter", para, "视频|*.mp4", "notes.txt", "不允许上传此类文件。",
       "selection", 1},
      {"no such file", para, "", "missing.mp4", "指定文件不存在。", "selection", 1},
      {"a Para that does not decode", "za", "", "dup.mp4", "无法获取配置参数，不能进行上传。",
       "configuration", 1},
      {"nothing listens at the port", ParaFor("127.0.0.1", ClosedPort(), "u", "p"), "程序|*.exe",
       "tool.exe", "无法连接媒体服务器，不能进行上传。", "connect", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args{"upload", "--para", row.para};
    if (!row.filter.empty()) args.insert(args.end(), {"--filter", row.filter});
    args.push_back((local_.path() / row.file).string());
    RunResult r = RunOvix(args);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    EXPECT_EQ(events[0]["event"], "UCError");
    EXPECT_EQ(events[0]["Msg"], row.msg);
    // The line always carries what failed.
    ASSERT_TRUE(events[0].contains("Detail")) << r.out;
    EXPECT_EQ(events[0]["Detail"]["Step"], row.step);
  }
  EXPECT_EQ(ReadFileBytes(server_.account().root / "dup.mp4"), "already there");
}

TEST_F(UploadCommand, AFileThatChangesAfterItsDigestIsNotReportedAsUploaded) {
  // Between the digest and the transfer (the control connects only after
  // the digest), the file grows, shrinks, or is replaced by a named pipe
  // that nobody writes to. None of them may be reported as uploaded, none
  // may hang, and no partial copy may stay behind to block a retry.
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const Row rows[] = {
      {"grows", [](const fs::path& f) {
         std::ofstream(f, std::ios::binary | std::ios::app) << std::string(1500, 'x');
       }},
      {"shrinks", [](const fs::path& f) { fs::resize_file(f, 700); }},
      {"replaced by a named pipe", [](const fs::path& f) {
         fs::remove(f);
         ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path file = Sample("changing.mp4", 2500);
    ControlRelay relay(server_.account().port, [&] { row.change(file); });
    RunResult r = RunOvix({"upload", "--para",
                           ParaFor("127.0.0.1", relay.port(), server_.account().user,
                                   server_.account().password),
                           file.string()});
    auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out << r.err;
    EXPECT_EQ(events[0]["event"], "UCError");
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_FALSE(fs::exists(server_.account().root / "changing.mp4")) << "no partial copy";
    fs::remove(file);
  }
}

TEST_F(UploadCommand, TakesARelativePathAndAChineseName) {
  fs::path file = Sample("会议录音.wav", 4096);
  // The operand is relative to the working directory of the command.
  Program program({OvixPath(), "upload", "--para", ParaFor(server_.account()), "会议录音.wav"},
                  {.cwd = local_.path().string()});
  RunResult r = program.Finish();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["FileName"], "会议录音.wav");
  EXPECT_EQ(Md5Of(server_.account().root / "会议录音.wav"), Md5Of(file));
}

TEST_F(UploadCommand, OnATerminalRedrawsOneProgressLineAtABoundedRate) {
  fs::path file = Sample("clip.mp4", 16 << 20);
  auto start = std::chrono::steady_clock::now();
  Program program({OvixPath(), "upload", "--para", ParaFor(server_.account()), file.string()},
                  {.stderr_terminal = true});
  RunResult r = program.Finish();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(JsonLines(r.out).size(), 1u);

  // Each redraw returns to the start of the line and clears it.
  const std::string redraw = "\r\033[K";
  std::size_t redraws = 0;
  for (std::size_t at = r.err.find(redraw); at != std::string::npos; at = r.err.find(redraw, at + 1))
    ++redraws;
  // 16 000 chunks, each with its event: at most ten redraws a second, plus
  // one for each status text that is not a percent.
  EXPECT_GE(redraws, 3u);
  EXPECT_LE(redraws, static_cast<std::size_t>(seconds * 10) + 10) << seconds << " s";
  EXPECT_NE(r.err.find("16.0 MiB / 16.0 MiB"), std::string::npos) << r.err;
  // The throughput, in whatever unit this machine reaches.
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\d+(\.\d)? (B|KiB|MiB|GiB)/s)"))) << r.err;
  EXPECT_NE(r.err.find("clip.mp4 上传成功"), std::string::npos);
  EXPECT_NE(r.err.find("100%"), std::string::npos);
  EXPECT_EQ(r.err.find(server_.account().password), std::string::npos);
}

TEST_F(UploadCommand, CtrlCDuringTheUploadCancelsItAndExitsThree) {
  // Big enough that the transfer is still running when the signal, sent
  // once the first percent is shown, is acted on at the next chunk.
  fs::path file = Sample("long.mp4", 64 << 20);
  Program program({OvixPath(), "upload", "--para", ParaFor(server_.account()), file.string()});
  for (std::optional<std::string> line; (line = program.ReadErrLine()) && *line != "进度：1%";) {
  }
  program.Signal(SIGINT);
  RunResult r = program.Finish();
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  // Neither UploadSuccess nor UCError: the line that says why the status is 3.
  EXPECT_EQ(r.out, "{\"event\":\"Cancelled\"}\n");
  EXPECT_NE(r.err.find("已取消"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(server_.account().root / "long.mp4")) << "the partial copy is removed";
}

// Before the transfer the control waits without yielding; a Ctrl-C there
// must not wait for the server's deadline.
TEST(UploadInterrupt, CtrlCWhileTheServerIsSilentExitsThreeAtOnce) {
  TempDir local("ovix-upload-wait");
  fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 5000);
  struct Row {
    const char* name;
    FaultScript script;
  };
  const Row rows[] = {
      {"no greeting after the accept", FaultScript().Silence()},
      {"no answer to the login", FaultScript().Send("220 ready").Silence()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    Program program({OvixPath(), "upload", "--para",
                     ParaFor("127.0.0.1", server.port(), "user", "secret-pw"), file.string()});
    for (std::optional<std::string> line;
         (line = program.ReadErrLine()) && *line != "连接服务器...";) {
    }
    // The status is printed just before the connection's wait begins.
    ASSERT_TRUE(WaitInPoll(program.pid(), 10s)) << "the program never waited for the server";
    auto start = std::chrono::steady_clock::now();
    program.Signal(SIGINT);
    RunResult r = program.Finish(20s);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_LT(took, 5s);
    EXPECT_EQ(r.out, "{\"event\":\"Cancelled\"}\n");
    EXPECT_NE(r.err.find("interrupted (Ctrl-C) before the transfer began"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("secret-pw"), std::string::npos);
  }
}

// A signal after the STOR went out but before the first chunk: the server
// may already hold an empty file of that name, so it is a cancel that
// removes it, not an exit that would leave it to block every retry.
TEST(UploadInterrupt, ASignalAfterTheStorBeforeTheFirstChunkStillRemovesTheCopy) {
  TempDir local("ovix-upload-stor");
  fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 16 << 20);
  // The server takes a moment over the STOR, as over a data connection.
  const std::vector<FaultScript> scripts = HeldTransfer(std::chrono::milliseconds(1500));
  FaultServer server(scripts);
  Program program({OvixPath(), "upload", "--verbose", "--para",
                   ParaFor("127.0.0.1", server.port(), "user", "secret-pw"), file.string()});
  ASSERT_TRUE(program.WaitForErr("> STOR clip.mp4")) << program.TakeErr(100ms);
  program.Signal(SIGINT);
  RunResult r = program.Finish(30s);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "{\"event\":\"Cancelled\"}\n");
  EXPECT_EQ(r.err.find("before the transfer began"), std::string::npos) << r.err;
  const auto commands = server.Commands(5s);
  EXPECT_NE(std::find(commands.begin(), commands.end(), "DELE clip.mp4"), commands.end())
      << "the server's copy is removed";
}

// SIGTERM (a service stopped, a kill) and SIGHUP (the terminal closed) ask
// for a cancel as Ctrl-C does, also while the server holds the write up,
// so that the partial copy does not stay to block a retry.
TEST(UploadInterrupt, SignalsDuringAHeldTransferCancelIt) {
  TempDir local("ovix-upload-held");
  fs::path file = local.path() / "clip.mp4";
  // Far more than the sockets' buffers hold (on loopback the sender's grows
  // to megabytes, whatever the server's window).
  WriteSample(file, 16 << 20);
  struct Row {
    const char* name;
    int signal;
  };
  const Row rows[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"Ctrl-C", SIGINT}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(HeldTransfer());
    Program program({OvixPath(), "upload", "--para",
                     ParaFor("127.0.0.1", server.port(), "user", "secret-pw"), file.string()});
    // The transfer has begun; the percents stop coming once the server
    // holds it up.
    ASSERT_TRUE(program.WaitForErr("进度：1%")) << program.TakeErr(100ms);
    EXPECT_EQ(program.TakeErr(300ms).find("上传成功"), std::string::npos);
    auto start = std::chrono::steady_clock::now();
    program.Signal(row.signal);
    RunResult r = program.Finish(20s);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_LT(took, 5s);
    EXPECT_EQ(r.out, "{\"event\":\"Cancelled\"}\n");
    EXPECT_NE(r.err.find("已取消"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret-pw"), std::string::npos);
    const auto commands = server.Commands(3s);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "STOR clip.mp4"), commands.end());
  }
}

TEST(UploadInterrupt, ASecondSignalEndsTheProgramAtOnceAndSaysSo) {
  TempDir local("ovix-upload-again");
  fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 16 << 20);
  struct Row {
    const char* name;
    int first, second;
    std::string says;
  };
  const Row rows[] = {
      {"Ctrl-C twice", SIGINT, SIGINT, "interrupted again (Ctrl-C): ending at once"},
      {"SIGTERM, then SIGHUP", SIGTERM, SIGHUP, "interrupted again (SIGHUP): ending at once"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(HeldTransfer());
    Program program({OvixPath(), "upload", "--para",
                     ParaFor("127.0.0.1", server.port(), "user", "secret-pw"), file.string()});
    ASSERT_TRUE(program.WaitForErr("进度：1%")) << program.TakeErr(100ms);
    EXPECT_EQ(program.TakeErr(300ms).find("上传成功"), std::string::npos);
    program.Signal(row.first);
    // The cancel is seen; the end of the transfer waits for the silent
    // server a moment, and the second signal comes inside that moment.
    ASSERT_TRUE(program.WaitForErr("已取消")) << program.TakeErr(100ms);
    program.Signal(row.second);
    RunResult r = program.Finish(20s);
    EXPECT_EQ(r.status, 128 + row.second) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "no Cancelled line: the cancel did not finish";
    const auto at = r.err.find("ovixupload: " + row.says);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n', at), r.err.size() - 1) << "one line, the last: " << r.err;
  }
}

// A hostile server's replies in the conversation that --verbose shows: its
// control sequences could retitle or clear the terminal.
TEST(UploadVerbose, TheServersControlCharactersAreShownEscaped) {
  TempDir local("ovix-upload-verbose");
  fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 5000);
  FaultScript script;
  script.Send("220-\x1b]0;owned\x07Welcome \x1b[2J\r\n220 \xe6\xac\xa2\xe8\xbf\x8e ok")
      .Expect("USER", "331 C1 \xc2\x9b" "0m, not UTF-8 \xff, \xe2\x80\xae" "bidi, back\\slash")
      .Expect("PASS", "530 Login incorrect.");
  FaultServer server(script);
  RunResult r = RunOvix({"upload", "--verbose", "--para",
                         ParaFor("127.0.0.1", server.port(), "user", "secret-pw"),
                         file.string()});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  struct Row {
    const char* name;
    std::string line;
  };
  const Row rows[] = {
      {"ESC and BEL", "< 220-\\x1b]0;owned\\x07Welcome \\x1b[2J"},
      {"printable UTF-8 as it is", "< 220 欢迎 ok"},
      {"C1, a byte that is no UTF-8, a bidirectional override, a backslash",
       "< 331 C1 \\xc2\\x9b0m, not UTF-8 \\xff, \\u{202e}bidi, back\\\\slash"},
      {"the password masked", "> PASS ****"},
  };
  const auto lines = Lines(r.err);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(std::find(lines.begin(), lines.end(), row.line), lines.end()) << r.err;
  }
  for (char c : r.err) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_FALSE(b < 0x20 && b != '\n') << "a control character reached standard error: "
                                         << static_cast<int>(b);
  }
  EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(r.err.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_EQ(r.err.find("secret-pw"), std::string::npos);
}

// The columns that the terminal gives a line (terminal_text_test checks
// the widths themselves).
std::size_t Columns(const std::string& utf8) {
  return static_cast<std::size_t>(ovix::cli::DisplayWidth(FromUtf8(utf8)));
}

// Each redraw of the progress line, without its "\r\033[K" and line end.
std::vector<std::string> Redraws(const std::string& err) {
  const std::string redraw = "\r\033[K";
  std::vector<std::string> lines;
  for (std::size_t at = err.find(redraw); at != std::string::npos;) {
    const std::size_t start = at + redraw.size();
    at = err.find(redraw, start);
    std::string line = err.substr(start, at == std::string::npos ? std::string::npos : at - start);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(UploadOnATerminal, TheLineFitsTheWidthFollowsAResizeAndShowsTheTimeLeft) {
  // Seconds at the server's pace beyond what the sockets' buffers take at
  // once: time for the rate to be known and for redraws before and after
  // the resize.
  // The server reads its limit per second in one burst and then sleeps, and
  // the first burst also fills the sockets' buffers: a low limit keeps the
  // transfer going for seconds even where the machine is slow to draw.
  PyFtpServer server({.read_limit = 4 << 20});
  TempDir local("ovix-upload-terminal");
  fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 32 << 20);
  Program program({OvixPath(), "upload", "--para", ParaFor(server.account()), file.string()},
                  {.stderr_terminal = true, .terminal_columns = 50});
  ASSERT_TRUE(program.WaitForErr(" left")) << "the time left, once the rate is known: "
                                            << program.TakeErr(100ms);
  // Stopped, the program cannot redraw while the window changes; what it
  // drew so far was for 50 columns.
  program.Signal(SIGSTOP);
  std::string before = program.TakeErr(300ms);
  program.ResizeTerminal(30);
  program.Signal(SIGCONT);
  RunResult r = program.Finish();
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  struct Row {
    const char* name;
    const std::string& err;
    std::size_t columns;
  };
  const Row rows[] = {{"50 columns", before, 50}, {"resized to 30", r.err, 30}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto lines = Redraws(row.err);
    ASSERT_FALSE(lines.empty()) << row.err;
    for (const std::string& line : lines) {
      // Short of the last column, so that no terminal wraps the line.
      EXPECT_LT(Columns(line), row.columns) << line;
      EXPECT_EQ(line.find_first_of("\r\n\033"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(std::regex_search(before, std::regex(R"(\d+s left)"))) << before;
  EXPECT_NE(r.err.find("clip.mp4 上传成功"), std::string::npos) << r.err;
}

// "bad\xFF.mp4" cannot be read in UTF-8; its lossy form "bad?.mp4" is
// another file, which must be neither hashed nor sent.
TEST_F(UploadCommand, RefusesAPathTheLocaleCannotReadUnchanged) {
  fs::path asked = Sample("bad\xFF.mp4", 5000, 1);
  Sample("bad?.mp4", 3000, 2);
  RunResult r = RunOvix({"upload", "--para", ParaFor(server_.account(), "media"), asked.string()});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("is not text in the locale's codeset (UTF-8)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("bad\\xFF.mp4"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(server_.account().root)) << "nothing reached the server";
}

// A status text wider than the terminal (here the success line with a long
// name) is cut to fit short of the last column, never into it, and keeps its
// outcome.
TEST_F(UploadCommand, AStatusWiderThanTheTerminalKeepsTheLastColumnFree) {
  struct Row {
    const char* name;
    std::string file;
    std::size_t columns;  // of the success line: the room, less a wide
                          // character that would reach the last column
  };
  const Row rows[] = {
      {"narrow characters", std::string(70, 'a') + ".mp4", 39},
      {"wide characters", "会议录音会议录音会议录音会议录音会议录音会议录音.wav", 38},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path file = Sample(row.file, 3000);
    Program program({OvixPath(), "upload", "--para", ParaFor(server_.account()), file.string()},
                    {.stderr_terminal = true, .terminal_columns = 40});
    RunResult r = program.Finish();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto lines = Redraws(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    for (const std::string& line : lines) EXPECT_LT(Columns(line), 40u) << line;
    // The success line: the start of the name, and the outcome whole.
    const std::string outcome = "... 上传成功";
    ASSERT_TRUE(lines.back().ends_with(outcome)) << lines.back();
    const std::string head = lines.back().substr(0, lines.back().size() - outcome.size());
    EXPECT_FALSE(head.empty());
    EXPECT_EQ(head, row.file.substr(0, head.size())) << lines.back();
    EXPECT_EQ(Columns(lines.back()), row.columns) << lines.back();
  }
}

// A server that stops reading: the time left says so instead of keeping the
// estimate from before, and the percent and bytes stay.
TEST(UploadOnATerminal, AStalledTransferShowsStalledForTheTimeLeft) {
  TempDir local("ovix-upload-stalled");
  fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 16 << 20);
  FaultServer server(HeldTransfer());
  Program program({OvixPath(), "upload", "--para",
                   ParaFor("127.0.0.1", server.port(), "user", "secret-pw"), file.string()},
                  {.stderr_terminal = true, .terminal_columns = 100});
  // The line is redrawn all through the stall, so the output never pauses.
  ASSERT_TRUE(program.WaitForErr(" stalled")) << program.TakeErr(100ms);
  program.Signal(SIGINT);
  RunResult r = program.Finish(20s);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  const auto lines = Redraws(r.err);
  ASSERT_FALSE(lines.empty()) << r.err;
  for (const std::string& line : lines) {
    if (line.find("stalled") == std::string::npos) continue;
    EXPECT_EQ(line.find(" left"), std::string::npos) << line;
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(MiB / 16\.0 MiB +\d+%)"))) << line;
  }
}

}  // namespace
}  // namespace ovix::testing
