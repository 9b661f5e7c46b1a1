// The server fixtures themselves: each starts, greets on its own port and,
// for the fault server, records what a client sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/fixtures/ftp_servers.h"

namespace ovix::testing {
namespace {

// A bare control connection, so that the fixtures are checked without the
// transport under test.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { close(fd_); }
  [[nodiscard]] bool connected() const { return connected_; }
  void Send(const std::string& line) {
    std::string l = line + "\r\n";
    ASSERT_EQ(send(fd_, l.data(), l.size(), MSG_NOSIGNAL), static_cast<ssize_t>(l.size()));
  }
  // One reply line (the last line of a multi-line reply ends it).
  std::string Reply() {
    std::string text;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl + 1);
        buffer_.erase(0, nl + 1);
        text += line;
        if (line.size() >= 4 && line[3] == ' ') return text;
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10'000) <= 0) return text;
      char buf[1024];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return text;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

void ExpectLogin(const FtpAccount& account) {
  RawClient c(account.port);
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.Reply().substr(0, 3), "220");
  c.Send("USER " + account.user);
  EXPECT_EQ(c.Reply().substr(0, 3), "331");
  c.Send("PASS " + account.password);
  EXPECT_EQ(c.Reply().substr(0, 3), "230");
  c.Send("QUIT");
  EXPECT_EQ(c.Reply().substr(0, 3), "221");
}

TEST(InetFixtures, PyFtpServerLogsTheTestUserIn) {
  PyFtpServer a, b;
  EXPECT_NE(a.account().port, b.account().port);
  EXPECT_NE(a.account().root, b.account().root);
  EXPECT_TRUE(std::filesystem::is_directory(a.account().root));
  ExpectLogin(a.account());
}

TEST(InetFixtures, VsFtpServerLogsTheTestUserIn) {
  OVIX_SKIP_WITHOUT_VSFTPD();
  VsFtpServer server;
  ExpectLogin(server.account());
}

TEST(InetFixtures, InetutilsFtpServerLogsTheTestUserIn) {
  OVIX_SKIP_WITHOUT_INETUTILS_FTPD();
  // Each server starts in a root of its own, so each has a user of its own.
  InetutilsFtpServer a, b;
  EXPECT_NE(a.account().port, b.account().port);
  EXPECT_NE(a.account().user, b.account().user);
  ExpectLogin(a.account());
  ExpectLogin(b.account());
}

TEST(InetFixtures, FtpSrvServerLogsTheTestUserIn) {
  OVIX_SKIP_WITHOUT_FTPSRV();
  FtpSrvServer server;
  ExpectLogin(server.account());
}

TEST(InetFixtures, ProFtpServerLogsTheTestUserInAndOffersItsDigests) {
  OVIX_SKIP_WITHOUT_PROFTPD();
  ProFtpServer server;
  ExpectLogin(server.account());
  RawClient c(server.account().port);
  ASSERT_TRUE(c.connected());
  c.Reply();
  c.Send("FEAT");
  const std::string features = c.Reply();
  for (const char* feature : {"\r\n HASH ", "\r\n XMD5\r\n", "\r\n MDTM\r\n"})
    EXPECT_NE(features.find(feature), std::string::npos) << feature << " in " << features;
}

TEST(InetFixtures, PureFtpServerLogsTheTestUserIn) {
  OVIX_SKIP_WITHOUT_PURE_FTPD();
  PureFtpServer server;
  ExpectLogin(server.account());
}

TEST(InetFixtures, TwistedFtpServerLogsTheTestUserIn) {
  OVIX_SKIP_WITHOUT_TWISTED();
  TwistedFtpServer server;
  EXPECT_TRUE(std::filesystem::is_directory(server.account().root));
  ExpectLogin(server.account());
}

// The TLS options reach each server: it answers AUTH TLS.
TEST(InetFixtures, TlsServersTakeAuthTls) {
  TempDir dir("ovix-fixture-tls");
  const TestCertificate certificate = MakeTestCertificate(dir.path());
  struct Row {
    const char* name;
    std::string skip;
    std::function<std::uint16_t()> start;
  };
  std::unique_ptr<ProFtpServer> proftpd;
  std::unique_ptr<PureFtpServer> pureftpd;
  std::unique_ptr<FtpSrvServer> ftpsrv;
  const Row rows[] = {
      {"proftpd", ProFtpServer::Unavailable(),
       [&] {
         proftpd = std::make_unique<ProFtpServer>(ProFtpOptions{certificate});
         return proftpd->account().port;
       }},
      {"pure-ftpd", PureFtpServer::Unavailable(),
       [&] {
         pureftpd = std::make_unique<PureFtpServer>(PureFtpOptions{certificate});
         return pureftpd->account().port;
       }},
      {"ftp-srv", FtpSrvServer::Unavailable(),
       [&] {
         ftpsrv = std::make_unique<FtpSrvServer>(FtpSrvOptions{certificate});
         return ftpsrv->account().port;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.skip.empty()) continue;
    RawClient c(row.start());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.Reply().substr(0, 3), "220");
    c.Send("AUTH TLS");
    EXPECT_EQ(c.Reply().substr(0, 3), "234");
  }
}

TEST(InetFixtures, FaultServerFollowsItsScriptAndRecordsTheCommands) {
  FaultServer server(FaultScript().Login({{"MDTM"}}).Expect("CWD", "550 No such directory."));
  {
    RawClient c(server.port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.Reply(), "220 Fault server ready.\r\n");
    c.Send("USER u");
    EXPECT_EQ(c.Reply(), "331 Password required.\r\n");
    c.Send("PASS secret");
    c.Reply();
    c.Send("FEAT");
    EXPECT_EQ(c.Reply(), "211-Features:\r\n MDTM\r\n211 End\r\n");
    c.Send("CWD x");
    EXPECT_EQ(c.Reply(), "550 No such directory.\r\n");
    c.Send("PORT 127,0,0,1,4,1");
    EXPECT_EQ(c.Reply(), "502 Not scripted.\r\n");
    c.Send("QUIT");
    EXPECT_EQ(c.Reply(), "221 Goodbye.\r\n");
  }
  EXPECT_EQ(server.Transcript(), (std::vector<std::string>{"USER u", "PASS ****", "FEAT", "CWD x",
                                                            "PORT *", "QUIT"}));
}

TEST(InetFixtures, FaultServerSendsAnyByteValue) {
  FaultServer server(FaultScript().Raw(std::string("220 \xff\x01", 6) + std::string(1, '\0') +
                                       "\r\n"));
  RawClient c(server.port());
  EXPECT_EQ(c.Reply(), std::string("220 \xff\x01\0\r\n", 9));
}

}  // namespace
}  // namespace ovix::testing
