// Explicit FTPS against real servers (vsftpd and pyftpdlib with TLS), the
// transcript, and what LastFailure says of each way a connect fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "transport/inet.h"
#include "transport/tls.h"
#include "tests/fixtures/allocation_count.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/transport/inet_test_util.h"

namespace ovix::inet {
namespace {

using ovix::testing::FaultScript;
using ovix::testing::FaultServer;
using ovix::testing::FtpAccount;
using ovix::testing::MakeTestCertificate;
using ovix::testing::ProFtpOptions;
using ovix::testing::ProFtpServer;
using ovix::testing::PyFtpOptions;
using ovix::testing::PyFtpServer;
using ovix::testing::ReadFileBytes;
using ovix::testing::TempDir;
using ovix::testing::TestCertificate;
using ovix::testing::VsFtpOptions;
using ovix::testing::VsFtpServer;
using testing::Pattern;
using testing::ShortOptions;
using testing::WriteAll;
using Lines = std::vector<std::string>;

Options TlsOptionsFor(const TestCertificate& cert, bool by_pin, DataMode data) {
  Options o = ShortOptions(std::chrono::milliseconds(10'000));
  o.tls.mode = TlsMode::kRequired;
  if (by_pin)
    o.tls.pin_sha256 = cert.sha256;
  else
    o.tls.ca_file = cert.cert.string();
  o.data = data;
  return o;
}

// Connects, uploads `bytes` as `name`, and lists it back; the code of the
// first step that failed, 0 when all went through.
std::uint32_t Upload(const Options& options, const FtpAccount& account, const std::string& name,
                     const std::string& bytes) {
  Handle net = InternetOpen("ovixftp", options);
  Handle conn = InternetConnect(net, account.host, account.port, account.user, account.password);
  std::uint32_t code = 0;
  if (!conn) {
    code = GetLastError();
  } else if (Handle file = FtpOpenFile(conn, name, TransferType::kBinary); !file) {
    code = GetLastError();
  } else {
    bool written = WriteAll(file, bytes);
    bool closed = InternetCloseHandle(file);
    if (!written || !closed) code = GetLastError();
    FindData d;
    if (code == 0) {
      if (Handle found = FtpFindFirstFile(conn, name, &d); found) {
        InternetCloseHandle(found);
        if (d.size != bytes.size()) code = kSizeMismatch;
      } else {
        code = GetLastError();
      }
    }
  }
  InternetCloseHandle(net);
  return code;
}

// The blocks that OpenSSL holds, counted once this process routes its
// allocations here.
long openssl_blocks = 0;
void* CountedMalloc(std::size_t n, const char*, int) {
  void* p = std::malloc(n);
  if (p) ++openssl_blocks;
  return p;
}
void* CountedRealloc(void* p, std::size_t n, const char*, int) {
  void* q = std::realloc(p, n);
  if (!p && q) ++openssl_blocks;
  return q;
}
void CountedFree(void* p, const char*, int) {
  if (p) --openssl_blocks;
  std::free(p);
}

bool SentInClear(const Lines& commands, const std::string& verb) {
  for (const std::string& c : commands)
    if (c.rfind(verb, 0) == 0) return true;
  return false;
}

TEST(InetTls, ParsesPins) {
  const std::string hex(64, 'a');
  std::string with_colons;
  for (int i = 0; i < 32; ++i) with_colons += (i ? ":" : "") + std::string("Ab");
  struct Row {
    std::string text;
    bool valid;
  } rows[] = {
      {hex, true},          {with_colons, true},      {hex.substr(2), false},
      {hex + "aa", false},  {":" + hex, false},       {hex + ":", false},
      {"a:" + hex.substr(1), false}, {std::string(62, 'a') + "zz", false},
      {with_colons.substr(0, 5) + "::" + with_colons.substr(6), false}, {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto pin = ParsePin(row.text);
    ASSERT_EQ(pin.has_value(), row.valid);
  }
  auto pin = ParsePin(with_colons);
  ASSERT_TRUE(pin);
  EXPECT_EQ((*pin)[0], 0xab);
  EXPECT_EQ((*pin)[31], 0xab);
}

// vsftpd with logins and data under TLS, and data connections that must
// resume the control connection's session.
TEST(InetTls, VsftpdUploadsOnlyToATrustedServer) {
  OVIX_SKIP_WITHOUT_VSFTPD();
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  std::filesystem::create_directory(dir.path() / "other");
  TestCertificate other = MakeTestCertificate(dir.path() / "other");
  VsFtpServer server(VsFtpOptions{cert});
  const std::string bytes = Pattern(3 * 1024 * 1024 + 17);

  struct Row {
    const char* name;
    Options options;
    std::string host;
    std::uint32_t code;
  };
  Options untrusted = TlsOptionsFor(cert, false, DataMode::kActive);
  untrusted.tls.ca_file.clear();  // the system's store, which has never heard of it
  Options wrong_ca = TlsOptionsFor(other, false, DataMode::kActive);
  Options wrong_pin = TlsOptionsFor(other, true, DataMode::kActive);
  const Row rows[] = {
      {"CA file, active", TlsOptionsFor(cert, false, DataMode::kActive), "127.0.0.1", 0},
      {"CA file, passive", TlsOptionsFor(cert, false, DataMode::kPassive), "127.0.0.1", 0},
      {"pin, active", TlsOptionsFor(cert, true, DataMode::kActive), "127.0.0.1", 0},
      {"pin, passive", TlsOptionsFor(cert, true, DataMode::kPassive), "127.0.0.1", 0},
      {"system store", untrusted, "127.0.0.1", kInvalidCa},
      {"another CA", wrong_ca, "127.0.0.1", kInvalidCa},
      {"another pin", wrong_pin, "127.0.0.1", kCertInvalid},
      // The certificate names 127.0.0.1 only.
      {"another name", TlsOptionsFor(cert, false, DataMode::kActive), "localhost", kCertNameInvalid},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FtpAccount account = server.account();
    account.host = row.host;
    std::string name = "tls" + std::to_string(++n) + ".bin";
    std::size_t before = server.Commands().size();
    ASSERT_EQ(Upload(row.options, account, name, bytes), row.code) << LastResponse();
    Lines commands = server.Commands();
    commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(before));
    // The log shows what reached the server (and so that it works).
    EXPECT_EQ(commands.empty() ? "" : commands.front(), "AUTH TLS")
        << ::testing::PrintToString(commands);
    if (row.code == 0) {
      EXPECT_TRUE(ReadFileBytes(account.root / name) == bytes);
      EXPECT_TRUE(SentInClear(commands, "PBSZ 0"));
      EXPECT_TRUE(SentInClear(commands, "PROT P"));
    } else {
      // Refused before the login: the user name and password never left.
      EXPECT_FALSE(SentInClear(commands, "USER"));
      EXPECT_FALSE(SentInClear(commands, "PASS"));
      EXPECT_EQ(LastFailure().phase, Phase::kTls);
      EXPECT_FALSE(std::filesystem::exists(account.root / name));
    }
  }
}

TEST(InetTls, VsftpdUploadsOverImplicitTls) {
  OVIX_SKIP_WITHOUT_VSFTPD();
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  VsFtpOptions options;
  options.tls = cert;
  options.implicit_tls = true;
  VsFtpServer server(options);
  const std::string bytes = Pattern(1024 * 1024 + 5);
  for (DataMode mode : {DataMode::kActive, DataMode::kPassive}) {
    SCOPED_TRACE(mode == DataMode::kActive ? "active" : "passive");
    Options o = TlsOptionsFor(cert, false, mode);
    o.tls.mode = TlsMode::kImplicit;
    std::string name = mode == DataMode::kActive ? "a.bin" : "p.bin";
    ASSERT_EQ(Upload(o, server.account(), name, bytes), 0u) << LastResponse();
    EXPECT_TRUE(ReadFileBytes(server.account().root / name) == bytes);
  }
  // An explicit client waits for a greeting that only comes after a
  // handshake: it says nothing, and its wait ends at the deadline.
  Options o = TlsOptionsFor(cert, false, DataMode::kActive);
  o.io_timeout = std::chrono::milliseconds(500);
  EXPECT_EQ(Upload(o, server.account(), "x.bin", bytes), kTimeout);
  EXPECT_FALSE(SentInClear(server.Commands(), "AUTH"));
}

TEST(InetTls, PyftpdlibUploadsUnderTls) {
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  PyFtpOptions options;
  options.tls = cert;
  PyFtpServer server(options);
  const std::string bytes = Pattern(1024 * 1024 + 3);
  for (DataMode mode : {DataMode::kActive, DataMode::kPassive}) {
    SCOPED_TRACE(mode == DataMode::kActive ? "active" : "passive");
    std::string name = mode == DataMode::kActive ? "a.bin" : "p.bin";
    ASSERT_EQ(Upload(TlsOptionsFor(cert, false, mode), server.account(), name, bytes), 0u)
        << LastResponse();
    EXPECT_TRUE(ReadFileBytes(server.account().root / name) == bytes);
  }
}

// Uploads `logins` times with one capability memo, as the logins of one
// upload do; for each, whether its control connection's handshake resumed
// an earlier session (the transcript says so) and the upload's code.
struct Login {
  bool resumed = false;
  std::uint32_t code = 0;
  friend bool operator==(const Login&, const Login&) = default;
  friend void PrintTo(const Login& l, std::ostream* os) {
    *os << (l.resumed ? "resumed" : "full") << "/" << l.code;
  }
};

std::vector<Login> SharedMemoLogins(Options o, const FtpAccount& account, int logins,
                                    const std::string& bytes = Pattern(64 * 1024 + 1)) {
  Lines lines;
  o.capabilities = NewCapabilityMemo();
  o.transcript = [&lines](std::string_view line) { lines.emplace_back(line); };
  static int n = 0;
  std::vector<Login> result;
  for (int i = 0; i < logins; ++i) {
    lines.clear();
    Login login;
    const std::string name = "login" + std::to_string(++n) + ".bin";
    login.code = Upload(o, account, name, bytes);
    login.resumed = std::count(lines.begin(), lines.end(), "* TLS session resumed") == 1;
    if (login.code == 0) EXPECT_TRUE(ReadFileBytes(account.root / name) == bytes) << name;
    result.push_back(login);
  }
  return result;
}

// The later logins of an upload resume the first one's session, and their
// data connections resume theirs (which vsftpd and proftpd insist on); a
// server that takes no other connection's session gets full handshakes.
TEST(InetTls, LaterLoginsResumeTheFirstOnesSession) {
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  const std::vector<Login> resumed = {{false, 0}, {true, 0}, {true, 0}};
  const std::vector<Login> full = {{false, 0}, {false, 0}, {false, 0}};
  struct Row {
    std::string name;
    FtpAccount account;
    std::vector<Login> logins;
  };
  std::vector<Row> rows;
  std::unique_ptr<VsFtpServer> vsftpd;
  if (VsFtpServer::Unavailable().empty()) {
    vsftpd = std::make_unique<VsFtpServer>(VsFtpOptions{cert});
    rows.push_back({"vsftpd", vsftpd->account(), resumed});
  }
  std::unique_ptr<ProFtpServer> proftpd;
  if (ProFtpServer::Unavailable().empty()) {
    proftpd = std::make_unique<ProFtpServer>(ProFtpOptions{cert});
    rows.push_back({"proftpd", proftpd->account(), resumed});
  }
  PyFtpOptions py;
  py.tls = cert;
  PyFtpServer pyftpd(py);
  rows.push_back({"pyftpdlib", pyftpd.account(), resumed});
  py.tls_1_2 = true;
  PyFtpServer pyftpd12(py);
  rows.push_back({"pyftpdlib, TLS 1.2", pyftpd12.account(), resumed});
  py.tls_1_2 = false;
  py.tls_no_resumption = true;
  PyFtpServer refusing(py);
  rows.push_back({"pyftpdlib, no resumption", refusing.account(), full});
  if (!vsftpd || !proftpd) std::fprintf(stderr, "vsftpd or proftpd unavailable: not tried\n");

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (DataMode mode : {DataMode::kPassive, DataMode::kActive}) {
      SCOPED_TRACE(mode == DataMode::kActive ? "active" : "passive");
      for (bool by_pin : {false, true}) {
        SCOPED_TRACE(by_pin ? "pin" : "CA file");
        EXPECT_EQ(SharedMemoLogins(TlsOptionsFor(cert, by_pin, mode), row.account, 3), row.logins);
      }
    }
  }
  // Without a memo every login is on its own.
  Options alone = TlsOptionsFor(cert, false, DataMode::kPassive);
  Lines lines;
  alone.transcript = [&lines](std::string_view line) { lines.emplace_back(line); };
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(Upload(alone, pyftpd.account(), "alone" + std::to_string(i), "x"), 0u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "* TLS session resumed"), 0);
}

// The pin is checked on a resumed connection too, against the certificate
// that the session holds: a server whose certificate the pin does not name
// hears no user name, whatever an earlier login left to resume.
TEST(InetTls, AResumedSessionIsCheckedAgainstThePin) {
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  std::filesystem::create_directory(dir.path() / "other");
  TestCertificate other = MakeTestCertificate(dir.path() / "other");
  PyFtpOptions py;
  py.tls = cert;
  PyFtpServer server(py);
  Options o = TlsOptionsFor(cert, true, DataMode::kPassive);
  Lines lines;
  o.capabilities = NewCapabilityMemo();
  o.transcript = [&lines](std::string_view line) { lines.emplace_back(line); };
  ASSERT_EQ(Upload(o, server.account(), "first.bin", "x"), 0u) << LastResponse();
  lines.clear();
  o.tls.pin_sha256 = other.sha256;
  EXPECT_EQ(Upload(o, server.account(), "second.bin", "x"), kCertInvalid);
  EXPECT_EQ(LastFailure().phase, Phase::kTls);
  EXPECT_FALSE(std::filesystem::exists(server.account().root / "second.bin"));
  // It did resume, so the check that failed was the resumed session's.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "* TLS session resumed"), 1)
      << ::testing::PrintToString(lines);
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("> USER"); }));
}

// Our side of the writes allocates nothing; OpenSSL 3.0 makes a few small
// blocks per record and frees them at once, so what it holds stays the same.
TEST(InetTls, WritesAllocateNothingThatStays) {
  // Only before OpenSSL's first allocation in this process (ctest runs each
  // test in a process of its own).
  if (CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) != 1)
    GTEST_SKIP() << "OpenSSL allocated before this test: run it on its own";
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  PyFtpOptions options;
  options.tls = cert;
  PyFtpServer server(options);
  Handle net = InternetOpen("ovixftp", TlsOptionsFor(cert, false, DataMode::kActive));
  const FtpAccount& a = server.account();
  Handle conn = InternetConnect(net, a.host, a.port, a.user, a.password);
  ASSERT_NE(conn, kNoHandle) << GetLastError();
  Handle file = FtpOpenFile(conn, "quiet.bin", TransferType::kBinary);
  ASSERT_NE(file, kNoHandle) << GetLastError();
  const std::string chunk = Pattern(1000);
  std::uint32_t written = 0;
  // The first writes set up OpenSSL's record buffers, once per connection.
  ASSERT_TRUE(WriteAll(file, Pattern(200'000)));
  long news = ovix::testing::Allocations();
  long blocks = openssl_blocks;
  bool ok = true;
  for (int i = 0; i < 3000 && ok; ++i) ok = InternetWriteFile(file, chunk.data(), 1000, &written);
  EXPECT_EQ(ovix::testing::Allocations() - news, 0);
  EXPECT_EQ(openssl_blocks - blocks, 0);
  ASSERT_TRUE(ok) << GetLastError();
  EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError() << " " << LastResponse();
  EXPECT_EQ(std::filesystem::file_size(a.root / "quiet.bin"), 3'200'000u);
  InternetCloseHandle(net);
}

// The upload to a server that went away fails, at a write or at the close,
// and the process lives on (this test does not set SIGPIPE aside).
TEST(InetTls, AServerThatDiesInTheMiddleFailsTheUpload) {
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  PyFtpOptions options;
  options.tls = cert;
  auto server = std::make_unique<PyFtpServer>(options);
  FtpAccount a = server->account();
  Handle net = InternetOpen("ovixftp", TlsOptionsFor(cert, false, DataMode::kPassive));
  Handle conn = InternetConnect(net, a.host, a.port, a.user, a.password);
  ASSERT_NE(conn, kNoHandle) << GetLastError();
  Handle file = FtpOpenFile(conn, "gone.bin", TransferType::kBinary);
  ASSERT_NE(file, kNoHandle) << GetLastError();
  ASSERT_TRUE(WriteAll(file, Pattern(1024 * 1024)));
  server.reset();
  const std::string chunk = Pattern(64 * 1024);
  bool ok = true;
  for (int i = 0; i < 1024 && ok; ++i) {
    std::uint32_t written = 0;
    ok = InternetWriteFile(file, chunk.data(), static_cast<std::uint32_t>(chunk.size()), &written);
  }
  EXPECT_FALSE(ok && InternetCloseHandle(file));
  EXPECT_NE(GetLastError(), 0u);
  InternetCloseHandle(net);
}

// The pin is all of the certificate's digest: one byte off, at either end,
// is another certificate.
TEST(InetTls, APinOffByOneByteIsRefused) {
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  PyFtpOptions options;
  options.tls = cert;
  PyFtpServer server(options);
  auto flipped = [&](std::size_t at) {
    std::string pin = cert.sha256;
    pin[at] = pin[at] == '0' ? '1' : '0';
    return pin;
  };
  struct Row {
    const char* name;
    std::string pin;
    std::uint32_t code;
  };
  const Row rows[] = {
      {"the right pin", cert.sha256, 0},
      {"the last byte off", flipped(cert.sha256.size() - 1), kCertInvalid},
      {"the first byte off", flipped(0), kCertInvalid},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Options o = TlsOptionsFor(cert, true, DataMode::kPassive);
    o.tls.pin_sha256 = row.pin;
    const std::string name = "pin" + std::to_string(++n) + ".bin";
    EXPECT_EQ(Upload(o, server.account(), name, "pinned"), row.code) << LastResponse();
    EXPECT_EQ(std::filesystem::exists(server.account().root / name), row.code == 0);
    if (row.code != 0) EXPECT_EQ(LastFailure().phase, Phase::kTls);
  }
}

TEST(InetTls, AServerWithoutAuthTlsHearsNoLogin) {
  struct Row {
    const char* name;
    FaultScript script;
  };
  const Row rows[] = {
      {"500", FaultScript().Send("220 Hi").Expect("AUTH", "500 What?")},
      {"502", FaultScript().Send("220 Hi").Expect("AUTH", "502 Not here")},
      {"534", FaultScript().Send("220 Hi").Expect("AUTH", "534 Policy")},
      // A 2xx that is not 234 promises no handshake.
      {"200", FaultScript().Send("220 Hi").Expect("AUTH", "200 Sure")},
      {"431", FaultScript().Send("220 Hi").Expect("AUTH", "431 Later")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    Options o = ShortOptions();
    o.tls.mode = TlsMode::kRequired;
    Lines transcript;
    o.transcript = [&](std::string_view line) { transcript.emplace_back(line); };
    Handle net = InternetOpen("ovixftp", o);
    EXPECT_EQ(InternetConnect(net, server.host(), server.port(), "u", "secret"), kNoHandle);
    EXPECT_EQ(GetLastError(), kTlsNotOffered);
    EXPECT_EQ(LastFailure().phase, Phase::kTls);
    InternetCloseHandle(net);
    EXPECT_EQ(server.Commands(), Lines{"AUTH TLS"});
    EXPECT_FALSE(SentInClear(transcript, "> USER"));
  }

  // A real server that has no TLS at all.
  PyFtpServer plain;
  Options o = ShortOptions();
  o.tls.mode = TlsMode::kRequired;
  o.tls.pin_sha256 = std::string(64, '0');
  EXPECT_EQ(Upload(o, plain.account(), "x.bin", "x"), kTlsNotOffered);
}

TEST(InetTls, AHandshakeThatGoesWrongEndsTheConnectBeforeTheLogin) {
  struct Row {
    const char* name;
    FaultScript script;
    std::uint32_t code;
  };
  const Row rows[] = {
      {"closed after 234", FaultScript().Send("220 Hi").Expect("AUTH", "234 Go").Close(), kTlsFailed},
      {"plain text after 234",
       FaultScript().Send("220 Hi").Expect("AUTH", "234 Go").Pause(std::chrono::milliseconds(100))
           .Send("331 Password?"),
       kTlsFailed},
      // Sent with the 234: a reply slipped in ahead of the protected ones.
      {"plain text with the 234", FaultScript().Send("220 Hi").Expect("AUTH").Raw("234 Go\r\n230 In\r\n"),
       static_cast<std::uint32_t>(EPROTO)},
      {"silence after 234", FaultScript().Send("220 Hi").Expect("AUTH", "234 Go").Silence(), kTimeout},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    Options o = ShortOptions();
    o.connect_timeout = std::chrono::milliseconds(800);
    o.tls.mode = TlsMode::kRequired;
    Handle net = InternetOpen("ovixftp", o);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InternetConnect(net, server.host(), server.port(), "u", "secret"), kNoHandle);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(GetLastError(), row.code);
    EXPECT_EQ(LastFailure().phase, Phase::kTls);
    InternetCloseHandle(net);
    // The server that reads on sees the ClientHello as a line or two.
    Lines commands = server.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "AUTH TLS");
    EXPECT_FALSE(SentInClear(commands, "USER"));
  }
}

// A scripted explicit-FTPS server for the faults of a TLS server that real
// servers do not make on demand. One control connection, served in a thread
// of its own: 220, AUTH TLS -> 234 and the handshake, then every command
// over TLS, answered by the plan's reply for its verb or a default. Every
// wait ends within 10 s.
class TlsFaultServer {
 public:
  enum class Record { kNone, kSessionTicket, kKeyUpdate };
  struct Plan {
    std::map<std::string, std::string> replies;  // by verb, before the defaults
    // The STOR's data connection: a handshake, or plain text and its close.
    bool data_handshake = true;
    // A record that carries no reply bytes, on the control connection while
    // the STOR's data comes in.
    Record record = Record::kNone;
  };

  TlsFaultServer(const TestCertificate& cert, Plan plan) : plan_(std::move(plan)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, cert.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, cert.key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("the TLS fault server has no certificate");
    listener_ = Listen(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsFaultServer() {
    Join();
    SSL_CTX_free(ctx_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // These wait until the connection is over.
  Lines Commands() {
    Join();
    return commands_;
  }
  std::uint64_t Received() {
    Join();
    return received_;
  }
  // What came unencrypted once the control connection's TLS had ended.
  std::string ClearAfterTls() {
    Join();
    return clear_after_;
  }

 private:
  static constexpr int kWaitMs = 10'000;

  static int Listen(std::uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("the TLS fault server cannot listen");
    *port = ntohs(a.sin_port);
    return fd;
  }

  // The next connection, with its reads and writes bounded; -1 after the wait.
  static int Accept(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) != 1) return -1;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    timeval wait{kWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    // Each record at once: behind an unacknowledged reply, Nagle would hold
    // a small one back until the client's delayed acknowledgement.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }

  static void SendClear(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }

  static void SendTls(SSL* ssl, const std::string& line) {
    const std::string text = line + "\r\n";
    if (SSL_write(ssl, text.data(), static_cast<int>(text.size())) <= 0) ERR_clear_error();
  }

  // One command line over TLS, without its line end; nothing at the end of
  // the connection ("[not TLS]" first when what came was no TLS record).
  std::optional<std::string> ReadTls(SSL* ssl) {
    std::string line;
    for (char c; line.size() < 4096;) {
      int n = SSL_read(ssl, &c, 1);
      if (n <= 0) {
        const int error = SSL_get_error(ssl, n);
        // OpenSSL 3 calls a close without close_notify an error too.
        if (error == SSL_ERROR_SSL &&
            ERR_GET_REASON(ERR_peek_error()) != SSL_R_UNEXPECTED_EOF_WHILE_READING)
          commands_.push_back("[not TLS]");
        tls_closed_ = error == SSL_ERROR_ZERO_RETURN;
        ERR_clear_error();
        return std::nullopt;
      }
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }

  std::string ReadClearLine(int fd) {
    std::string line;
    for (char c; line.size() < 4096 && ::recv(fd, &c, 1, 0) == 1 && c != '\n';)
      if (c != '\r') line += c;
    return line;
  }

  void Serve() {
    // OpenSSL writes with write(): a client that has gone must not end the
    // test's process. SIGPIPE is directed at the writing thread, this one.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    int control = Accept(listener_);
    if (control < 0) return;
    SendClear(control, "220 Hi\r\n");
    if (ReadClearLine(control).rfind("AUTH TLS", 0) != 0) {
      ::close(control);
      return;
    }
    SendClear(control, "234 Go\r\n");
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, control);
    if (SSL_accept(ssl) == 1) Converse(ssl);
    ERR_clear_error();
    // Whatever follows the end of TLS on this connection came in clear.
    char buffer[512];
    for (ssize_t n; (n = ::recv(control, buffer, sizeof buffer, 0)) > 0;)
      clear_after_.append(buffer, static_cast<std::size_t>(n));
    SSL_free(ssl);
    ::close(control);
  }

  void Converse(SSL* control) {
    int data_listener = -1;
    while (auto line = ReadTls(control)) {
      commands_.push_back(*line);
      const std::string verb = line->substr(0, line->find(' '));
      if (auto planned = plan_.replies.find(verb); planned != plan_.replies.end()) {
        SendTls(control, planned->second);
      } else if (verb == "USER") {
        SendTls(control, "331 Password?");
      } else if (verb == "PASS") {
        SendTls(control, "230 In");
      } else if (verb == "PBSZ" || verb == "PROT" || verb == "TYPE") {
        SendTls(control, "200 Ok");
      } else if (verb == "EPSV") {
        std::uint16_t port = 0;
        data_listener = Listen(&port);
        // A small window: the client's writes wait for room, watching the
        // control connection, long before the data ends.
        const int window = 64 * 1024;
        ::setsockopt(data_listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        SendTls(control, "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
      } else if (verb == "STOR" && data_listener >= 0) {
        SendTls(control, "150 Ok");
        Store(control, data_listener);
        ::close(data_listener);
        data_listener = -1;
      } else if (verb == "SIZE") {
        SendTls(control, "213 " + std::to_string(received_));
      } else if (verb == "QUIT") {
        SendTls(control, "221 Bye");
        break;
      } else {
        SendTls(control, "502 Not here");
      }
    }
    if (data_listener >= 0) ::close(data_listener);
    if (tls_closed_) (void)SSL_shutdown(control);
  }

  void Store(SSL* control, int data_listener) {
    int data = Accept(data_listener);
    if (data < 0) return;
    if (!plan_.data_handshake) {
      SendClear(data, "no handshake here\r\n");
      ::close(data);
      return;
    }
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, data);
    bool whole = false;
    if (SSL_accept(ssl) == 1) {
      // Before the data is read: the client is still writing when the
      // record comes.
      if (plan_.record != Record::kNone) {
        const int asked = plan_.record == Record::kSessionTicket
                              ? SSL_new_session_ticket(control)
                              : SSL_key_update(control, SSL_KEY_UPDATE_NOT_REQUESTED);
        if (asked != 1 || SSL_do_handshake(control) != 1) ADD_FAILURE() << "no record sent";
      }
      char buffer[64 * 1024];
      for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
        received_ += static_cast<std::uint64_t>(n);
      whole = SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN || SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN;
      if (whole) (void)SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(data);
    SendTls(control, whole ? "226 Done" : "426 Cut off");
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

  Plan plan_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  bool tls_closed_ = false;
  Lines commands_;
  std::uint64_t received_ = 0;
  std::string clear_after_;
};

Options PinnedPassive(const TestCertificate& cert) {
  Options o = TlsOptionsFor(cert, true, DataMode::kPassive);
  o.io_timeout = std::chrono::milliseconds(5'000);
  return o;
}

// After a good handshake and login, a server that will not protect the data
// connections (PBSZ or PROT P refused) is not used: the connect fails, and
// nothing more is said to it, in clear or not.
TEST(InetTls, ARefusedPbszOrProtFailsTheConnect) {
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  struct Row {
    const char* name;
    std::map<std::string, std::string> replies;
    Lines commands;
  };
  const Row rows[] = {
      // PBSZ, PROT P and FEAT go out together after the login.
      {"PBSZ refused", {{"PBSZ", "503 Not now"}}, {"USER u", "PASS secret", "PBSZ 0", "PROT P", "FEAT"}},
      {"PROT P refused", {{"PROT", "536 Clear only"}}, {"USER u", "PASS secret", "PBSZ 0", "PROT P", "FEAT"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TlsFaultServer server(cert, {.replies = row.replies});
    Handle net = InternetOpen("ovixftp", PinnedPassive(cert));
    EXPECT_EQ(InternetConnect(net, "127.0.0.1", server.port(), "u", "secret"), kNoHandle);
    EXPECT_EQ(GetLastError(), kTlsNotOffered);
    EXPECT_EQ(LastFailure().phase, Phase::kTls);
    InternetCloseHandle(net);
    EXPECT_EQ(server.Commands(), row.commands);
    EXPECT_EQ(server.ClearAfterTls(), "");
  }
}

// Records that carry no reply (a session ticket, a key update) come on the
// control connection while the upload watches it for the server's word: the
// upload neither waits for a reply nor takes them for a broken connection.
TEST(InetTls, ARecordWithoutReplyBytesDuringTheUploadChangesNothing) {
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  const std::string bytes = Pattern(16 * 1024 * 1024 + 11);
  struct Row {
    const char* name;
    TlsFaultServer::Record record;
  };
  const Row rows[] = {
      {"a session ticket", TlsFaultServer::Record::kSessionTicket},
      {"a key update", TlsFaultServer::Record::kKeyUpdate},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TlsFaultServer server(cert, {.record = row.record});
    Handle net = InternetOpen("ovixftp", PinnedPassive(cert));
    Handle conn = InternetConnect(net, "127.0.0.1", server.port(), "u", "secret");
    ASSERT_NE(conn, kNoHandle) << GetLastError();
    Handle file = FtpOpenFile(conn, "quiet.bin", TransferType::kBinary);
    ASSERT_NE(file, kNoHandle) << GetLastError() << " " << LastResponse();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(WriteAll(file, bytes, 64 * 1024)) << GetLastError();
    EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError() << " " << LastResponse();
    // Held until a deadline, it would still end; it must not wait at all.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4'000));
    InternetCloseHandle(net);
    EXPECT_EQ(server.Received(), bytes.size());
  }
}

// A data connection whose handshake fails leaves the control connection out
// of step (the server's reply to STOR is still to come): it is closed, and
// the next command fails without reaching the server.
TEST(InetTls, AFailedDataHandshakeClosesTheControlConnection) {
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  TlsFaultServer server(cert, {.data_handshake = false});
  Handle net = InternetOpen("ovixftp", PinnedPassive(cert));
  Handle conn = InternetConnect(net, "127.0.0.1", server.port(), "u", "secret");
  ASSERT_NE(conn, kNoHandle) << GetLastError();
  EXPECT_EQ(FtpOpenFile(conn, "x.bin", TransferType::kBinary), kNoHandle);
  EXPECT_EQ(LastFailure().phase, Phase::kTls);
  EXPECT_FALSE(FtpSetCurrentDirectory(conn, "after"));
  EXPECT_NE(GetLastError(), 0u);
  InternetCloseHandle(net);
  const Lines commands = server.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "STOR x.bin") << ::testing::PrintToString(commands);
}

// Inside a network namespace of its own (a user namespace too when not
// root): which of the listeners on 127.0.0.1 ports 21 and 990 a connect with
// port 0 reaches in each TLS mode. 0: as expected, 77: no namespace here,
// else a failure, said on stderr.
int DefaultPortsInANamespace() {
  alarm(20);  // bounds the parent's wait, whatever happens here
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(uid == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET) != 0) return 77;
  if (uid != 0) {
    auto write_file = [](const char* path, const std::string& text) {
      int fd = ::open(path, O_WRONLY | O_CLOEXEC);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return 77;
  }
  // The namespace's loopback starts down.
  int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  if (probe < 0 || ::ioctl(probe, SIOCGIFFLAGS, &lo) != 0) return 77;
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
  if (::ioctl(probe, SIOCSIFFLAGS, &lo) != 0) return 77;
  ::close(probe);

  auto listen_on = [](std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
      return -1;
    return fd;
  };
  const int ftp = listen_on(21), ftps = listen_on(990);
  if (ftp < 0 || ftps < 0) return 77;
  struct Row {
    const char* name;
    TlsMode mode;
    int reached;
  };
  const Row rows[] = {{"implicit TLS", TlsMode::kImplicit, ftps},
                      {"explicit TLS", TlsMode::kRequired, ftp},
                      {"no TLS", TlsMode::kOff, ftp}};
  int failures = 0;
  for (const Row& row : rows) {
    // Nobody answers: the connect ends at its short deadline, and the
    // listener that holds the connection is the port that was chosen.
    Options o = ShortOptions(std::chrono::milliseconds(300));
    o.connect_timeout = std::chrono::milliseconds(300);
    o.tls.mode = row.mode;
    o.tls.pin_sha256 = std::string(64, '0');
    Handle net = InternetOpen("ovixftp", o);
    (void)InternetConnect(net, "127.0.0.1", 0, "u", "p");
    InternetCloseHandle(net);
    for (int fd : {ftp, ftps}) {
      pollfd p{fd, POLLIN, 0};
      const bool pending = ::poll(&p, 1, 0) == 1;
      if (pending != (fd == row.reached)) {
        std::fprintf(stderr, "%s: port %s %s\n", row.name, fd == ftps ? "990" : "21",
                     pending ? "reached" : "not reached");
        ++failures;
      }
      if (pending) ::close(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
  }
  return failures == 0 ? 0 : 1;
}

// Port 0 is the mode's own port: 990 for implicit FTPS, 21 otherwise. Seen
// in a network namespace of the test's own, where 990 and 21 are free and
// may be bound.
TEST(InetTls, PortZeroIs990UnderImplicitTlsAnd21Else) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(DefaultPortsInANamespace());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);  // the child's alarm bounds it
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(InetTls, TheTranscriptShowsTheConversationWithThePasswordMasked) {
  FaultServer server(FaultScript()
                         .Send("220 Hi")
                         .Expect("USER", "331 Password?")
                         .Expect("PASS", "230-Welcome\r\n230 In")
                         .Expect("FEAT", "211 None")
                         .Expect("CWD", "550 No such directory"));
  Lines transcript;
  Options o = ShortOptions();
  o.transcript = [&](std::string_view line) { transcript.emplace_back(line); };
  Handle net = InternetOpen("ovixftp", o);
  Handle conn = InternetConnect(net, server.host(), server.port(), "u", "secret-word");
  ASSERT_NE(conn, kNoHandle);
  EXPECT_FALSE(FtpSetCurrentDirectory(conn, "d"));
  InternetCloseHandle(net);
  // The FEAT goes out with the PASS; the 221 to QUIT is not waited for, and
  // shows only when it came in time.
  if (!transcript.empty() && transcript.back() == "< 221 Goodbye.") transcript.pop_back();
  EXPECT_EQ(transcript, (Lines{"< 220 Hi", "> USER u", "< 331 Password?", "> PASS ****",
                               "> FEAT", "< 230-Welcome", "< 230 In", "< 211 None", "> CWD d",
                               "< 550 No such directory", "> QUIT"}))
      << ::testing::PrintToString(transcript);
  for (const std::string& line : transcript) EXPECT_EQ(line.find("secret-word"), std::string::npos);
}

TEST(InetTls, LastFailureTellsTheConnectFailuresApart) {
  TempDir dir("ovix-tls");
  TestCertificate cert = MakeTestCertificate(dir.path());
  PyFtpOptions tls_options;
  tls_options.tls = cert;
  PyFtpServer plain;
  PyFtpServer tls(tls_options);
  std::uint16_t closed = ovix::testing::FreePort();

  struct Row {
    const char* name;
    std::string host;
    std::uint16_t port;
    std::string password;
    bool tls;
    Phase phase;
    std::uint32_t code;
    int reply_code;
    int system_error;
  };
  const Row rows[] = {
      {"wrong password", "127.0.0.1", plain.account().port, "not-the-password", false,
       Phase::kLogin, kLoginRefused, 530, 0},
      {"closed port", "127.0.0.1", closed, plain.account().password, false, Phase::kConnect,
       kCannotConnect, 0, ECONNREFUSED},
      {"unknown host", "no-such-host.invalid", 21, plain.account().password, false,
       Phase::kResolve, kNameNotResolved, 0, 0},
      {"untrusted certificate", "127.0.0.1", tls.account().port, tls.account().password, true,
       Phase::kTls, kInvalidCa, 234, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Options o = ShortOptions();
    if (row.tls) o.tls.mode = TlsMode::kRequired;  // the system's store
    Handle net = InternetOpen("ovixftp", o);
    EXPECT_EQ(InternetConnect(net, row.host, row.port, "ovix", row.password), kNoHandle);
    FailureDetail d = LastFailure();
    InternetCloseHandle(net);
    EXPECT_EQ(d.phase, row.phase);
    EXPECT_EQ(d.code, row.code);
    EXPECT_EQ(d.code, GetLastError());
    EXPECT_EQ(d.reply_code, row.reply_code) << d.reply_text;
    EXPECT_EQ(d.system_error, row.system_error);
    EXPECT_EQ(d.reply_text.find(row.password), std::string::npos);
    if (row.reply_code) {
      EXPECT_EQ(d.reply_text.substr(0, 3), std::to_string(row.reply_code));
    }
  }
}

}  // namespace
}  // namespace ovix::inet
