// Passive data connections (EPSV, then PASV), and the step from active to
// passive when a server will not open an active one: real servers first,
// the scripted server for replies that real servers do not give.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "transport/ftp_data.h"
#include "transport/inet.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/transport/inet_test_util.h"

namespace ovix::inet {
namespace {

using ovix::testing::FaultScript;
using ovix::testing::FaultServer;
using ovix::testing::FtpAccount;
using ovix::testing::PyFtpOptions;
using ovix::testing::PyFtpServer;
using ovix::testing::ReadFileBytes;
using ovix::testing::VsFtpServer;
using testing::Pattern;
using testing::ShortOptions;
using testing::WriteAll;
using Commands = std::vector<std::string>;

Options WithData(DataMode mode, std::chrono::milliseconds io = std::chrono::milliseconds(1'500)) {
  Options o = ShortOptions(io);
  o.data = mode;
  return o;
}

// Uploads `bytes` as `name` on a fresh connection of a fresh session; the
// code of the first step that failed, kOk when the server confirmed it.
std::uint32_t Upload(const FtpAccount& account, const Options& options, const std::string& name,
                     const std::string& bytes) {
  Handle net = InternetOpen("ovixftp", options);
  Handle conn = InternetConnect(net, account.host, account.port, account.user, account.password);
  std::uint32_t code = conn ? 0 : GetLastError();
  if (conn) {
    Handle file = FtpOpenFile(conn, name, TransferType::kBinary);
    if (!file) code = GetLastError();
    if (file && !WriteAll(file, bytes)) code = GetLastError();
    if (file && !InternetCloseHandle(file) && code == 0) code = GetLastError();
  }
  InternetCloseHandle(net);
  return code;
}

TEST(InetPassive, UploadsToRealServersArriveByteForByte) {
  struct Row {
    const char* name;
    bool vsftpd;
    DataMode mode;
  };
  const Row rows[] = {
      {"pyftpdlib, passive", false, DataMode::kPassive},
      {"vsftpd, passive", true, DataMode::kPassive},
      {"vsftpd, active", true, DataMode::kActive},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<PyFtpServer> py;
    std::unique_ptr<VsFtpServer> vs;
    if (row.vsftpd) {
      if (std::string why = VsFtpServer::Unavailable(); !why.empty()) {
        std::printf("skipped %s: %s\n", row.name, why.c_str());
        continue;
      }
      vs = std::make_unique<VsFtpServer>();
    } else {
      py = std::make_unique<PyFtpServer>();
    }
    const FtpAccount& account = vs ? vs->account() : py->account();
    for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{3 * 1024 * 1024 + 17}}) {
      SCOPED_TRACE(size);
      std::string name = "p" + std::to_string(size) + ".bin";
      std::string bytes = Pattern(size);
      ASSERT_EQ(Upload(account, WithData(row.mode, std::chrono::milliseconds(10'000)), name, bytes),
                0u)
          << LastResponse();
      EXPECT_TRUE(ReadFileBytes(account.root / name) == bytes);
    }
  }
}

TEST(InetPassive, AServerThatRefusesActiveConnectionsIsReachedPassively) {
  // The server answers 500 to PORT, as a server does in effect when the
  // client sits behind a masquerading router: in active mode the upload
  // steps over to passive, in passive mode it never asks for active.
  PyFtpOptions options;
  options.refuse_active = true;
  PyFtpServer server(options);
  for (DataMode mode : {DataMode::kActive, DataMode::kPassive}) {
    SCOPED_TRACE(mode == DataMode::kActive ? "active" : "passive");
    std::string name = mode == DataMode::kActive ? "a.bin" : "p.bin";
    std::string bytes = Pattern(70'000);
    ASSERT_EQ(Upload(server.account(), WithData(mode, std::chrono::milliseconds(10'000)), name,
                     bytes),
              0u)
        << LastResponse();
    EXPECT_TRUE(ReadFileBytes(server.account().root / name) == bytes);
  }
}

// A session on the scripted server that uploads 1000 bytes as f.bin, `count`
// times on one connection; the code of each try (0: confirmed).
std::vector<std::uint32_t> Uploads(FaultServer& server, const Options& options, int count = 1) {
  std::vector<std::uint32_t> codes;
  Handle net = InternetOpen("ovixftp", options);
  Handle conn = InternetConnect(net, server.host(), server.port(), "u", "secret");
  if (!conn) return {GetLastError()};
  for (int i = 0; i < count; ++i) {
    Handle file = FtpOpenFile(conn, "f.bin", TransferType::kBinary);
    if (!file) {
      codes.push_back(GetLastError());
      continue;
    }
    bool ok = WriteAll(file, Pattern(1000)) && InternetCloseHandle(file);
    codes.push_back(ok ? 0 : GetLastError());
  }
  InternetCloseHandle(net);
  return codes;
}

// The passive answer, the STOR and its data, up to the 226.
FaultScript Stored(FaultScript script) {
  return script.Expect("STOR", "150 Go").AcceptData().ReceiveData().Send("226 Done");
}

TEST(InetPassive, HowThePassiveConnectionIsFound) {
  const FaultScript login = FaultScript().Login().Expect("TYPE", "200 I");
  const Commands before = {"USER u", "PASS ****", "FEAT", "TYPE I"};
  auto then = [&](Commands more) {
    Commands c = before;
    c.insert(c.end(), more.begin(), more.end());
    return c;
  };
  const std::string epsv = "229 Entering Extended Passive Mode (|||{port}|)";
  struct Row {
    const char* name;
    FaultScript script;
    std::vector<std::uint32_t> codes;  // per upload on the one connection
    Commands commands;
  };
  const Row rows[] = {
      {"EPSV", Stored(FaultScript(login).Passive("EPSV", epsv)),
       {0}, then({"EPSV", "STOR f.bin", "[data 1000]", "QUIT"})},
      {"EPSV with another delimiter",
       Stored(FaultScript(login).Passive("EPSV", "229 Ok (!!!{port}!)")),
       {0}, then({"EPSV", "STOR f.bin", "[data 1000]", "QUIT"})},
      // Refused once, never asked again on the connection.
      {"EPSV unknown: PASV",
       Stored(Stored(FaultScript(login).Expect("EPSV", "500 What?")
                         .Passive("PASV", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})"))
                  .Expect("SIZE", "213 1000")
                  .Passive("PASV", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})")),
       {0, 0},
       then({"EPSV", "PASV", "STOR f.bin", "[data 1000]", "PASV", "STOR f.bin", "[data 1000]",
             "QUIT"})},
      {"EPSV not for this protocol: PASV",
       Stored(FaultScript(login).Expect("EPSV", "522 Use (1)")
                  .Passive("PASV", "227 Entering Passive Mode 127,0,0,1,{p1},{p2}")),
       {0}, then({"EPSV", "PASV", "STOR f.bin", "[data 1000]", "QUIT"})},
      // The address is not ours to follow: the port is taken at the control
      // connection's peer, so this ends quickly and well.
      {"PASV naming a foreign address",
       Stored(FaultScript(login).Expect("EPSV", "502 No")
                  .Passive("PASV", "227 Entering Passive Mode (10,255,255,1,{p1},{p2})")),
       {0}, then({"EPSV", "PASV", "STOR f.bin", "[data 1000]", "QUIT"})},
      {"EPSV refused otherwise", FaultScript(login).Expect("EPSV", "421 Too busy"),
       {kExtendedError}, then({"EPSV", "QUIT"})},
      {"malformed 229: no port", FaultScript(login).Expect("EPSV", "229 Entering (|||)"),
       {static_cast<std::uint32_t>(EPROTO)}, then({"EPSV"})},
      {"malformed 229: port too large", FaultScript(login).Expect("EPSV", "229 Ok (|||65536|)"),
       {static_cast<std::uint32_t>(EPROTO)}, then({"EPSV"})},
      {"malformed 229: no parenthesis", FaultScript(login).Expect("EPSV", "229 Ok |||2121|"),
       {static_cast<std::uint32_t>(EPROTO)}, then({"EPSV"})},
      {"malformed 227: five numbers",
       FaultScript(login).Expect("EPSV", "500 No").Expect("PASV", "227 Ok (127,0,0,1,8)"),
       {static_cast<std::uint32_t>(EPROTO)}, then({"EPSV", "PASV"})},
      {"malformed 227: a number above 255",
       FaultScript(login).Expect("EPSV", "500 No").Expect("PASV", "227 Ok (127,0,0,1,300,1)"),
       {static_cast<std::uint32_t>(EPROTO)}, then({"EPSV", "PASV"})},
      {"PASV refused", FaultScript(login).Expect("EPSV", "500 No").Expect("PASV", "502 No"),
       {kExtendedError}, then({"EPSV", "PASV", "QUIT"})},
      {"425 to STOR",
       FaultScript(login).Passive("EPSV", epsv).Expect("STOR", "425 Cannot open data connection"),
       {kExtendedError}, then({"EPSV", "STOR f.bin", "QUIT"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(FaultScript(row.script).Expect("SIZE", "213 1000"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Uploads(server, WithData(DataMode::kPassive), static_cast<int>(row.codes.size())),
              row.codes)
        << LastResponse();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    Commands t = server.Transcript();
    // The SIZE after each upload is not what this is about.
    std::erase(t, "SIZE f.bin");
    std::erase(t, "[error expected SIZE]");
    EXPECT_EQ(t, row.commands);
  }
}

TEST(InetPassive, TheTypeGoesOutWithThePassiveCommand) {
  // Neither answer decides whether the other command is sent, so both go
  // before either is answered; each failure stays its own command's, and a
  // port offered after a refused TYPE is never connected to.
  const std::string epsv = "229 Entering Extended Passive Mode (|||{port}|)";
  const Commands login = {"USER u", "PASS ****", "FEAT"};
  auto then = [&](Commands more) {
    Commands c = login;
    c.insert(c.end(), more.begin(), more.end());
    return c;
  };
  struct Row {
    const char* name;
    FaultScript script;
    std::uint32_t code;
    std::string command;  // of the failure
    int reply_code;
    Phase phase;
    Commands commands;
  };
  const Row rows[] = {
      // The server answers nothing until it has both: only a batch gets on.
      {"both sent before the first answer",
       Stored(FaultScript().Login().Expect("TYPE").Expect("EPSV").Send("200 I").Send("500 What?")
                  .Passive("PASV", "227 Entering Passive Mode (127,0,0,1,{p1},{p2})")),
       0, "", 0, Phase::kNone, then({"TYPE I", "EPSV", "PASV", "STOR f.bin", "[data 1000]", "QUIT"})},
      {"TYPE refused, a port offered all the same",
       FaultScript().Login().Expect("TYPE", "504 Not that type").Passive("EPSV", epsv),
       kExtendedError, "TYPE I", 504, Phase::kCommand, then({"TYPE I", "EPSV", "QUIT"})},
      // EPSV's refusal is not learned from an answer that did not count.
      {"TYPE refused, EPSV unknown",
       FaultScript().Login().Expect("TYPE", "504 Not that type").Expect("EPSV", "500 What?"),
       kExtendedError, "TYPE I", 504, Phase::kCommand, then({"TYPE I", "EPSV", "QUIT"})},
      // Not waited for: the EPSV may have been taken for what it asks.
      {"TYPE asking for more",
       FaultScript().Login().Expect("TYPE", "350 More?").Expect("EPSV"),
       static_cast<std::uint32_t>(EPROTO), "TYPE I", 350, Phase::kCommand, then({"TYPE I", "EPSV"})},
      {"TYPE taken, EPSV refused",
       FaultScript().Login().Expect("TYPE", "200 I").Expect("EPSV", "421 Too busy"),
       kExtendedError, "EPSV", 421, Phase::kDataConnection, then({"TYPE I", "EPSV", "QUIT"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(FaultScript(row.script).Expect("SIZE", "213 1000"));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint32_t> codes = Uploads(server, WithData(DataMode::kPassive));
    EXPECT_EQ(codes, std::vector<std::uint32_t>{row.code}) << LastResponse();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "no reply waited out";
    if (row.code != 0) {
      FailureDetail d = LastFailure();
      EXPECT_EQ(d.command, row.command);
      EXPECT_EQ(d.reply_code, row.reply_code);
      EXPECT_EQ(d.phase, row.phase);
    }
    Commands t = server.Transcript();
    std::erase(t, "SIZE f.bin");
    std::erase(t, "[error expected SIZE]");
    EXPECT_EQ(t, row.commands);
  }
}

TEST(InetPassive, ActiveStepsOverToPassiveOnlyWhereNothingWasStored) {
  const FaultScript login = FaultScript().Login().Expect("TYPE", "200 I");
  const std::string epsv = "229 Entering Extended Passive Mode (|||{port}|)";
  struct Row {
    const char* name;
    FaultScript script;
    std::vector<std::uint32_t> codes;
    Commands commands;  // after the login and TYPE I
  };
  const Row rows[] = {
      // Once refused, the connection asks for passive ones only.
      {"PORT refused",
       Stored(Stored(FaultScript(login).Expect("PORT", "500 Not here").Passive("EPSV", epsv))
                  .Expect("SIZE", "213 1000").Passive("EPSV", epsv)),
       {0, 0},
       {"PORT *", "EPSV", "STOR f.bin", "[data 1000]", "SIZE f.bin", "EPSV", "STOR f.bin",
        "[data 1000]", "QUIT"}},
      {"PORT refused as foreign, as behind a masquerade",
       Stored(FaultScript(login).Expect("PORT", "501 Rejected data connection to foreign address")
                  .Passive("EPSV", epsv)),
       {0}, {"PORT *", "EPSV", "STOR f.bin", "[data 1000]", "QUIT"}},
      // The server has taken up the STOR: it may have made the file, or
      // would give a second one another name. No second try.
      {"the server could not connect: 425",
       FaultScript(login).Expect("PORT", "200 Ok").Expect("STOR", "425 Cannot connect"),
       {kExtendedError}, {"PORT *", "STOR f.bin", "QUIT"}},
      {"PORT answered 421", FaultScript(login).Expect("PORT", "421 Closing"),
       {kExtendedError}, {"PORT *", "QUIT"}},
      {"STOR refused: 553", FaultScript(login).Expect("PORT", "200 Ok").Expect("STOR", "553 No such name"),
       {kExtendedError}, {"PORT *", "STOR f.bin", "QUIT"}},
      {"STOR: 150, then silence",
       FaultScript(login).Expect("PORT", "200 Ok").Expect("STOR", "150 Go"),
       {kTimeout}, {"PORT *", "STOR f.bin"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(FaultScript(row.script).Expect("SIZE", "213 1000"));
    EXPECT_EQ(Uploads(server, WithData(DataMode::kActive, std::chrono::milliseconds(500)),
                      static_cast<int>(row.codes.size())),
              row.codes)
        << LastResponse();
    Commands t = server.Transcript();
    Commands expected = {"USER u", "PASS ****", "FEAT", "TYPE I"};
    expected.insert(expected.end(), row.commands.begin(), row.commands.end());
    if (!t.empty() && t.back() == "[error expected SIZE]") t.pop_back();
    if (!t.empty() && t.back() == "QUIT" && t.size() >= 2 && t[t.size() - 2] == "SIZE f.bin")
      t.erase(t.end() - 2);
    EXPECT_EQ(t, expected);
  }
}

TEST(InetPassive, Ipv6AsksForEpsvOnly) {
  FaultScript ok = Stored(FaultScript().Login().Expect("TYPE", "200 I")
                              .Passive("EPSV", "229 Ok (|||{port}|)"))
                       .Expect("SIZE", "213 1000");
  FaultScript refused = FaultScript().Login().Expect("TYPE", "200 I").Expect("EPSV", "502 No");
  FaultServer server({ok, refused}, /*ipv6=*/true);
  EXPECT_EQ(Uploads(server, WithData(DataMode::kPassive)), std::vector<std::uint32_t>{0});
  EXPECT_EQ(Uploads(server, WithData(DataMode::kPassive)),
            std::vector<std::uint32_t>{kExtendedError});
  EXPECT_EQ(server.Commands(),
            (Commands{"USER u", "PASS ****", "FEAT", "TYPE I", "EPSV", "STOR f.bin", "SIZE f.bin",
                      "QUIT", "USER u", "PASS ****", "FEAT", "TYPE I", "EPSV", "QUIT"}));
}

TEST(InetPassive, ParsesPassiveReplies) {
  struct Row {
    const char* text;
    int code;
    int port;  // 0: none
  };
  const Row rows[] = {
      {"229 Entering Extended Passive Mode (|||6446|)", 229, 6446},
      {"229 (###1#)", 229, 1},
      {"229 (|||0|)", 229, 0},
      {"229 (|||65535|)", 229, 65535},
      {"229 (|||65536|)", 229, 0},
      {"229 (||6446|)", 229, 0},
      {"229 (|1|6446|)", 229, 0},
      {"229 (111644611)", 229, 0},
      {"229 (|||6446|", 229, 0},
      {"229 (|||99999999999999999999|)", 229, 0},
      {"227 Entering Passive Mode (127,0,0,1,25,46)", 227, 25 * 256 + 46},
      {"227 Entering Passive Mode 10,255,255,1,4,1", 227, 4 * 256 + 1},
      {"227 =192,168,1,1,255,255", 227, 65535},
      {"227 Mode 2 (127,0,0,1,1,2)", 227, 258},
      {"227 (127,0,0,1,0,0)", 227, 0},
      {"227 (127,0,0,1,256,1)", 227, 0},
      {"227 (127,0,0,1,1)", 227, 0},
      {"227 no numbers", 227, 0},
      {"200 (|||6446|)", 200, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Reply r;
    r.code = row.code;
    r.lines = {row.text};
    auto port = row.code == 227 ? PasvPort(r) : EpsvPort(r);
    EXPECT_EQ(port.value_or(0), row.port);
  }
}

}  // namespace
}  // namespace ovix::inet
