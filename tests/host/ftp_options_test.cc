// How the command line and the host protocol choose TLS and passive mode,
// and the detail of a failure that they pass on: the upload command always,
// a host program when it asks, a page never a local file's path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/host_protocol.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPin(64, 'a');
const std::string kPinWithColons = [] {
  std::string text;
  for (int i = 0; i < 32; ++i) text += (i ? ":" : "") + std::string("AB");
  return text;
}();

// The host protocol in-process, its output kept as JSON.
class InProcessHost {
 public:
  explicit InProcessHost(bool from_page = false)
      : protocol_([this](std::string_view text) { out.push_back(json::parse(text)); },
                  Options(from_page)) {}

  json Request(json request) {
    out.clear();
    protocol_.Handle(request.dump());
    return out.empty() ? json() : out.back();
  }

  std::vector<json> out;

 private:
  static cli::ProtocolOptions Options(bool from_page) {
    cli::ProtocolOptions options;
    options.from_page = from_page;
    options.environment.ftp_options.connect_timeout = std::chrono::milliseconds(5'000);
    options.environment.ftp_options.io_timeout = std::chrono::milliseconds(5'000);
    return options;
  }
  cli::HostProtocol protocol_;
};

json Set(const std::string& name, const json& value) {
  return {{"id", 1}, {"cmd", "set"}, {"name", name}, {"value", value}};
}
json Get(const std::string& name) { return {{"id", 2}, {"cmd", "get"}, {"name", name}}; }

TEST(HostSettings, EachSettingReadsBackAsItWasSetOrIsRefused) {
  struct Row {
    const char* name;
    json value;
    bool ok;
    json read_back;  // when ok
    int number;      // when refused: the error number, 0 for none
  };
  const Row rows[] = {
      {"Tls", "required", true, "required", 0},
      {"Tls", "OFF", true, "off", 0},
      {"Tls", "implicit", true, "implicit", 0},
      {"tls", true, true, "required", 0},
      {"Tls", false, true, "off", 0},
      {"Tls", "maybe", false, nullptr, 13},
      {"CaFile", "/etc/ssl/certs/ca-certificates.crt", true, "/etc/ssl/certs/ca-certificates.crt", 0},
      {"CaFile", 3, false, nullptr, 13},
      {"Pin", kPin, true, kPin, 0},
      {"Pin", kPinWithColons, true, [] {
         std::string digits;
         for (int i = 0; i < 32; ++i) digits += "ab";
         return digits;
       }(), 0},
      {"Pin", "", true, "", 0},
      {"Pin", "abcd", false, nullptr, 5},
      {"Pin", kPin + "0", false, nullptr, 5},
      {"Passive", true, true, true, 0},
      {"passive", 0, true, false, 0},
      {"Passive", "yes", false, nullptr, 13},
      {"ErrorDetail", true, true, true, 0},
      {"ErrorDetail", false, true, false, 0},
      {"VerifyOnServer", true, true, true, 0},
      {"verifyonserver", 0, true, false, 0},
      {"VerifyOnServer", "on", false, nullptr, 13},
      {"TempName", true, true, true, 0},
      {"tempname", false, true, false, 0},
      {"TempName", "yes", false, nullptr, 13},
  };
  InProcessHost host;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " = " + row.value.dump());
    json reply = host.Request(Set(row.name, row.value));
    EXPECT_EQ(reply["ok"], row.ok) << reply.dump();
    if (row.ok) {
      EXPECT_EQ(host.Request(Get(row.name))["value"], row.read_back);
    } else if (row.number != 0) {
      EXPECT_EQ(reply["number"], row.number) << reply.dump();
    }
  }
  // A refused Pin keeps the one before it.
  host.Request(Set("Pin", kPin));
  host.Request(Set("Pin", "not hex"));
  EXPECT_EQ(host.Request(Get("Pin"))["value"], kPin);
}

TEST(HostSettings, APageMayRequireTlsAndChoosePassiveButNameNoLocalFile) {
  InProcessHost page(/*from_page=*/true);
  EXPECT_EQ(page.Request(Set("Tls", "required"))["ok"], true);
  EXPECT_EQ(page.Request(Set("Pin", kPin))["ok"], true);
  EXPECT_EQ(page.Request(Set("Passive", true))["ok"], true);
  EXPECT_EQ(page.Request(Set("ErrorDetail", true))["ok"], true);
  EXPECT_EQ(page.Request(Set("VerifyOnServer", true))["ok"], true);
  json refused = page.Request(Set("CaFile", "/etc/passwd"));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["error"].get<std::string>().find("CaFile"), std::string::npos);
  EXPECT_EQ(page.Request(Get("CaFile"))["value"], "");
}

// ErrorDetail off (the default): the UCError event as hosts always saw it;
// on: with the Detail of what failed, and never the password.
TEST(HostSettings, ErrorDetailAddsTheDetailToUCError) {
  PyFtpServer server;
  TempDir local("ovix-detail-local");
  const fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 3000);
  FtpAccount wrong = server.account();
  wrong.password = "wrong-secret-pw";

  for (const bool detail : {false, true}) {
    SCOPED_TRACE(detail ? "ErrorDetail on" : "ErrorDetail off");
    InProcessHost host;
    if (detail) host.Request(Set("ErrorDetail", true));
    host.Request(Set("Para", ParaFor(wrong)));
    host.Request(Set("Filter", "视频|*.mp4"));
    host.Request({{"id", 3}, {"cmd", "select"}, {"file", file.string()}});
    host.Request({{"id", 4}, {"cmd", "click"}, {"button", "Browse"}});
    host.Request({{"id", 5}, {"cmd", "click"}, {"button", "Upload"}});
    std::vector<json> errors;
    for (const json& line : host.out)
      if (line.value("event", "") == "UCError") errors.push_back(line);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["Msg"], "无法连接媒体服务器，不能进行上传。");
    EXPECT_EQ(errors[0].contains("Detail"), detail) << errors[0].dump();
    if (detail) {
      const json& d = errors[0]["Detail"];
      EXPECT_EQ(d["Step"], "login");
      EXPECT_EQ(d["ReplyCode"], 530);
      EXPECT_EQ(d["Code"], 12014);
      for (const char* key : {"CodeText", "Command", "ReplyText", "SystemError", "SystemErrorText",
                              "Hint"})
        EXPECT_TRUE(d.contains(key)) << key;
    }
    for (const json& line : host.out)
      EXPECT_EQ(line.dump().find("wrong-secret-pw"), std::string::npos) << line.dump();
  }
}

// A page names the server, so it could name any service on the machine: the
// Detail it reads carries the reply of a server that has greeted as FTP
// servers do, never the banner of one that has not.
TEST(HostSettings, APageReadsNoReplyOfAServerThatNeverGreetedAsFtp) {
  TempDir local("ovix-banner-local");
  const fs::path file = local.path() / "clip.mp4";
  WriteSample(file, 3000);
  struct Row {
    const char* name;
    FaultScript script;
    bool from_page;
    int reply_code;          // in the Detail
    std::string reply_text;  // the start of it; "" for none
  };
  const Row rows[] = {
      {"a mail server's refusal, to a page", FaultScript().Send("554 mail.local ESMTP no service here"), true, 0, ""},
      {"a mail server's refusal, to a host program", FaultScript().Send("554 mail.local ESMTP no service here"),
       false, 554, "554 mail.local ESMTP"},
      {"a banner in no reply's shape, to a page", FaultScript().Raw("SSH-2.0-OpenSSH_9.2\r\n"), true, 0, ""},
      {"an FTP server that is busy, to a page", FaultScript().Send("421 Too many users, try later"), true, 421,
       "421 Too many users"},
      {"an FTP server that refuses the login, to a page",
       FaultScript().Send("220 ready").Expect("USER", "331 password").Expect("PASS", "530 not you"), true, 530,
       "530 not you"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(FaultScript(row.script).After("close"));
    InProcessHost host(row.from_page);
    host.Request(Set("ErrorDetail", true));
    host.Request(Set("Para", ParaFor(server.account())));
    host.Request(Set("Filter", "视频|*.mp4"));
    host.Request({{"id", 3}, {"cmd", "select"}, {"file", file.string()}});
    host.Request({{"id", 4}, {"cmd", "click"}, {"button", "Browse"}});
    host.Request({{"id", 5}, {"cmd", "click"}, {"button", "Upload"}});
    std::vector<json> errors;
    for (const json& line : host.out)
      if (line.value("event", "") == "UCError") errors.push_back(line);
    ASSERT_EQ(errors.size(), 1u);
    const json& d = errors[0]["Detail"];
    EXPECT_EQ(d["ReplyCode"], row.reply_code) << d.dump();
    const std::string text = d["ReplyText"].get<std::string>();
    if (row.reply_text.empty())
      EXPECT_EQ(text, "") << d.dump();
    else
      EXPECT_EQ(text.rfind(row.reply_text, 0), 0u) << d.dump();
  }
}

class UploadFlags : public ::testing::Test {
 protected:
  fs::path Sample(const std::string& name, std::size_t size) {
    fs::path path = local_.path() / name;
    WriteSample(path, size);
    return path;
  }
  TempDir local_{"ovix-flags-local"};
};

TEST_F(UploadFlags, BadTlsArgumentsAreUsageErrors) {
  const fs::path file = Sample("clip.mp4", 100);
  const std::string para = ParaFor("127.0.0.1", ClosedPort(), "u", "p");
  const std::vector<std::vector<std::string>> rows = {
      {"--tls", "--pin", "abcd"},
      {"--tls", "--pin", kPin + "ff"},
      {"--tls", "--pin", std::string(64, 'g')},
      {"--pin", kPin},                     // without --tls
      {"--ca-file", "/etc/hostname"},      // without --tls
      {"--tls", "--ca-file", (local_.path() / "none.pem").string()},
      {"--tls", "--implicit-tls"},            // one kind of TLS at a time
      {"--implicit-tls", "--pin", "abcd"},
  };
  for (const auto& flags : rows) {
    std::vector<std::string> args{"upload", "--para", para};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(file.string());
    RunResult r = RunOvix(args);
    std::string joined;
    for (const auto& f : flags) joined += f + " ";
    EXPECT_EQ(r.status, 2) << joined << r.out << r.err;
    EXPECT_TRUE(r.out.empty()) << joined << r.out;
  }
}

// The Detail that a failed upload's line always has; the four failures of a
// connect told apart, and never the password on either stream.
TEST_F(UploadFlags, TheUCErrorLineSaysWhatFailed) {
  PyFtpServer server;
  const fs::path file = Sample("clip.mp4", 3000);
  FtpAccount wrong_password = server.account();
  wrong_password.password = "wrong-secret-pw";
  struct Row {
    const char* name;
    std::string para;
    std::string step;
    int reply_code;
    std::string secret;
    int status;
  };
  const Row rows[] = {
      {"wrong password", ParaFor(wrong_password), "login", 530, "wrong-secret-pw", 5},
      {"closed port", ParaFor("127.0.0.1", ClosedPort(), "u", "closed-secret-pw"), "connect", 0,
       "closed-secret-pw", 4},
      {"unknown host", ParaFor("ovix-test.invalid", 21, "u", "dns-secret-pw"), "resolve", 0,
       "dns-secret-pw", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult r = RunOvix({"upload", "--verbose", "--para", row.para, file.string()});
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    const json& d = events[0]["Detail"];
    EXPECT_EQ(d["Step"], row.step) << r.out;
    EXPECT_EQ(d["ReplyCode"], row.reply_code) << r.out;
    EXPECT_FALSE(d["CodeText"].get<std::string>().empty()) << r.out;
    EXPECT_EQ(r.out.find(row.secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(row.secret), std::string::npos) << r.err;
  }
}

// --verbose: the conversation on standard error, the password masked; the
// events on standard output as without it.
TEST_F(UploadFlags, VerbosePrintsTheConversationWithThePasswordMasked) {
  PyFtpServer server;
  const fs::path file = Sample("clip.mp4", 3000);
  RunResult r = RunOvix({"upload", "--verbose", "--para", ParaFor(server.account()), file.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 1u) << r.out;
  EXPECT_EQ(events[0]["event"], "UploadSuccess");
  EXPECT_EQ(r.err.find(server.account().password), std::string::npos) << r.err;
  for (const char* line : {"> USER ", "> PASS ****\n", "< 230", "> STOR clip.mp4", "< 226"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << " in:\n" << r.err;
  // The status line still gets its lines.
  EXPECT_NE(r.err.find("clip.mp4 上传成功"), std::string::npos) << r.err;
}

// TLS as the flags choose it: trusted through a CA file or a pin, the file
// arrives; neither: refused at the connect, before the login.
TEST_F(UploadFlags, TlsTrustedByACaFileOrAPinUploadsAndOtherwiseRefuses) {
  const TestCertificate certificate = MakeTestCertificate(local_.path());
  PyFtpOptions options;
  options.tls = certificate;
  PyFtpServer server(options);
  const fs::path file = Sample("clip.mp4", 20 * 1000 + 3);
  struct Row {
    const char* name;
    std::vector<std::string> flags;
    bool uploads;
  };
  const Row rows[] = {
      {"CA file", {"--tls", "--ca-file", certificate.cert.string()}, true},
      {"pin", {"--tls", "--pin", certificate.sha256}, true},
      {"pin, passive", {"--tls", "--pin", certificate.sha256, "--passive"}, true},
      {"neither", {"--tls", "--verbose"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    fs::remove(server.account().root / "clip.mp4", ignored);
    std::vector<std::string> args{"upload", "--para", ParaFor(server.account())};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    args.push_back(file.string());
    RunResult r = RunOvix(args);
    if (row.uploads) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(Md5Of(server.account().root / "clip.mp4"), Md5Of(file));
    } else {
      EXPECT_EQ(r.status, 6) << r.out << r.err;
      auto events = JsonLines(r.out);
      ASSERT_EQ(events.size(), 1u) << r.out;
      EXPECT_EQ(events[0]["Detail"]["Step"], "tls") << r.out;
      EXPECT_EQ(r.err.find("> USER"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(server.account().root / "clip.mp4"));
    }
  }
}

// The click's later logins are made ahead of their turn; a server that
// allows one session per address refuses them, and the click falls back to
// logging in at each turn: the same commands on every connection as with a
// server without a limit, and the same copy.
TEST_F(UploadFlags, ASessionLimitedServerHearsTheSameCommands) {
  OVIX_SKIP_WITHOUT_VSFTPD();
  const fs::path file = Sample("clip.mp4", 20 * 1000 + 3);
  auto commands = [](const std::string& err) {
    std::vector<std::string> sent;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
      // The ports and the temporary name's token differ from click to click.
      if (line.starts_with("> "))
        sent.push_back(std::regex_replace(
            line, std::regex(R"((> PORT ).*|\.[0-9a-f]{8}\.part)"), "$1*"));
    return sent;
  };
  struct Row {
    const char* name;
    std::string dir;
    std::vector<std::string> flags;
  };
  const Row rows[] = {
      {"a directory", "media", {}},
      {"no directory", "", {}},
      {"a directory, passive, a temporary name", "media", {"--passive", "--temp-name"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::vector<std::string>> heard;
    for (const char* config : {"", "max_per_ip=1\n"}) {
      SCOPED_TRACE(config);
      VsFtpOptions options;
      options.extra_config = config;
      VsFtpServer server(options);
      std::vector<std::string> args{"upload", "--verbose", "--para",
                                    ParaFor(server.account(), row.dir)};
      args.insert(args.end(), row.flags.begin(), row.flags.end());
      args.push_back(file.string());
      RunResult r = RunOvix(args);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(Md5Of(server.account().root / row.dir / "clip.mp4"), Md5Of(file));
      heard.push_back(commands(r.err));
    }
    EXPECT_EQ(heard[0], heard[1]);
  }
}

// vsftpd's defaults with TLS: every data connection of a login must resume
// the login's session, so the existence test's listing must end with
// close_notify for the STOR after it to be let through. Both modes, a CA
// file and a pin.
TEST_F(UploadFlags, TlsToVsftpdListsThenStoresOnOneLogin) {
  OVIX_SKIP_WITHOUT_VSFTPD();
  const TestCertificate certificate = MakeTestCertificate(local_.path());
  VsFtpOptions options;
  options.tls = certificate;
  VsFtpServer server(options);
  const fs::path file = Sample("clip.mp4", 20 * 1000 + 3);
  struct Row {
    const char* name;
    std::vector<std::string> flags;
  };
  const Row rows[] = {
      {"active, CA file", {"--tls", "--ca-file", certificate.cert.string()}},
      {"active, pin", {"--tls", "--pin", certificate.sha256}},
      {"passive, CA file", {"--tls", "--ca-file", certificate.cert.string(), "--passive"}},
      {"passive, pin", {"--tls", "--pin", certificate.sha256, "--passive"}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = "media" + std::to_string(n++);
    std::vector<std::string> args{"upload", "--verbose", "--para", ParaFor(server.account(), dir)};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    args.push_back(file.string());
    RunResult r = RunOvix(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("> LIST " + dir + "/clip.mp4"), std::string::npos) << r.err;
    EXPECT_EQ(Md5Of(server.account().root / dir / "clip.mp4"), Md5Of(file));
  }
}

// --passive reaches the transport: a server that refuses active data
// connections takes the file, and the data connection is asked for with EPSV.
TEST_F(UploadFlags, PassiveUploadsToAServerThatRefusesActiveMode) {
  PyFtpOptions options;
  options.refuse_active = true;
  PyFtpServer server(options);
  const fs::path file = Sample("clip.mp4", 30 * 1000 + 7);
  RunResult r = RunOvix({"upload", "--passive", "--para", ParaFor(server.account()), file.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Md5Of(server.account().root / "clip.mp4"), Md5Of(file));

  FaultScript script;
  script.Login({{"MLST type*;size*;modify*;"}})
      .FreshName()
      .Expect("EPSV", "500 Not today.")
      .Expect("PASV", "500 Not today either.");
  // No STOR went out, so nothing on the server is ours to remove.
  FaultServer fault(script);
  FtpAccount account;
  account.host = fault.host();
  account.port = fault.port();
  account.user = "user";
  account.password = "secret";
  RunResult refused = RunOvix({"upload", "--passive", "--para", ParaFor(account), file.string()});
  EXPECT_EQ(refused.status, 8) << refused.out << refused.err;
  const auto commands = fault.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "EPSV"), commands.end());
  EXPECT_EQ(std::find(commands.begin(), commands.end(), "PORT *"), commands.end());
  EXPECT_EQ(std::find_if(commands.begin(), commands.end(),
                         [](const std::string& c) { return c.starts_with("DELE"); }),
            commands.end());
  auto events = JsonLines(refused.out);
  ASSERT_FALSE(events.empty()) << refused.out;
  EXPECT_EQ(events[0]["Detail"]["Step"], "data-connection") << refused.out;
  // Passive already: no hint to try it.
  EXPECT_EQ(events[0]["Detail"]["Hint"], "") << refused.out;
}

}  // namespace
}  // namespace ovix::testing
