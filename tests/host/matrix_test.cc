// ovixupload upload end to end against every real FTP server the suite
// starts, in active and passive mode, in clear and under TLS where the
// server speaks it: the copy arrives byte for byte, the reported time is the
// server's, and a second upload of the name is refused. One cell per test,
// so that ctest runs them side by side.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/ftp_servers.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

enum class Server { kPyftpdlib, kVsftpd, kProftpd, kPureFtpd, kInetutils, kFtpSrv, kTwisted };
enum class Security { kPlain, kTls, kImplicitTls };


struct Cell {
  Server server;
  bool passive;
  Security security;
};

const char* ServerName(Server server) {
  switch (server) {
    case Server::kPyftpdlib: return "pyftpdlib";
    case Server::kVsftpd: return "vsftpd";
    case Server::kProftpd: return "proftpd";
    case Server::kPureFtpd: return "pure_ftpd";
    case Server::kInetutils: return "inetutils_ftpd";
    case Server::kFtpSrv: return "ftp_srv";
    case Server::kTwisted: return "twisted";
  }
  return "?";
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  const Cell& c = info.param;
  static const char* const kSecurity[] = {"plain", "tls", "implicit_tls"};
  return std::string(ServerName(c.server)) + (c.passive ? "_passive_" : "_active_") +
         kSecurity[static_cast<int>(c.security)];
}

std::vector<Cell> Cells() {
  struct Peer {
    Server server;
    bool tls;
  };
  const Peer peers[] = {{Server::kPyftpdlib, true}, {Server::kVsftpd, true},
                        {Server::kProftpd, true},   {Server::kPureFtpd, true},
                        {Server::kInetutils, false}, {Server::kFtpSrv, true},
                        {Server::kTwisted, false}};
  std::vector<Cell> cells;
  for (const Peer& peer : peers) {
    for (bool passive : {false, true}) {
      cells.push_back({peer.server, passive, Security::kPlain});
      if (peer.tls) cells.push_back({peer.server, passive, Security::kTls});
      if (peer.server == Server::kVsftpd) cells.push_back({peer.server, passive, Security::kImplicitTls});
    }
  }
  return cells;
}

// A name that the server stores as it is: Chinese and a space where it can;
// inetutils-ftpd's listing splits a path at a space, and twisted stores a
// name that is not ASCII double-encoded.
std::string FileNameFor(Server server) {
  switch (server) {
    case Server::kInetutils: return "会议录像.mp4";
    case Server::kTwisted: return "meeting clip.mp4";
    default: return "会议 录像.mp4";
  }
}

// Why the server cannot run here; empty when it can.
std::string Unavailable(Server server) {
  switch (server) {
    case Server::kPyftpdlib: return {};
    case Server::kVsftpd: return VsFtpServer::Unavailable();
    case Server::kProftpd: return ProFtpServer::Unavailable();
    case Server::kPureFtpd: return PureFtpServer::Unavailable();
    case Server::kInetutils: return InetutilsFtpServer::Unavailable();
    case Server::kFtpSrv: return FtpSrvServer::Unavailable();
    case Server::kTwisted: return TwistedFtpServer::Unavailable();
  }
  return "unknown server";
}

// The running server, kept alive by `holder`.
template <class S, class... Args>
FtpAccount Start(std::shared_ptr<void>& holder, Args&&... args) {
  auto server = std::make_shared<S>(std::forward<Args>(args)...);
  holder = server;
  return server->account();
}

FtpAccount Start(const Cell& cell, const std::optional<TestCertificate>& tls,
                 std::shared_ptr<void>& holder) {
  switch (cell.server) {
    case Server::kPyftpdlib: {
      PyFtpOptions o;
      o.tls = tls;
      return Start<PyFtpServer>(holder, o);
    }
    case Server::kVsftpd: {
      VsFtpOptions o;
      o.tls = tls;
      o.implicit_tls = cell.security == Security::kImplicitTls;
      return Start<VsFtpServer>(holder, o);
    }
    case Server::kProftpd: return Start<ProFtpServer>(holder, ProFtpOptions{tls});
    case Server::kPureFtpd: return Start<PureFtpServer>(holder, PureFtpOptions{tls});
    case Server::kInetutils: return Start<InetutilsFtpServer>(holder);
    case Server::kFtpSrv: return Start<FtpSrvServer>(holder, FtpSrvOptions{tls});
    case Server::kTwisted: return Start<TwistedFtpServer>(holder);
  }
  throw std::logic_error("unknown server");
}

// The file's modification time as the upload event writes it: UTC, to the
// second.
std::string MtimeText(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "(no file)";
  std::tm utc{};
  gmtime_r(&st.st_mtime, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// ovixupload upload in the UTC zone, so that the time it reports reads the
// same as the server's on any machine.
RunResult Upload(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/env", "TZ=UTC"};
  for (std::string& word : UploadArgv(args)) argv.push_back(std::move(word));
  Program program(argv);
  program.CloseInput();
  return program.Finish(60s);
}

// gtest shows the parameter in ctest's names: the cell's name, not its bytes.
void PrintTo(const Cell& cell, std::ostream* out) {
  *out << CellName(::testing::TestParamInfo<Cell>(cell, 0));
}

class UploadMatrix : public ::testing::TestWithParam<Cell> {};

// The copy byte for byte, the time that the server gives it, and a second
// upload of the name refused with the copy left as it was.
TEST_P(UploadMatrix, Upload) {
  const Cell& cell = GetParam();
  if (std::string why = Unavailable(cell.server); !why.empty())
    GTEST_SKIP() << ServerName(cell.server) << " cases skipped: " << why;

  TempDir local("ovix-matrix-local");
  TempDir again("ovix-matrix-again");
  std::optional<TestCertificate> certificate;
  if (cell.security != Security::kPlain) certificate = MakeTestCertificate(local.path());
  std::shared_ptr<void> server;
  const FtpAccount account = Start(cell, certificate, server);

  const std::string name = FileNameFor(cell.server);
  const fs::path file = local.path() / name;
  WriteSample(file, 70'000 + 7, 3);
  // The same name with other bytes, for the second upload.
  const fs::path second = again.path() / name;
  WriteSample(second, 5'000, 4);

  std::vector<std::string> flags{"--para", ParaFor(account, "media")};
  if (cell.passive) flags.push_back("--passive");
  if (certificate) {
    flags.push_back(cell.security == Security::kImplicitTls ? "--implicit-tls" : "--tls");
    flags.insert(flags.end(), {"--ca-file", certificate->cert.string()});
  }

  auto args = flags;
  args.insert(args.end(), {"--verbose", file.string()});
  const RunResult r = Upload(args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  if (certificate) {
    // Each login after the first resumes an earlier one's TLS session, save
    // on pure-ftpd and ftp-srv, which take no other connection's session:
    // their full handshakes change nothing else.
    const auto lines = Lines(r.err);
    const auto logins = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.starts_with("> USER "); });
    EXPECT_GE(logins, 2) << r.err;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "* TLS session resumed"),
              cell.server == Server::kPureFtpd || cell.server == Server::kFtpSrv ? 0 : logins - 1)
        << r.err;
  }
  const auto events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 1u) << r.out;
  const json& e = events[0];
  EXPECT_EQ(e["event"], "UploadSuccess") << r.out;
  EXPECT_EQ(e["FileName"], name);
  EXPECT_EQ(e["FileSize"], 70'000 + 7);
  EXPECT_EQ(e["CrcString"], Md5Of(file));

  const fs::path copy = account.root / "media" / name;
  ASSERT_TRUE(fs::exists(copy)) << r.err;
  EXPECT_EQ(Md5Of(copy), Md5Of(file));
  const std::string mtime = MtimeText(copy);
  EXPECT_EQ(e["ModifyTime"], mtime) << r.err;

  args = flags;
  args.push_back(second.string());
  const RunResult refused = Upload(args);
  EXPECT_EQ(refused.status, 7) << refused.out << refused.err;
  const auto errors = JsonLines(refused.out);
  ASSERT_EQ(errors.size(), 1u) << refused.out;
  EXPECT_EQ(errors[0]["event"], "UCError") << refused.out;
  EXPECT_EQ(errors[0]["Msg"], "服务器上已经存在同名的文件") << refused.out << refused.err;
  EXPECT_EQ(Md5Of(copy), Md5Of(file));
  EXPECT_EQ(MtimeText(copy), mtime);

  // The host's opt-ins on the same cell: under a hidden name until whole,
  // and the server's MD5 asked where it offers one.
  const std::string other = "whole " + name;
  const fs::path third = again.path() / other;
  WriteSample(third, 40'000 + 1, 5);
  args = flags;
  args.insert(args.end(), {"--temp-name", "--verify", third.string()});
  const RunResult opted = Upload(args);
  ASSERT_EQ(opted.status, 0) << opted.out << opted.err;
  const auto opted_events = JsonLines(opted.out);
  ASSERT_EQ(opted_events.size(), 1u) << opted.out;
  EXPECT_EQ(opted_events[0]["FileName"], other);
  EXPECT_EQ(opted_events[0]["Verified"], cell.server == Server::kProftpd) << opted.out;
  EXPECT_EQ(Md5Of(account.root / "media" / other), Md5Of(third));
  for (const auto& entry : fs::directory_iterator(account.root / "media"))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Cell, UploadMatrix, ::testing::ValuesIn(Cells()), CellName);

}  // namespace
}  // namespace ovix::testing
