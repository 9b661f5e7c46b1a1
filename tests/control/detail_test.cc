// The detail behind UCError for a sink that takes it: which step failed, the
// server's reply, the system error, a hint where one helps, never the
// password. Real servers where they fail on demand, the fault server for a
// data connection that the server cannot open.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/control/harness.h"

namespace ovix::testing {
namespace {

class DetailSink : public UC_FtpUploadExtendedEvents {
 public:
  void UploadSuccess(std::int16_t, const std::u16string&, const std::u16string&, std::int32_t,
                     const std::u16string&, const std::u16string&) override {
    successes++;
  }
  void UCError(const std::u16string& Msg) override { plain.push_back(Msg); }
  void UCErrorDetail(const std::u16string& Msg, const ErrorDetail& Detail) override {
    messages.push_back(Msg);
    details.push_back(Detail);
  }

  int successes = 0;
  std::vector<std::u16string> plain;  // must stay empty: the detail replaces UCError
  std::vector<std::u16string> messages;
  std::vector<ErrorDetail> details;
};

// Every text of the detail, for a search for what must not be there.
std::string AllText(const ErrorDetail& d) {
  return Utf8(d.code_text + u"|" + d.command + u"|" + d.reply_text + u"|" + d.system_error_text +
              u"|" + d.hint);
}

const std::vector<std::string> kFeatures = {"MLST type*;size*;modify*;"};

constexpr const char* kFaultPassword = "fault-secret";

// The transfer's connection up to STOR, as the transport asks today.
FaultScript UpToPort() {
  FaultScript script;
  script.Login(kFeatures)
      .FreshName();
  return script;
}

struct DetailCase {
  const char* name;
  // Sets the control up (its Para, the path) and keeps what the servers need alive.
  std::function<std::shared_ptr<void>(Harness&)> arrange;
  std::u16string msg;
  ErrorStep step;
  std::uint32_t code;      // 0: not checked
  int reply_code;          // 0: no reply expected; -1: not checked
  bool hint;
  std::string password;    // must appear nowhere in the detail
};

void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

std::shared_ptr<void> PyWith(Harness& h, PyFtpOptions options, const std::string& user,
                             const std::string& password, const std::string& dir = "") {
  auto server = std::make_shared<PyFtpServer>(options);
  FtpAccount account = server->account();
  if (!user.empty()) account.user = user;
  if (!password.empty()) account.password = password;
  h.Configure(account, dir);
  h.SetPath(h.MakeFile("clip.mp4", 2500));
  return server;
}

std::shared_ptr<void> FaultWith(Harness& h, std::vector<FaultScript> scripts) {
  auto server = std::make_shared<FaultServer>(scripts);
  h.Configure(server->account(kFaultPassword));
  h.SetPath(h.MakeFile("clip.mp4", 1500));
  return server;
}

FaultScript RemovalOfThePartialCopy() {
  FaultScript removal;
  removal.Login(kFeatures).Expect("DELE", "550 No such file.");
  return removal;
}

const std::vector<DetailCase>& Cases() {
  static const std::vector<DetailCase> cases = {
      {"WrongPassword",
       [](Harness& h) { return PyWith(h, {}, "", "not-the-password"); },
       u"无法连接媒体服务器，不能进行上传。", ErrorStep::kLogin, inet::kLoginRefused, 530, false,
       "not-the-password"},
      // Servers answer an unknown user as they answer a wrong password, so
      // as not to tell which accounts exist: the same step and reply.
      {"UnknownUser",
       [](Harness& h) { return PyWith(h, {}, "nobody-here", "guess-pass"); },
       u"无法连接媒体服务器，不能进行上传。", ErrorStep::kLogin, inet::kLoginRefused, 530, false,
       "guess-pass"},
      {"ClosedPort",
       [](Harness& h) -> std::shared_ptr<void> {
         h.ConfigureNoServer();
         h.SetPath(h.MakeFile("clip.mp4", 10));
         return nullptr;
       },
       u"无法连接媒体服务器，不能进行上传。", ErrorStep::kConnect, inet::kCannotConnect, 0, false,
       "nothing"},
      {"UnknownHost",
       [](Harness& h) -> std::shared_ptr<void> {
         h.control.SetPara(ParaFor("no-such-host.invalid", 21, "u", "host-secret", ""));
         h.SetPath(h.MakeFile("clip.mp4", 10));
         return nullptr;
       },
       u"无法连接媒体服务器，不能进行上传。", ErrorStep::kResolve, inet::kNameNotResolved, 0, false,
       "host-secret"},
      {"DirectoryRefused",
       [](Harness& h) {
         PyFtpOptions no_mkdir;
         no_mkdir.perm = "elradfwMT";
         return PyWith(h, no_mkdir, "", "", "media");
       },
       u"无法访问服务器上的文件夹", ErrorStep::kDirectory, inet::kExtendedError, 550, false, ""},
      {"StoreRefused",
       [](Harness& h) {
         PyFtpOptions no_write;
         no_write.perm = "elr";
         return PyWith(h, no_write, "", "");
       },
       u"无法进行上传文件", ErrorStep::kTransfer, inet::kExtendedError, 550, false, ""},
      {"ServerCannotOpenTheDataConnection",
       [](Harness& h) {
         FaultScript script = UpToPort();
         script.Expect("PORT", "200 PORT command successful.")
             .Expect("STOR", "425 Can't open data connection.");
         return FaultWith(h, {script, RemovalOfThePartialCopy()});
       },
       u"无法进行上传文件", ErrorStep::kDataConnection, inet::kExtendedError, 425, true,
       "fault-secret"},
      // The server waits for a connection from us that never comes: it
      // could not reach this machine either.
      {"NoDataConnectionBeforeTheDeadline",
       [](Harness& h) {
         FaultScript script = UpToPort();
         script.Expect("PORT", "200 PORT command successful.")
             .Expect("STOR", "150 Ok to send data.");
         return FaultWith(h, {script, RemovalOfThePartialCopy()});
       },
       u"无法进行上传文件", ErrorStep::kDataConnection, inet::kTimeout, -1, true, "fault-secret"},
      // PORT refused, and then passive too: passive was tried, so no hint
      // to try it.
      {"ActiveAndPassiveRefused",
       [](Harness& h) {
         FaultScript script = UpToPort();
         script.Expect("PORT", "500 Illegal PORT command.")
             .Expect("EPSV", "502 Not implemented.")
             .Expect("PASV", "502 Not implemented.");
         return FaultWith(h, {script, RemovalOfThePartialCopy()});
       },
       u"无法进行上传文件", ErrorStep::kDataConnection, inet::kExtendedError, 502, false,
       "fault-secret"},
      {"LocalFileVanished",
       [](Harness& h) -> std::shared_ptr<void> {
         auto server = std::make_shared<PyFtpServer>();
         h.Configure(server->account());
         const std::filesystem::path path = h.MakeFile("clip.mp4", 10);
         h.SetPath(path);
         std::filesystem::remove(path);
         return server;
       },
       u"指定文件不存在。", ErrorStep::kLocalFile, 0, 0, false, ""},
      // Rewritten in place while it is sent, the same size, its modification
      // time put back: what the server holds is not what was hashed.
      {"LocalFileRewrittenWithItsTimePutBack",
       [](Harness& h) -> std::shared_ptr<void> {
         auto server = std::make_shared<PyFtpServer>();
         h.Configure(server->account());
         const std::filesystem::path path = h.MakeFile("clip.mp4", 2500);
         h.SetPath(path);
         h.face.Loop().AtYield(1, [path] {
           struct stat st {};
           ASSERT_EQ(::stat(path.c_str(), &st), 0);
           // Older kernels stamp a change from a clock that moves once a
           // tick; past the hashed time, this change cannot share it.
           for (struct timespec now {};;) {
             ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
             if (now.tv_sec > st.st_ctim.tv_sec ||
                 (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
               break;
           }
           std::ofstream(path, std::ios::binary | std::ios::in) << std::string(2500, 'z');
           const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
           ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         });
         return server;
       },
       u"无法进行上传文件", ErrorStep::kReading, inet::kLocalFileChanged, -1, false, ""},
  };
  return cases;
}

class UploadDetail : public ::testing::TestWithParam<DetailCase> {};

TEST_P(UploadDetail, SaysWhatFailed) {
  const DetailCase& c = GetParam();
  Harness h;
  DetailSink sink;
  h.control.Advise(&sink);
  std::shared_ptr<void> keep = c.arrange(h);
  h.ClickUpload();

  EXPECT_TRUE(sink.plain.empty()) << "UCErrorDetail comes in place of UCError";
  ASSERT_EQ(sink.details.size(), 1u);
  EXPECT_EQ(sink.messages[0], c.msg) << Utf8(sink.messages[0]);
  const ErrorDetail& d = sink.details[0];
  EXPECT_EQ(StepName(d.step), StepName(c.step));
  if (c.code != 0) {
    EXPECT_EQ(d.code, c.code);
    EXPECT_FALSE(d.code_text.empty());
  }
  if (c.reply_code >= 0) {
    EXPECT_EQ(d.reply_code, c.reply_code) << Utf8(d.reply_text);
  }
  if (c.reply_code > 0) {
    EXPECT_EQ(Utf8(d.reply_text).rfind(std::to_string(c.reply_code), 0), 0u);
  }
  EXPECT_EQ(!d.hint.empty(), c.hint) << Utf8(d.hint);
  if (c.hint) {
    EXPECT_NE(Utf8(d.hint).find("passive"), std::string::npos);
  }
  if (!c.password.empty()) {
    EXPECT_EQ(AllText(d).find(c.password), std::string::npos) << AllText(d);
  }
  // The transport names the refused connection's errno once it can say.
  if (c.step == ErrorStep::kConnect && d.system_error != 0) {
    EXPECT_EQ(d.system_error, ECONNREFUSED);
  }
  if (c.step == ErrorStep::kLocalFile) {
    EXPECT_EQ(d.system_error, ENOENT);
  }
  EXPECT_EQ(sink.successes, 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, UploadDetail, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A path that is there but holds no file to read: the detail says what it
// holds, not "no such file"; the message and status line are those of an
// unreadable file. A FIFO is only looked at, never opened to wait on.
TEST(UploadDetailSink, APathThatIsNoRegularFileSaysWhatItHolds) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    int system_error;
    std::string code_text;  // a part of it
  };
  const Row rows[] = {
      {"a directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       EISDIR, ""},
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       0, "not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    DetailSink sink;
    h.control.Advise(&sink);
    h.ConfigureNoServer();
    const std::filesystem::path path = h.dir() / "clip.mp4";
    row.make(path);
    h.SetPath(path);
    h.ClickUpload();
    ASSERT_EQ(sink.details.size(), 1u);
    EXPECT_EQ(sink.messages[0], u"无法读取指定文件。");
    EXPECT_EQ(h.Status(), u"无法读取指定文件。");
    const ErrorDetail& d = sink.details[0];
    EXPECT_EQ(StepName(d.step), "digest");
    EXPECT_EQ(d.system_error, row.system_error) << Utf8(d.system_error_text);
    EXPECT_EQ(Utf8(d.system_error_text), SystemErrorText(row.system_error));
    EXPECT_NE(Utf8(d.code_text).find(row.code_text), std::string::npos) << Utf8(d.code_text);
  }
}

// Without the extension the sink gets UCError as before.
TEST(UploadDetailSink, APlainSinkStillGetsUCError) {
  Harness h;
  h.ConfigureNoServer();
  h.SetPath(h.MakeFile("clip.mp4", 10));
  h.ClickUpload();
  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"});
  EXPECT_EQ(h.recorder.events[0].msg, u"无法连接媒体服务器，不能进行上传。");
}

// The reconnect after the directory step is what failed, not the transfer
// that could not start without it.
TEST(UploadDetailSink, AFailedReconnectIsTheStepThatFailed) {
  FaultScript first;
  first.Login(kFeatures).Expect("CWD", "250 Directory changed.");
  FaultScript second;
  second.Send("421 Too many connections.").Close();
  FaultServer server(std::vector<FaultScript>{first, second});
  Harness h;
  DetailSink sink;
  h.control.Advise(&sink);
  h.Configure(server.account(kFaultPassword), "media");
  h.SetPath(h.MakeFile("clip.mp4", 1500));
  h.ClickUpload();
  ASSERT_EQ(sink.details.size(), 1u);
  EXPECT_EQ(sink.messages[0], u"无法进行上传文件");
  EXPECT_EQ(StepName(sink.details[0].step), "connect");
}

// The host's choice reaches the FTP connections from the next click, and the
// transcript passes through the control with the password masked.
TEST(UploadOptions, TheTranscriptNeverCarriesThePassword) {
  PyFtpServer server;
  Harness h;
  std::vector<std::string> lines;
  h.control.SetTranscript([&](std::string_view line) { lines.emplace_back(line); });
  h.Configure(server.account());
  h.SetPath(h.MakeFile("clip.mp4", 2500));
  h.ClickUpload();
  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UploadSuccess"});
  for (const std::string& line : lines)
    EXPECT_EQ(line.find(server.account().password), std::string::npos) << line;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "> PASS ****"), lines.end());
}

// Under TLS a click's later logins resume its first login's session, and
// the next click starts afresh: its first login has a full handshake.
TEST(UploadOptions, TlsSessionsResumeWithinAClickOnly) {
  TempDir certs("ovix-control-tls");
  PyFtpOptions options;
  options.tls = MakeTestCertificate(certs.path());
  PyFtpServer server(options);
  Harness h;
  std::vector<std::string> lines;
  h.control.SetTranscript([&](std::string_view line) { lines.emplace_back(line); });
  HostSettings settings;
  settings.tls = TlsMode::kRequired;
  settings.ca_file = options.tls->cert.string();
  h.control.SetHostSettings(settings);
  h.Configure(server.account());
  for (const char* name : {"first.mp4", "second.mp4"}) {
    SCOPED_TRACE(name);
    lines.clear();
    h.SetPath(h.MakeFile(name, 2500));
    h.ClickUpload();
    ASSERT_EQ(h.Kinds().back(), "UploadSuccess");
    // Each login's AUTH TLS, and whether its handshake resumed.
    std::vector<bool> resumed;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == "> AUTH TLS")
        resumed.push_back(i + 2 < lines.size() && lines[i + 2] == "* TLS session resumed");
    ASSERT_GE(resumed.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_FALSE(resumed.front()) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(resumed.begin(), resumed.end(), true),
              static_cast<std::ptrdiff_t>(resumed.size()) - 1);
  }
}

// A host that requires TLS never talks in clear to a server without it.
TEST(UploadOptions, RequiredTlsRefusesAServerWithoutIt) {
  PyFtpServer server;
  Harness h;
  DetailSink sink;
  h.control.Advise(&sink);
  HostSettings settings;
  settings.tls = TlsMode::kRequired;
  h.control.SetHostSettings(settings);
  h.Configure(server.account());
  h.SetPath(h.MakeFile("clip.mp4", 2500));
  h.ClickUpload();
  EXPECT_EQ(sink.successes, 0);
  ASSERT_EQ(sink.details.size(), 1u);
  EXPECT_EQ(sink.messages[0], u"无法连接媒体服务器，不能进行上传。");
  EXPECT_EQ(StepName(sink.details[0].step), "tls");
  EXPECT_FALSE(std::filesystem::exists(server.account().root / "clip.mp4"));
}

}  // namespace
}  // namespace ovix::testing
