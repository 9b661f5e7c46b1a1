// What LastFailure says of failures after the login, against the scripted
// server: the step, the code and the reply behind it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "transport/inet.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/transport/inet_test_util.h"

namespace ovix::inet {
namespace {

using ovix::testing::FaultScript;
using ovix::testing::FaultServer;
using testing::Pattern;
using testing::ShortOptions;
using testing::WriteAll;

FaultScript Stored() {
  return FaultScript().Login().Expect("TYPE", "200 Binary").Expect("PORT", "200 Ok")
      .Expect("STOR", "150 Go").ConnectData();
}

// Opens f.bin and sends 3000 bytes: false at the first step that fails.
bool Upload(Handle conn, std::size_t size = 3000) {
  Handle file = FtpOpenFile(conn, "f.bin", TransferType::kBinary);
  if (!file) return false;
  bool written = WriteAll(file, Pattern(size));
  return InternetCloseHandle(file) && written;
}

TEST(InetFailure, SaysWhichStepFailed) {
  struct Row {
    const char* name;
    FaultScript script;
    std::function<bool(Handle)> act;
    Phase phase;
    std::uint32_t code;
    int reply_code;
  };
  const Row rows[] = {
      {"directory refused", FaultScript().Login().Expect("CWD", "550 No such directory"),
       [](Handle c) { return FtpSetCurrentDirectory(c, "d"); }, Phase::kCommand, kExtendedError,
       550},
      {"no data connection either way",
       FaultScript().Login().Expect("TYPE", "200 Binary").Expect("PORT", "200 Ok")
           .Expect("STOR", "425 No data connection").Passive("EPSV", "229 Ok (|||{port}|)")
           .Expect("STOR", "425 No data connection"),
       [](Handle c) { return Upload(c); }, Phase::kDataConnection, kExtendedError, 425},
      {"refused at the end", Stored().ReceiveData().Send("552 Quota exceeded"),
       [](Handle c) { return Upload(c); }, Phase::kConfirmation, kExtendedError, 552},
      {"fewer bytes stored", Stored().ReceiveData().Send("226 Done").Expect("SIZE", "213 1"),
       [](Handle c) { return Upload(c); }, Phase::kConfirmation, kSizeMismatch, 213},
      {"given up in the middle",
       Stored().ReceiveData(100'000).Send("421 Timeout").CloseData().Close(),
       [](Handle c) { return Upload(c, 8 * 1024 * 1024); }, Phase::kTransfer, kExtendedError, 421},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    Handle net = InternetOpen("ovixftp", ShortOptions());
    Handle conn = InternetConnect(net, server.host(), server.port(), "u", "secret");
    ASSERT_NE(conn, kNoHandle);
    EXPECT_FALSE(row.act(conn));
    FailureDetail d = LastFailure();
    InternetCloseHandle(net);
    EXPECT_EQ(d.phase, row.phase);
    EXPECT_EQ(d.code, row.code);
    EXPECT_EQ(d.reply_code, row.reply_code) << d.reply_text;
    EXPECT_EQ(d.reply_text.substr(0, 3), std::to_string(row.reply_code));
  }
}

TEST(InetFailure, ASucceedingCallLeavesTheLastFailure) {
  FaultServer server(FaultScript().Login().Expect("CWD", "550 No").Expect("CWD", "250 Ok"));
  Handle net = InternetOpen("ovixftp", ShortOptions());
  Handle conn = InternetConnect(net, server.host(), server.port(), "u", "secret");
  ASSERT_NE(conn, kNoHandle);
  EXPECT_FALSE(FtpSetCurrentDirectory(conn, "a"));
  EXPECT_TRUE(FtpSetCurrentDirectory(conn, "b"));
  FailureDetail d = LastFailure();
  InternetCloseHandle(net);
  EXPECT_EQ(d.phase, Phase::kCommand);
  EXPECT_EQ(d.reply_code, 550);
}

}  // namespace
}  // namespace ovix::inet
