// Explicit FTPS against real servers (vsftpd and pyftpdlib with TLS), the
// transcript, and what LastFailure says of each way a connect fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>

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
  EXPECT_EQ(transcript, (Lines{"< 220 Hi", "> USER u", "< 331 Password?", "> PASS ****",
                               "< 230-Welcome", "< 230 In", "> FEAT", "< 211 None", "> CWD d",
                               "< 550 No such directory", "> QUIT", "< 221 Goodbye."}))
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
