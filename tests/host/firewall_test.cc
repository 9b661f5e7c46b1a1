// ovixupload upload against vsftpd behind a firewall or a NAT, each in
// network namespaces that the test makes: a data connection that is dropped
// without a word must neither destroy a file of the same name that was on
// the server nor leave the user without the step that failed and what to
// try.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/cli/host_protocol.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/netns.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// vsftpd gives up connecting back for an active data connection after this
// (its default is 60 s, as long as our wait for its reply).
constexpr const char* kShortConnectTimeout = "connect_timeout=3\n";

// How the server is reached.
enum class Network {
  kFirewall,  // one namespace whose firewall drops every new TCP connection but the control's
  kNat,       // the client behind a masquerading NAT, the server outside it
};

struct Route {
  Network network = Network::kFirewall;
  bool passive = false;
  // vsftpd connects back to any address a PORT names, not only to its peer's.
  bool port_promiscuous = false;
};

// vsftpd and a client namespace, torn down server first.
class Site {
 public:
  explicit Site(const Route& route) {
    VsFtpOptions options;
    if (!route.passive) options.extra_config += kShortConnectTimeout;
    if (route.port_promiscuous) options.extra_config += "port_promiscuous=YES\n";
    if (route.network == Network::kFirewall) {
      firewall_ = std::make_unique<NetNs>();
      options.netns = firewall_->name();
      server_ = std::make_unique<VsFtpServer>(options);
      firewall_->DropNewConnectionsExceptTo(server_->account().port);
      client_ = firewall_.get();
    } else {
      nat_ = std::make_unique<NatNetwork>();
      options.netns = nat_->server().name();
      options.address = NatNetwork::kServerAddress;
      server_ = std::make_unique<VsFtpServer>(options);
      client_ = &nat_->client();
    }
  }
  ~Site() { server_.reset(); }

  [[nodiscard]] const VsFtpServer& server() const { return *server_; }
  [[nodiscard]] const FtpAccount& account() const { return server_->account(); }

  // ovixupload upload in the client's namespace, to its end.
  RunResult Upload(const fs::path& file, bool passive, std::chrono::milliseconds wait) const {
    std::vector<std::string> args{"--para", ParaFor(account()), file.string()};
    if (passive) args.insert(args.begin(), "--passive");
    Program program(client_->Command(UploadArgv(args)));
    return program.Finish(wait);
  }

 private:
  std::unique_ptr<NetNs> firewall_;
  std::unique_ptr<NatNetwork> nat_;
  std::unique_ptr<VsFtpServer> server_;
  const NetNs* client_ = nullptr;
};

// The lines of standard error that are no FTP conversation (--verbose
// writes that with "> " and "< ").
std::vector<std::string> StatusLines(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = err.substr(start, end - start);
    // Not the conversation (--verbose), nor the English line on what failed.
    if (!line.starts_with("> ") && !line.starts_with("< ") && !line.starts_with("ovixupload: "))
      lines.push_back(line);
  }
  return lines;
}

// The file belongs to whoever owns `like`.
void TakeOwnership(const fs::path& file, const fs::path& like) {
  struct stat owner {};
  ASSERT_EQ(stat(like.c_str(), &owner), 0);
  ASSERT_EQ(chown(file.c_str(), owner.st_uid, owner.st_gid), 0);
}

class DroppedDataConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    OVIX_SKIP_WITHOUT_NETNS();
    OVIX_SKIP_WITHOUT_VSFTPD();
  }

  fs::path Sample(const std::string& name) {
    fs::path path = local_.path() / name;
    WriteSample(path, 5000);
    // The client runs as root in its namespace; the path must only exist.
    return path;
  }

  TempDir local_{"ovix-firewall-local"};
};

// A file of the same name, put on the server by someone else, stays as it
// was when the data connection never opens: nothing may delete it.
TEST_F(DroppedDataConnection, LeavesAFileOfTheSameNameAsItWas) {
  struct Row {
    const char* name;
    Route route;
  };
  const Row rows[] = {
      {"active, the connection back to the client dropped", {Network::kFirewall, false, false}},
      {"passive, the server's passive port dropped", {Network::kFirewall, true, false}},
      {"active behind a NAT, vsftpd connecting back to the private address",
       {Network::kNat, false, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Site site(row.route);
    const std::string theirs = "another user's recording, not ours to touch\n";
    // The server's user may write it: nothing but our client keeps it whole.
    WriteText(site.account().root / "talk.mp4", theirs);
    TakeOwnership(site.account().root / "talk.mp4", site.account().root);
    fs::path file = Sample("talk.mp4");

    RunResult r = site.Upload(file, row.route.passive, 110s);
    ASSERT_NE(r.status, -1) << "no end in time\n" << r.err;
    // The name refused, or the data connection failed (below).
    EXPECT_EQ(r.status, r.err.find("服务器上已经存在同名的文件") != std::string::npos ? 7 : 8)
        << r.out << r.err;
    auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out << r.err;
    EXPECT_EQ(events[0]["event"], "UCError") << r.out;
    EXPECT_EQ(ReadFileBytes(site.account().root / "talk.mp4"), theirs) << r.err;
    for (const std::string& command : site.server().Commands())
      EXPECT_FALSE(command.starts_with("DELE")) << command << "\n" << r.err;
    // What the status line said last, for the report: the failure's text.
    auto status = StatusLines(r.err);
    ASSERT_FALSE(status.empty()) << r.err;
    EXPECT_TRUE(status.back().starts_with("无法进行上传文件(") ||
                status.back() == "服务器上已经存在同名的文件")
        << status.back() << "\n" << r.out;
  }
}

// The failure names the data connection as its step, and what to try: passive
// mode when the server could not connect back, the firewall when the
// server's passive port could not be reached.
TEST_F(DroppedDataConnection, EndsInTheDataConnectionStepWithTheHintThatFits) {
  const std::string active_hint =
      "The server could not open the data connection back to this machine (active mode)";
  const std::string passive_hint = "The server's passive data port could not be reached";
  struct Row {
    const char* name;
    Route route;
    const std::string& hint;  // how it begins
    int reply_code;           // the Detail's
    int code;
  };
  const Row rows[] = {
      {"active, the connection back to the client dropped", {Network::kFirewall, false, false},
       active_hint, 425, 12003},
      {"passive, the server's passive port dropped", {Network::kFirewall, true, false},
       passive_hint, 229, 12002},
      {"active behind a NAT, vsftpd connecting back to the private address",
       {Network::kNat, false, true}, active_hint, 425, 12003},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Site site(row.route);
    fs::path file = Sample("lecture.mp4");
    // One wait for each data connection at most: the server's shortened
    // connect timeout, or our 30 s connect timeout once.
    RunResult r = site.Upload(file, row.route.passive, 80s);
    ASSERT_NE(r.status, -1) << "no end in time\n" << r.err;
    EXPECT_EQ(r.status, 8) << r.out << r.err;
    auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out << r.err;
    ASSERT_TRUE(events[0].contains("Detail")) << r.out;
    const json& d = events[0]["Detail"];
    EXPECT_EQ(events[0]["Msg"], "无法进行上传文件") << r.out;
    EXPECT_EQ(d["Step"], "data-connection") << r.out << r.err;
    EXPECT_EQ(d["ReplyCode"], row.reply_code) << r.out;
    EXPECT_EQ(d["Code"], row.code) << r.out;
    EXPECT_TRUE(d["Hint"].get<std::string>().starts_with(row.hint)) << r.out;
    auto status = StatusLines(r.err);
    ASSERT_FALSE(status.empty()) << r.err;
    EXPECT_EQ(status.back(), "无法进行上传文件(" + std::to_string(row.code) + ")") << r.err;
  }
}

// The server tries to connect back for as long as we wait for it, as vsftpd
// and we both do for 60 s by default: its 425 comes just after our deadline
// and still names the cause. The host protocol in-process, on a thread in
// the client's namespace, for timeouts of seconds. vsftpd tries twice, so a
// connect_timeout of 3 s gives its 425 about 6 s after the STOR: 2 s after
// our 4 s deadline, 2 s before the end of our wait for its word.
TEST_F(DroppedDataConnection, TheServersRefusalJustAfterOurDeadlineStillCounts) {
  NetNs ns;
  VsFtpOptions options;
  options.netns = ns.name();
  options.extra_config = "connect_timeout=3\n";
  VsFtpServer server(options);
  ns.DropNewConnectionsExceptTo(server.account().port);
  fs::path file = Sample("lecture.mp4");

  std::vector<json> out;
  std::thread client([&] {
    int fd = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
    close(fd);
    cli::ProtocolOptions protocol;
    protocol.environment.ftp_options.connect_timeout = 4s;
    protocol.environment.ftp_options.io_timeout = 4s;
    cli::HostProtocol host([&](std::string_view text) { out.push_back(json::parse(text)); },
                           protocol);
    int id = 0;
    auto request = [&](json r) {
      r["id"] = ++id;
      host.Handle(r.dump());
    };
    request({{"cmd", "set"}, {"name", "ErrorDetail"}, {"value", true}});
    request({{"cmd", "set"}, {"name", "Para"}, {"value", ParaFor(server.account())}});
    request({{"cmd", "set"}, {"name", "Filter"}, {"value", "视频|*.mp4"}});
    request({{"cmd", "select"}, {"file", file.string()}});
    request({{"cmd", "click"}, {"button", "Browse"}});
    request({{"cmd", "click"}, {"button", "Upload"}});
  });
  client.join();

  std::vector<json> errors;
  for (const json& line : out)
    if (line.value("event", "") == "UCError") errors.push_back(line);
  ASSERT_EQ(errors.size(), 1u) << json(out).dump();
  const json& d = errors[0]["Detail"];
  EXPECT_EQ(d["Step"], "data-connection") << d.dump();
  EXPECT_EQ(d["ReplyCode"], 425) << d.dump();
  EXPECT_TRUE(d["Hint"].get<std::string>().starts_with("The server could not open the data "
                                                       "connection back to this machine"))
      << d.dump();
}

// Behind a NAT, vsftpd refuses a PORT that names another address than the
// one it sees (500): the client asks for a passive connection instead, which
// the NAT lets through, and the upload is done.
TEST_F(DroppedDataConnection, BehindANatARefusedPortFallsBackToPassive) {
  Site site(Route{Network::kNat, false, false});
  fs::path file = Sample("seminar.mp4");
  RunResult r = site.Upload(file, false, 60s);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 1u) << r.out;
  EXPECT_EQ(events[0]["event"], "UploadSuccess");
  EXPECT_EQ(Md5Of(site.account().root / "seminar.mp4"), Md5Of(file));
  auto commands = site.server().Commands();
  EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                         [](const std::string& c) { return c.starts_with("PORT "); }),
            commands.end());
}

}  // namespace
}  // namespace ovix::testing
