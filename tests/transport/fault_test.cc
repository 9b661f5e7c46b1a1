// The transport against a scripted server, for what real servers do not do
// on demand. Each case checks the outcome and the exact commands sent.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "transport/inet.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/transport/inet_test_util.h"

namespace ovix::inet {
namespace {

using namespace std::string_literals;
using ovix::testing::FaultScript;
using ovix::testing::FaultServer;
using testing::kMay2010Noon;
using testing::Pattern;
using testing::ShortOptions;
using testing::WriteAll;
using Commands = std::vector<std::string>;

const Commands kLogin = {"USER u", "PASS ****", "FEAT"};

Commands Concat(Commands a, const Commands& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A session on the fault server: the Internet handle and one connection.
class Session {
 public:
  explicit Session(const FaultServer& server, const Options& options = ShortOptions()) {
    net_ = InternetOpen("ovixftp", options);
    conn_ = InternetConnect(net_, server.host(), server.port(), "u", "secret");
    code_ = conn_ ? 0 : GetLastError();
  }
  ~Session() { InternetCloseHandle(net_); }
  [[nodiscard]] Handle conn() const { return conn_; }
  [[nodiscard]] std::uint32_t code() const { return code_; }
  bool Close() {
    bool ok = InternetCloseHandle(conn_);
    conn_ = kNoHandle;
    return ok;
  }

 private:
  Handle net_ = kNoHandle;
  Handle conn_ = kNoHandle;
  std::uint32_t code_ = 0;
};

TEST(InetFault, LoginOutcomes) {
  struct Row {
    const char* name;
    FaultScript script;
    std::uint32_t code;  // 0: logged in
    Commands commands;
  };
  // The FEAT goes out with the PASS, whatever the PASS's reply will be.
  const Row rows[] = {
      {"password refused", FaultScript().Send("220 Hi").Expect("USER", "331 Pw").Expect("PASS", "530 No"),
       kLoginRefused, {"USER u", "PASS ****", "FEAT"}},
      {"user refused", FaultScript().Send("220 Hi").Expect("USER", "530 Not you"), kLoginRefused,
       {"USER u"}},
      {"account asked for", FaultScript().Send("220 Hi").Expect("USER", "331 Pw").Expect("PASS", "332 Acct?"),
       kLoginRefused, {"USER u", "PASS ****", "FEAT"}},
      {"busy after the user", FaultScript().Send("220 Hi").Expect("USER", "421 Too many"),
       kExtendedError, {"USER u"}},
      {"no password needed", FaultScript().Send("220 Hi").Expect("USER", "230 Welcome").Expect("FEAT", "502 No"),
       0, {"USER u", "FEAT", "QUIT"}},
      {"greeting after a delay notice", FaultScript().Send("120 Soon").Send("220 Now").Expect("USER", "331 Pw").Expect("PASS", "230 In").Expect("FEAT", "211 None"),
       0, Concat(kLogin, {"QUIT"})},
      {"refused greeting", FaultScript().Send("421 Not now"), kExtendedError, {}},
      {"closed before the greeting", FaultScript().Close(), kConnectionAborted, {}},
      {"greeting that is no reply", FaultScript().Raw("hello there\r\n"), static_cast<std::uint32_t>(EPROTO), {}},
      {"greeting cut off", FaultScript().Raw("220 Hel").Close(), kConnectionAborted, {}},
      {"silent server", FaultScript().Silence(), kTimeout, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    {
      Session s(server, ShortOptions(std::chrono::milliseconds(500)));
      EXPECT_EQ(s.code(), row.code) << LastResponse();
      if (s.conn()) {
        EXPECT_TRUE(s.Close());
      }
    }
    EXPECT_EQ(server.Commands(), row.commands);
  }
}

TEST(InetFault, TheFeatSentWithThePassMayBeAnsweredFirst) {
  // pyftpdlib answers a refused PASS after a pause and the FEAT behind it at
  // once: the 211 is FEAT's, the reply after it the PASS's.
  const std::string feats = "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End";
  struct Row {
    const char* name;
    FaultScript script;
    std::uint32_t code;
    int reply_code;  // of the failure
  };
  const Row rows[] = {
      {"refused", FaultScript().Send("220 Hi").Expect("USER", "331 Pw").Expect("PASS")
                      .Expect("FEAT", feats).Send("530 Authentication failed."),
       kLoginRefused, 530},
      {"taken", FaultScript().Send("220 Hi").Expect("USER", "331 Pw").Expect("PASS")
                    .Expect("FEAT", feats).Send("230 In")
                    .Expect("MLST", "550 No such file or directory"),
       0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    {
      Session s(server, ShortOptions(std::chrono::milliseconds(500)));
      EXPECT_EQ(s.code(), row.code);
      if (row.code != 0) {
        FailureDetail d = LastFailure();
        EXPECT_EQ(d.command, "PASS ****");
        EXPECT_EQ(d.reply_code, row.reply_code);
        EXPECT_EQ(d.phase, Phase::kLogin);
      } else {
        // The features are FEAT's: the search asks MLST.
        FindData found;
        EXPECT_EQ(FtpFindFirstFile(s.conn(), "a.bin", &found), kNoHandle);
        EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ENOENT));
        EXPECT_TRUE(s.Close());
      }
    }
    EXPECT_EQ(server.Commands().size(), row.code != 0 ? 3u : 5u);
  }
}

TEST(InetFault, RepliesOfAnyShape) {
  struct Row {
    const char* name;
    std::string reply;  // the raw answer to CWD
    std::uint32_t code;
    // The connection takes the next command. A reply out of the protocol
    // leaves the conversation out of step, so it is given up, not read on.
    bool in_step;
  };
  const std::string huge = "250 " + std::string(1 << 20, 'x') + "\r\n";
  const Row rows[] = {
      {"LF-only line end", "250 Ok\n", 0, true},
      {"NUL bytes inside", "25\0" "0 O\0k\r\n"s, 0, true},
      {"multi-line", "250-First\r\n 250 inner\r\n250 Last\r\n", 0, true},
      {"a line of a mebibyte", huge, 0, true},
      {"refusal", "550 No such directory\r\n", kExtendedError, true},
      {"a reply that asks for more", "350 Go on\r\n", static_cast<std::uint32_t>(EPROTO), true},
      {"garbage", "Directory changed\r\n", static_cast<std::uint32_t>(EPROTO), false},
      {"unexpected preliminary reply", "150 Here it comes\r\n", static_cast<std::uint32_t>(EPROTO),
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(FaultScript().Login().Expect("CWD").Raw(row.reply).Expect("CWD", "250 Again"));
    Session s(server);
    ASSERT_NE(s.conn(), kNoHandle);
    bool ok = FtpSetCurrentDirectory(s.conn(), "media");
    EXPECT_EQ(ok, row.code == 0);
    if (!ok) {
      EXPECT_EQ(GetLastError(), row.code);
    }
    EXPECT_LE(LastResponse().size(), 8 * 1024 + 2);
    EXPECT_EQ(FtpSetCurrentDirectory(s.conn(), "media"), row.in_step);
    if (!row.in_step) {
      EXPECT_EQ(GetLastError(), kConnectionAborted);
    }
    s.Close();
  }
}

TEST(InetFault, SilenceAfterTheLoginTimesOutAndEndsTheConnection) {
  FaultServer server(FaultScript().Login().Expect("CWD").Silence());
  Session s(server, ShortOptions(std::chrono::milliseconds(300)));
  ASSERT_NE(s.conn(), kNoHandle);
  EXPECT_FALSE(FtpSetCurrentDirectory(s.conn(), "media"));
  EXPECT_EQ(GetLastError(), kTimeout);
  EXPECT_FALSE(FtpCreateDirectory(s.conn(), "media"));
  EXPECT_EQ(GetLastError(), kConnectionAborted);
  EXPECT_TRUE(s.Close());  // nothing was open on it
  EXPECT_EQ(server.Commands(), Concat(kLogin, {"CWD media"}));
}

// The script up to the moment the server has the upload's data connection.
FaultScript StoreOpened(FaultScript script = FaultScript().Login()) {
  return script.Expect("TYPE", "200 Binary").Expect("PORT", "200 Ok").Expect("STOR", "150 Go").ConnectData();
}

const Commands kStore = Concat(kLogin, {"TYPE I", "PORT *", "STOR f.bin"});

TEST(InetFault, APreliminaryReplyToACommandWithoutDataEndsTheConnection) {
  // The final reply that follows a 1xx would be taken for the answer to the
  // next command: here a refused CWD would pass for a success.
  enum Step { kLogIn, kSearch, kUpload };
  struct Row {
    const char* name;
    FaultScript script;  // up to the odd reply, which the final one follows
    Step step;
    bool utf8 = false;
  };
  const std::string wait = "150 Wait\r\n";
  const Row rows[] = {
      {"FEAT",
       FaultScript().Send("220 Hi").Expect("USER", "331 Pw").Expect("PASS", "230 In")
           .Expect("FEAT").Raw(wait + "211 End\r\n"),
       kLogIn},
      {"OPTS UTF8 ON", FaultScript().Login({{"UTF8"}}).Expect("OPTS").Raw(wait + "200 Ok\r\n"),
       kLogIn, true},
      {"MLST",
       FaultScript().Login({{"MLST type*;size*;modify*;"}}).Expect("MLST")
           .Raw(wait + "250-Listing\r\n type=file;size=42; a.bin\r\n250 End\r\n"),
       kSearch},
      {"MDTM after a listing",
       FaultScript().Login({{"MDTM"}}).Expect("PORT", "200 Ok").Expect("LIST", "150 Here")
           .ConnectData().SendData("-rw-r--r-- 1 u g 42 May  1  2010 a.bin\r\n").Send("226 Done")
           .Expect("MDTM").Raw(wait + "213 20100501120000\r\n"),
       kSearch},
      {"SIZE after an upload",
       StoreOpened().ReceiveData().Send("226 Done").Expect("SIZE").Raw(wait + "213 2500\r\n"),
       kUpload},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(FaultScript(row.script).Expect("CWD", "550 No such directory"));
    Options options = ShortOptions();
    options.utf8 = row.utf8;
    Session s(server, options);
    if (s.conn() == kNoHandle) continue;  // given up at once: as good
    if (row.step == kSearch) {
      FindData d;
      if (Handle h = FtpFindFirstFile(s.conn(), "a.bin", &d)) InternetCloseHandle(h);
    }
    if (row.step == kUpload) {
      Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
      ASSERT_NE(file, kNoHandle) << GetLastError();
      ASSERT_TRUE(WriteAll(file, Pattern(2500)));
      EXPECT_FALSE(InternetCloseHandle(file));  // the size was never confirmed
      EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EPROTO));
    }
    EXPECT_FALSE(FtpSetCurrentDirectory(s.conn(), "media"));
  }
}

TEST(InetFault, PreliminaryRepliesWithoutEndTimeOut) {
  // Each 1xx comes well within the wait for a reply, but the final reply
  // comes only long after it: the wait is for the final reply, not for the
  // next line.
  auto stalling = [](FaultScript script) {
    for (int i = 0; i < 10; ++i) script.Pause(std::chrono::milliseconds(100)).Send("150 Still busy");
    return script;
  };
  enum Step { kLogIn, kSearch, kUpload };
  struct Row {
    const char* name;
    FaultScript script;
    Step step;
  };
  const Row rows[] = {
      {"greeting", stalling(FaultScript().Send("120 Soon")).Send("220 Now"), kLogIn},
      {"end of a listing",
       stalling(FaultScript().Login().SizeCannotTell().Expect("PORT", "200 Ok").Expect("LIST", "150 Here")
                    .ConnectData().SendData("-rw-r--r-- 1 u g 42 May  1  2010 a.bin\r\n"))
           .Send("226 Done"),
       kSearch},
      {"end of an upload", stalling(StoreOpened().ReceiveData()).Send("226 Done"), kUpload},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    Session s(server, ShortOptions(std::chrono::milliseconds(300)));
    if (row.step == kLogIn) {
      EXPECT_EQ(s.code(), kTimeout);
      continue;
    }
    ASSERT_NE(s.conn(), kNoHandle);
    if (row.step == kSearch) {
      FindData d;
      EXPECT_EQ(FtpFindFirstFile(s.conn(), "a.bin", &d), kNoHandle);
    } else {
      Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
      ASSERT_NE(file, kNoHandle) << GetLastError();
      ASSERT_TRUE(WriteAll(file, Pattern(2500)));
      EXPECT_FALSE(InternetCloseHandle(file));
    }
    EXPECT_EQ(GetLastError(), kTimeout);
  }
}

TEST(InetFault, RepliesThatNeverEndTimeOut) {
  // Bytes keep coming, as fast as we read them, yet the reply they should
  // make never completes: the wait for it still ends at its one deadline.
  enum Step { kLogIn, kCommand, kSearch, kOpen, kClose };
  struct Row {
    const char* name;
    FaultScript script;
    Step step;
  };
  const std::string entry = "-rw-r--r-- 1 u g 42 May  1  2010 a.bin\r\n";
  const Row rows[] = {
      {"a greeting whose lines never end", FaultScript().Stream("220-and more"), kLogIn},
      {"delay notices without end before the greeting", FaultScript().Stream("120 Soon"), kLogIn},
      {"an answer whose lines never end", FaultScript().Login().Expect("CWD").Stream("250-and more"),
       kCommand},
      {"notices without end before the data connection",
       FaultScript().Login().Expect("TYPE", "200 I").Expect("PORT", "200 Ok").Expect("STOR")
           .Stream("150 Wait"),
       kOpen},
      {"notices without end after a listing",
       FaultScript().Login().SizeCannotTell().Expect("PORT", "200 Ok").Expect("LIST", "150 Here")
           .ConnectData().SendData(entry).Stream("150 Still busy"),
       kSearch},
      {"notices without end after an upload", StoreOpened().ReceiveData().Stream("150 Still busy"),
       kClose},
  };
  constexpr auto kWait = std::chrono::milliseconds(300);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    auto start = std::chrono::steady_clock::now();
    Session s(server, ShortOptions(kWait));
    std::uint32_t code = s.code();
    if (row.step != kLogIn) {
      ASSERT_NE(s.conn(), kNoHandle) << code;
      start = std::chrono::steady_clock::now();
    }
    if (row.step == kCommand) {
      EXPECT_FALSE(FtpSetCurrentDirectory(s.conn(), "media"));
      code = GetLastError();
    } else if (row.step == kSearch) {
      FindData d;
      EXPECT_EQ(FtpFindFirstFile(s.conn(), "a.bin", &d), kNoHandle);
      code = GetLastError();
    } else if (row.step == kOpen) {
      EXPECT_EQ(FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary), kNoHandle);
      code = GetLastError();
    } else if (row.step == kClose) {
      Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
      ASSERT_NE(file, kNoHandle) << GetLastError();
      ASSERT_TRUE(WriteAll(file, Pattern(2500)));
      EXPECT_FALSE(InternetCloseHandle(file));
      code = GetLastError();
    }
    EXPECT_EQ(code, kTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10 * kWait);
  }
}

TEST(InetFault, AListingIsReadOnlyAsFarAsItsFirstEntry) {
  // The search needs one entry: a listing that never ends is cut off there,
  // and the connection goes on once the server has answered the LIST.
  const std::string entry = "-rw-r--r-- 1 u g 42 May  1  2010 a.bin\r\n";
  auto listing = [](const std::string& endless) {
    return FaultScript().Login({{"SIZE"}}).SizeCannotTell().Expect("PORT", "200 Ok").Expect("LIST", "150 Here")
        .ConnectData().StreamData(endless);
  };
  struct Row {
    const char* name;
    FaultScript script;
    bool found;
    bool usable;  // the connection takes the next command
    Commands commands;  // after the LIST
  };
  const Commands after_entry = {"MDTM a.bin", "CWD d", "QUIT"};
  const Row rows[] = {
      {"aborted: 426", listing(entry).Send("426 Aborted").Expect("MDTM", "502 No").Expect("CWD", "250 Ok"),
       true, true, after_entry},
      {"all sent: 226", listing(entry).Send("226 Done").Expect("MDTM", "502 No").Expect("CWD", "250 Ok"),
       true, true, after_entry},
      {"local error: 451", listing(entry).Send("451 Broken").Expect("MDTM", "502 No").Expect("CWD", "250 Ok"),
       true, true, after_entry},
      {"no entry in the first 64 KiB", listing("total 0\r\n").Send("426 Aborted").Expect("CWD", "250 Ok"),
       false, true, {"CWD d", "QUIT"}},
      // Without it nothing more could be trusted on the connection.
      {"no answer to the LIST", listing(entry).Silence(), false, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    {
      Session s(server, ShortOptions(std::chrono::milliseconds(500)));
      ASSERT_NE(s.conn(), kNoHandle);
      FindData d;
      Handle h = FtpFindFirstFile(s.conn(), "a.bin", &d);
      EXPECT_EQ(h != kNoHandle, row.found) << GetLastError();
      if (h) {
        EXPECT_EQ(d.name, "a.bin");
        EXPECT_EQ(d.size, 42u);
        InternetCloseHandle(h);
      } else {
        EXPECT_EQ(GetLastError(), row.usable ? static_cast<std::uint32_t>(ENOENT) : kTimeout);
      }
      EXPECT_EQ(FtpSetCurrentDirectory(s.conn(), "d"), row.usable);
      s.Close();
    }
    EXPECT_EQ(server.Commands(),
              Concat(Concat(kLogin, {"TYPE I", "SIZE a.bin", "PORT *", "LIST a.bin"}), row.commands));
  }
}

TEST(InetFault, TheEndOfAnUpload) {
  struct Row {
    const char* name;
    FaultScript script;
    std::uint32_t code;  // of closing the file; 0: confirmed
    Commands commands;
  };
  auto received = [] { return StoreOpened().ReceiveData(); };
  const Row rows[] = {
      {"226 and the same size", received().Send("226 Done").Expect("SIZE", "213 2500"), 0,
       Concat(kStore, {"SIZE f.bin", "QUIT"})},
      {"226 and a short size", received().Send("226 Done").Expect("SIZE", "213 2000"),
       kSizeMismatch, Concat(kStore, {"SIZE f.bin", "QUIT"})},
      {"226, SIZE unknown to the server", received().Send("226 Done").Expect("SIZE", "500 What?"), 0,
       Concat(kStore, {"SIZE f.bin", "QUIT"})},
      {"226, SIZE refused for the file", received().Send("226 Done").Expect("SIZE", "550 No"), 0,
       Concat(kStore, {"SIZE f.bin", "QUIT"})},
      // A size the server cannot give is no proof either way, as with a
      // server without SIZE: the 226 alone confirms.
      {"226, a size that is no number", received().Send("226 Done").Expect("SIZE", "213 lots"), 0,
       Concat(kStore, {"SIZE f.bin", "QUIT"})},
      {"226, a SIZE reply without a number", received().Send("226 Done").Expect("SIZE", "213 File status"),
       0, Concat(kStore, {"SIZE f.bin", "QUIT"})},
      {"451 after the data", received().Send("451 Local error"), kExtendedError,
       Concat(kStore, {"QUIT"})},
      {"552 after the data", received().Send("552 Quota exceeded"), kExtendedError,
       Concat(kStore, {"QUIT"})},
      {"connected before its 150, as pyftpdlib does",
       FaultScript().Login().Expect("TYPE", "200 Binary").Expect("PORT").ConnectData().Send("200 Ok")
           .Expect("STOR", "125 Already open").ReceiveData().Send("226 Done").Expect("SIZE", "213 2500"),
       0, Concat(kStore, {"SIZE f.bin", "QUIT"})},
      {"control connection dropped after the data", received().Close(), kConnectionAborted,
       kStore},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    {
      Session s(server);
      ASSERT_NE(s.conn(), kNoHandle);
      Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
      ASSERT_NE(file, kNoHandle) << GetLastError();
      ASSERT_TRUE(WriteAll(file, Pattern(2500)));
      bool closed = InternetCloseHandle(file);
      EXPECT_EQ(closed, row.code == 0);
      if (!closed) {
        EXPECT_EQ(GetLastError(), row.code) << LastResponse();
      }
      s.Close();
    }
    Commands commands = server.Commands();
    EXPECT_EQ(commands, row.commands);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "STOR f.bin"), commands.end());
  }
}

TEST(InetFault, AnMlstWithSizeAndTimeConfirmsTheUploadAndGivesItsTime) {
  // Where MLST gives size and modify unasked, one MLST after the 226 checks
  // the size and answers the time query that follows: no SIZE, no MDTM.
  // Anything short of a file's entry with a size leaves the check to SIZE.
  auto stored = [](const std::string& facts) {
    return FaultScript().Login({{"MLST " + facts, "SIZE", "MDTM"}}).Expect("TYPE", "200 Binary")
        .Expect("PORT", "200 Ok").Expect("STOR", "150 Go").ConnectData().ReceiveData()
        .Send("226 Done");
  };
  auto entry = [](const std::string& facts) {
    return "250-Listing\r\n " + facts + " /f.bin\r\n250 End";
  };
  const std::string kBoth = "type*;size*;modify*;";
  const Commands kStored = {"TYPE I", "PORT *", "STOR f.bin"};
  struct Row {
    const char* name;
    FaultScript script;
    std::uint32_t code;  // of closing the file; 0: confirmed
    std::uint64_t time;  // of FtpGetFileTime after a confirmed close
    Commands commands;   // after the STOR
  };
  const Row rows[] = {
      {"the entry's size and time",
       stored(kBoth).Expect("MLST", entry("type=file;size=2500;modify=20100501120000;")), 0,
       kMay2010Noon, {"MLST f.bin"}},
      {"a short size in the entry",
       stored(kBoth).Expect("MLST", entry("type=file;size=2000;modify=20100501120000;")),
       kSizeMismatch, 0, {"MLST f.bin"}},
      {"an entry without a size",
       stored(kBoth).Expect("MLST", entry("type=file;modify=20100501120000;"))
           .Expect("SIZE", "213 2500").Expect("MDTM", "213 20100501120000"),
       0, kMay2010Noon, {"MLST f.bin", "SIZE f.bin", "MDTM f.bin"}},
      {"MLST refused after the 226",
       stored(kBoth).Expect("MLST", "550 Not now").Expect("SIZE", "213 2000"), kSizeMismatch, 0,
       {"MLST f.bin", "SIZE f.bin"}},
      {"no size fact unasked: SIZE and MDTM",
       stored("type*;size;modify*;").Expect("SIZE", "213 2500").Expect("MDTM", "213 20100501120000"),
       0, kMay2010Noon, {"SIZE f.bin", "MDTM f.bin"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    {
      Session s(server);
      ASSERT_NE(s.conn(), kNoHandle);
      Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
      ASSERT_NE(file, kNoHandle) << GetLastError();
      ASSERT_TRUE(WriteAll(file, Pattern(2500)));
      EXPECT_EQ(InternetCloseHandle(file), row.code == 0);
      if (row.code != 0) {
        EXPECT_EQ(GetLastError(), row.code) << LastResponse();
      } else {
        FileTime t;
        EXPECT_TRUE(FtpGetFileTime(s.conn(), "f.bin", &t)) << GetLastError();
        EXPECT_EQ(t.Count(), row.time);
      }
      s.Close();
    }
    EXPECT_EQ(server.Commands(), Concat(Concat(Concat(kLogin, kStored), row.commands), {"QUIT"}));
  }
}

TEST(InetFault, TheTypeGoesOutWithThePort) {
  // Active: the PORT goes with the TYPE, and the STOR only after both were
  // taken. A refused TYPE is the failure, with its own reply; the PORT's
  // answer to it does not count, so neither a STOR nor a passive try follows.
  struct Row {
    const char* name;
    FaultScript script;
    std::uint32_t code;  // of the open; 0: opened
    std::string command;  // of the failure
    int reply_code;
    Commands commands;  // after the login
  };
  const Row rows[] = {
      // Nothing is answered until both are in: only a batch gets on.
      {"both sent before the first answer",
       FaultScript().Login().Expect("TYPE").Expect("PORT").Send("200 I").Send("200 Ok")
           .Expect("STOR", "150 Go").ConnectData().ReceiveData().Send("226 Done")
           .Expect("SIZE", "213 1000"),
       0, "", 0, {"TYPE I", "PORT *", "STOR f.bin", "[data 1000]", "SIZE f.bin", "QUIT"}},
      {"TYPE refused, the PORT taken",
       FaultScript().Login().Expect("TYPE", "504 Not that type").Expect("PORT", "200 Ok"),
       kExtendedError, "TYPE I", 504, {"TYPE I", "PORT *", "QUIT"}},
      {"TYPE refused, the PORT too",
       FaultScript().Login().Expect("TYPE", "504 Not that type").Expect("PORT", "500 No"),
       kExtendedError, "TYPE I", 504, {"TYPE I", "PORT *", "QUIT"}},
      {"TYPE taken, the PORT refused: passive",
       FaultScript().Login().Expect("TYPE", "200 I").Expect("PORT", "500 No").Expect("EPSV", "421 Busy"),
       kExtendedError, "EPSV", 421, {"TYPE I", "PORT *", "EPSV", "QUIT"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    {
      Session s(server);
      ASSERT_NE(s.conn(), kNoHandle);
      Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
      if (row.code == 0) {
        ASSERT_NE(file, kNoHandle) << GetLastError();
        ASSERT_TRUE(WriteAll(file, Pattern(1000)));
        EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError();
      } else {
        EXPECT_EQ(file, kNoHandle);
        EXPECT_EQ(GetLastError(), row.code);
        FailureDetail d = LastFailure();
        EXPECT_EQ(d.command, row.command);
        EXPECT_EQ(d.reply_code, row.reply_code);
      }
      s.Close();
    }
    EXPECT_EQ(server.Transcript(), Concat(kLogin, row.commands));
  }
}

TEST(InetFault, TheQuitIsSentButItsReplyNotAwaited) {
  // The session is over either way: a server that never answers the QUIT
  // costs no wait, and still sees it.
  FaultServer server(FaultScript().Login().After("silence"));
  Session s(server, ShortOptions(std::chrono::milliseconds(5'000)));
  ASSERT_NE(s.conn(), kNoHandle);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.Close());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1'000));
  EXPECT_EQ(server.Commands(), Concat(kLogin, {"QUIT"}));
}

TEST(InetFault, AStrayLineEndAfterThe150IsNoReplyToWaitFor) {
  // The upload looks at the control connection now and then; a stray line
  // end (or NUL padding) left over after the 150 holds no reply, so the
  // upload must not stop to wait for one.
  const std::string size = std::to_string(300'000);
  for (const std::string& stray : {"\r\n"s, "\0"s}) {
    SCOPED_TRACE(stray == "\r\n" ? "line end" : "NUL");
    FaultServer server(FaultScript().Login().Expect("TYPE", "200 Binary").Expect("PORT", "200 Ok")
                           .Expect("STOR").Raw("150 Go\r\n" + stray).ConnectData().ReceiveData()
                           .Send("226 Done").Expect("SIZE", "213 " + size));
    Session s(server, ShortOptions(std::chrono::milliseconds(500)));
    ASSERT_NE(s.conn(), kNoHandle);
    Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
    ASSERT_NE(file, kNoHandle) << GetLastError();
    EXPECT_TRUE(WriteAll(file, Pattern(300'000))) << GetLastError();
    EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError();
    s.Close();
    EXPECT_EQ(server.Commands(), Concat(kStore, {"SIZE f.bin", "QUIT"}));
  }
}

TEST(InetFault, ClosingTheConnectionReportsTheUnconfirmedFile) {
  FaultServer server(StoreOpened().ReceiveData().Send("552 Quota exceeded"));
  Session s(server);
  ASSERT_NE(s.conn(), kNoHandle);
  Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
  ASSERT_NE(file, kNoHandle);
  ASSERT_TRUE(WriteAll(file, Pattern(3000)));
  EXPECT_FALSE(s.Close());
  EXPECT_EQ(GetLastError(), kExtendedError);
  // The reason, not the goodbye to QUIT.
  EXPECT_EQ(LastResponse(), "552 Quota exceeded\r\n");
  EXPECT_EQ(server.Commands(), Concat(kStore, {"QUIT"}));
}

TEST(InetFault, ServerGivesUpInTheMiddle) {
  struct Row {
    const char* name;
    FaultScript script;
    std::uint32_t code;
  };
  const Row rows[] = {
      {"connections dropped", StoreOpened().ReceiveData(100'000).Close(), kConnectionAborted},
      {"421, then the connections closed",
       StoreOpened().ReceiveData(100'000).Send("421 Timeout").CloseData().Close(), kExtendedError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    Session s(server);
    ASSERT_NE(s.conn(), kNoHandle);
    Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
    ASSERT_NE(file, kNoHandle);
    // Some bytes may still fit into the socket buffers: then the close
    // tells.
    bool wrote = WriteAll(file, Pattern(8 * 1024 * 1024));
    std::uint32_t code = GetLastError();
    if (wrote) {
      EXPECT_FALSE(InternetCloseHandle(file));
      code = GetLastError();
    }
    EXPECT_EQ(code, row.code) << LastResponse();
    s.Close();
  }
}

TEST(InetFault, AServerThatStopsReadingTimesTheWriteOut) {
  FaultServer server(StoreOpened().Silence());
  Session s(server, ShortOptions(std::chrono::milliseconds(300)));
  ASSERT_NE(s.conn(), kNoHandle);
  Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
  ASSERT_NE(file, kNoHandle);
  // More than the socket buffers on both sides hold.
  EXPECT_FALSE(WriteAll(file, Pattern(64 * 1024 * 1024)));
  EXPECT_EQ(GetLastError(), kTimeout);
  EXPECT_FALSE(InternetCloseHandle(file));
  EXPECT_EQ(GetLastError(), kTimeout);
  s.Close();
}

TEST(InetFault, AServerThatReadsSlowlyButSteadilyIsNoSilentOne) {
  // The wait is for room in the socket: each time the server takes some
  // bytes, the wait starts afresh, however long the whole write takes.
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr int kSteps = 32;
  FaultScript script = StoreOpened();
  for (int i = 0; i < kSteps; ++i) script.ReceiveData(kMiB).Pause(std::chrono::milliseconds(100));
  script.ReceiveData().Send("226 Done").Expect("SIZE", "213 " + std::to_string(kSteps * kMiB));
  FaultServer server(script);
  Session s(server, ShortOptions(std::chrono::milliseconds(1'000)));
  ASSERT_NE(s.conn(), kNoHandle);
  Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
  ASSERT_NE(file, kNoHandle);
  const std::string bytes = Pattern(kSteps * kMiB);
  EXPECT_TRUE(WriteAll(file, bytes, bytes.size())) << GetLastError();
  EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError();
  s.Close();
  EXPECT_EQ(server.Commands(), Concat(kStore, {"SIZE f.bin", "QUIT"}));
}

TEST(InetFault, TheInterruptHookStopsTheWaitsOfAnUploadThatTheServerHolds) {
  // The hook is asked only while the server holds the upload up, about
  // every 100 ms; its first true ends the upload with kCancelled, and the
  // close after that waits a moment for the server, not the timeout.
  struct Row {
    const char* name;
    FaultScript script;
    std::size_t bytes;
    int stop_at;                // the ask that says stop
    std::uint32_t write_code;   // 0: every write taken
    std::uint32_t close_code;   // 0: confirmed
    int asks;                   // how often the hook was asked in all
    Commands commands;
  };
  const Row rows[] = {
      {"a server that takes the data connection and never reads",
       StoreOpened(FaultScript().Login().NarrowData(4096)).Silence(), 16 << 20, 3, kCancelled,
       kCancelled, 3, kStore},
      {"a server that takes every byte but never confirms",
       StoreOpened().ReceiveData().Silence(), 100'000, 2, 0, kCancelled, 2, kStore},
      {"a server that takes every byte at once is never asked",
       StoreOpened().ReceiveData().Send("226 Done").Expect("SIZE", "213 100000"), 100'000, 1, 0, 0,
       0, Concat(kStore, {"SIZE f.bin", "QUIT"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    // Long enough that no timeout can be what ends a wait here.
    Options options = ShortOptions(std::chrono::milliseconds(30'000));
    int asks = 0;
    options.interrupt = [&] { return ++asks >= row.stop_at; };
    Session s(server, options);
    ASSERT_NE(s.conn(), kNoHandle);
    Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
    ASSERT_NE(file, kNoHandle);
    const auto start = std::chrono::steady_clock::now();
    const bool wrote = WriteAll(file, Pattern(row.bytes));
    EXPECT_EQ(wrote ? 0u : GetLastError(), row.write_code);
    const bool closed = InternetCloseHandle(file);
    EXPECT_EQ(closed ? 0u : GetLastError(), row.close_code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(asks, row.asks);
    s.Close();
    // No QUIT after a cancel whose reply did not come: the connection is
    // out of step and ends.
    EXPECT_EQ(server.Commands(), row.commands);
  }
}

TEST(InetFault, TheDataConnectionThatDoesNotCome) {
  struct Row {
    const char* name;
    FaultScript script;
    std::uint32_t code;
    const char* reply;  // LastResponse() starts with it
    bool usable;        // the connection takes commands afterwards
  };
  const Row rows[] = {
      {"150, then silence",
       FaultScript().Login().Expect("TYPE", "200 I").Expect("PORT", "200 Ok").Expect("STOR", "150 Go"),
       kTimeout, "150", false},
      {"425 instead",
       FaultScript().Login().Expect("TYPE", "200 I").Expect("PORT", "200 Ok").Expect("STOR", "425 No data connection")
           .Expect("CWD", "250 Ok"),
       kExtendedError, "425", true},
      {"150, then 425",
       FaultScript().Login().Expect("TYPE", "200 I").Expect("PORT", "200 Ok").Expect("STOR", "150 Go")
           .Send("425 Cannot connect").Expect("CWD", "250 Ok"),
       kExtendedError, "425", true},
      // A refused PORT is asked again in passive mode; here that fails too.
      {"PORT refused",
       FaultScript().Login().Expect("TYPE", "200 I").Expect("PORT", "500 No active mode")
           .Expect("EPSV", "500 No passive mode").Expect("PASV", "500 Neither").Expect("CWD", "250 Ok"),
       kExtendedError, "500", true},
      // The PORT went with the TYPE: its reply is read, so the next one is
      // the CWD's.
      {"TYPE refused",
       FaultScript().Login().Expect("TYPE", "504 Binary? No").Expect("PORT", "200 Ok")
           .Expect("CWD", "250 Ok"),
       kExtendedError, "504", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    Session s(server, ShortOptions(std::chrono::milliseconds(400)));
    ASSERT_NE(s.conn(), kNoHandle);
    EXPECT_EQ(FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary), kNoHandle);
    EXPECT_EQ(GetLastError(), row.code);
    EXPECT_EQ(LastResponse().substr(0, 3), row.reply);
    EXPECT_EQ(FtpSetCurrentDirectory(s.conn(), "d"), row.usable);
    EXPECT_TRUE(s.Close());
  }
}

TEST(InetFault, AForeignPeerOnTheDataPortIsShutOut) {
  // The control connection runs on 127.0.0.1; 127.0.0.2 is someone else.
  FaultScript foreign_only = FaultScript().Login().Expect("TYPE", "200 I").Expect("PORT", "200 Ok")
                                 .Expect("STOR", "150 Go").ConnectData("127.0.0.2").ReceiveData();
  {
    FaultServer server(foreign_only);
    {
      Session s(server, ShortOptions(std::chrono::milliseconds(800)));
      ASSERT_NE(s.conn(), kNoHandle);
      EXPECT_EQ(FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary), kNoHandle);
      EXPECT_EQ(GetLastError(), kTimeout);
    }
    // The foreign peer was closed without a byte.
    EXPECT_EQ(server.Transcript(), Concat(kStore, {"[data 0]"}));
  }
  // The server's own connection after the foreigner's still carries the upload.
  FaultServer server(FaultScript(foreign_only).ConnectData().ReceiveData().Send("226 Done")
                         .Expect("SIZE", "213 2500"));
  {
    Session s(server);
    ASSERT_NE(s.conn(), kNoHandle);
    Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
    ASSERT_NE(file, kNoHandle) << GetLastError();
    ASSERT_TRUE(WriteAll(file, Pattern(2500)));
    EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError();
    s.Close();
  }
  Commands transcript = server.Transcript();
  EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "[data 0]"), 1);
  EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "[data 2500]"), 1);
}

TEST(InetFault, SearchFallsBackFromMlstToList) {
  const std::string unix_line = "-rw-r--r-- 1 u g 42 May  1  2010 a.bin\r\n";
  FaultScript script =
      FaultScript()
          .Login({{"MLST type*;size*;modify*;", "MDTM", "SIZE"}})
          .Expect("MLST", "500 Unknown command")  // listed, yet not there
          .SizeCannotTell()
          .Expect("PORT", "200 Ok").Expect("LIST", "150 Here")
          .ConnectData().SendData("total 1\r\n" + unix_line).Send("226 Done")
          .Expect("MDTM", "213 20100501120000")
          // Learned once: the next search asks no MLST.
          .Expect("SIZE", "550 Could not get file size.")
          .Expect("PORT", "200 Ok").Expect("LIST", "150 Here")
          .ConnectData().SendData("05-01-10  12:00PM                   42 -b.bin\r\n").Send("226 Done")
          .Expect("MDTM", "500 Unknown command")
          .Expect("SIZE", "550 Could not get file size.")
          .Expect("PORT", "200 Ok").Expect("LIST", "150 Here")
          .ConnectData().SendData("").Send("226 Done")
          .Expect("SIZE", "550 Could not get file size.")
          .Expect("PORT", "200 Ok").Expect("LIST", "550 No such file")
          .Expect("SIZE", "550 gone.bin: No such file or directory");
  FaultServer server(script);
  Session s(server);
  ASSERT_NE(s.conn(), kNoHandle);
  FindData d;
  Handle h = FtpFindFirstFile(s.conn(), "a.bin", &d);
  ASSERT_NE(h, kNoHandle) << GetLastError();
  EXPECT_EQ(d.name, "a.bin");
  EXPECT_EQ(d.size, 42u);
  EXPECT_EQ(d.last_write.Count(), kMay2010Noon);
  InternetCloseHandle(h);

  // A name that could be an option of ls; MDTM does not take options.
  h = FtpFindFirstFile(s.conn(), "-b.bin", &d);
  ASSERT_NE(h, kNoHandle) << GetLastError();
  EXPECT_EQ(d.name, "-b.bin");
  EXPECT_EQ(d.last_write.Count(), kMay2010Noon);  // from the listing: no MDTM
  InternetCloseHandle(h);

  // An empty listing, and a refused one, list nothing; nor does SIZE know
  // the path.
  d.name = "untouched";
  EXPECT_EQ(FtpFindFirstFile(s.conn(), "gone.bin", &d), kNoHandle);
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(FtpFindFirstFile(s.conn(), "gone.bin", &d), kNoHandle);
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ENOENT));
  // A SIZE that says the name is not there needs no listing.
  EXPECT_EQ(FtpFindFirstFile(s.conn(), "gone.bin", &d), kNoHandle);
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(d.name, "untouched");
  s.Close();
  EXPECT_EQ(server.Commands(),
            Concat(kLogin, {"MLST a.bin", "TYPE I", "SIZE a.bin", "PORT *", "LIST a.bin",
                            "MDTM a.bin", "SIZE -b.bin", "PORT *", "LIST ./-b.bin", "MDTM -b.bin",
                            "SIZE gone.bin", "PORT *", "LIST gone.bin", "SIZE gone.bin", "PORT *",
                            "LIST gone.bin", "SIZE gone.bin", "QUIT"}));
}

TEST(InetFault, WithoutMlstTheNameIsAskedBeforeItIsListed) {
  // SIZE or MDTM of the name costs one round trip where a LIST costs a data
  // connection; and a server's ls may split a path at its spaces and list
  // nothing. The LIST is left for a name whose own word cannot tell.
  const std::string path = "m d/clip one.mp4";
  auto login = [] { return FaultScript().Login(); };
  auto unlisted = [](FaultScript script) {
    return script.Expect("PORT", "200 Ok").Expect("LIST", "450 No such file");
  };
  const Commands listed = {"PORT *", "LIST " + path};
  struct Row {
    const char* name;
    FaultScript script;
    bool found;
    std::uint64_t size;
    std::uint64_t time;
    Commands commands;  // after the login
  };
  const Row rows[] = {
      {"SIZE knows it",
       login().Expect("TYPE", "200 I").Expect("SIZE", "213 1234").Expect("MDTM", "213 20100501120000"),
       true, 1234, kMay2010Noon, {"TYPE I", "SIZE " + path, "MDTM " + path}},
      {"SIZE knows it, MDTM does not",
       login().Expect("TYPE", "200 I").Expect("SIZE", "213 1234").Expect("MDTM", "502 No"),
       true, 1234, 0, {"TYPE I", "SIZE " + path, "MDTM " + path}},
      {"SIZE knows it, without a number",
       login().Expect("TYPE", "200 I").Expect("SIZE", "213 File status").Expect("MDTM", "550 No"),
       true, 0, 0, {"TYPE I", "SIZE " + path, "MDTM " + path}},
      {"no SIZE, MDTM knows it",
       login().Expect("TYPE", "200 I").Expect("SIZE", "500 What?").Expect("MDTM", "213 20100501120000"),
       true, 0, kMay2010Noon, {"TYPE I", "SIZE " + path, "MDTM " + path}},
      // The SIZE went out with the TYPE; counted in another type, its
      // answer is dropped.
      {"no TYPE I, MDTM knows it",
       login().Expect("TYPE", "504 No").Expect("SIZE", "213 99").Expect("MDTM", "213 20100501120000"),
       true, 0, kMay2010Noon, {"TYPE I", "SIZE " + path, "MDTM " + path}},
      {"SIZE says it is not there",
       login().Expect("TYPE", "200 I").Expect("SIZE", "550 No such file"),
       false, 0, 0, {"TYPE I", "SIZE " + path}},
      {"MDTM says it is not there",
       login().Expect("TYPE", "200 I").Expect("SIZE", "502 No").Expect("MDTM", "550 No such file or directory"),
       false, 0, 0, {"TYPE I", "SIZE " + path, "MDTM " + path}},
      {"SIZE cannot tell: the listing does",
       unlisted(login().SizeCannotTell()),
       false, 0, 0, Concat({"TYPE I", "SIZE " + path}, listed)},
      {"neither SIZE nor MDTM: the listing does",
       unlisted(login().Expect("TYPE", "200 I").Expect("SIZE", "502 No").Expect("MDTM", "502 No")),
       false, 0, 0, Concat({"TYPE I", "SIZE " + path, "MDTM " + path}, listed)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    {
      Session s(server);
      ASSERT_NE(s.conn(), kNoHandle);
      FindData d;
      d.name = "untouched";
      Handle h = FtpFindFirstFile(s.conn(), path, &d);
      EXPECT_EQ(h != kNoHandle, row.found) << GetLastError();
      if (h) {
        EXPECT_EQ(d.name, "clip one.mp4");
        EXPECT_FALSE(d.directory);
        EXPECT_EQ(d.size, row.size);
        EXPECT_EQ(d.last_write.Count(), row.time);
        InternetCloseHandle(h);
      } else {
        EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ENOENT));
        EXPECT_EQ(d.name, "untouched");
      }
      s.Close();
    }
    EXPECT_EQ(server.Commands(), Concat(Concat(kLogin, row.commands), {"QUIT"}));
  }
}

TEST(InetFault, TheTypeThatTheSearchSetIsKept) {
  // SIZE needs TYPE I; the upload that follows sends TYPE only when it
  // needs another.
  FaultScript script = FaultScript().Login()
      .Expect("TYPE", "200 I").Expect("SIZE", "550 No")
      .Expect("PORT", "200 Ok").Expect("LIST", "550 No")
      .Expect("PORT", "200 Ok").Expect("STOR", "150 Go").ConnectData().ReceiveData()
      .Send("226 Done").Expect("SIZE", "213 100")
      .Expect("SIZE", "550 No")
      .Expect("PORT", "200 Ok").Expect("LIST", "550 No")
      .Expect("TYPE", "200 A")
      .Expect("PORT", "200 Ok").Expect("STOR", "150 Go").ConnectData().ReceiveData()
      .Send("226 Done");
  FaultServer server(script);
  Session s(server);
  ASSERT_NE(s.conn(), kNoHandle);
  for (TransferType type : {TransferType::kBinary, TransferType::kAscii}) {
    FindData d;
    EXPECT_EQ(FtpFindFirstFile(s.conn(), "f.bin", &d), kNoHandle);
    Handle file = FtpOpenFile(s.conn(), "f.bin", type);
    ASSERT_NE(file, kNoHandle) << GetLastError();
    ASSERT_TRUE(WriteAll(file, Pattern(100)));
    EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError();
  }
  s.Close();
  EXPECT_EQ(server.Commands(),
            Concat(kLogin, {"TYPE I", "SIZE f.bin", "PORT *", "LIST f.bin", "PORT *", "STOR f.bin",
                            "SIZE f.bin", "SIZE f.bin", "PORT *", "LIST f.bin", "TYPE A",
                            "PORT *", "STOR f.bin", "QUIT"}));
}

TEST(InetFault, AListedNameThatIsThePathIsAskedForItsTimeAsItIs) {
  // Some servers' LIST of a file names it by the path it was given.
  struct Row {
    const char* name;
    std::string path;
    std::string listed;
    std::string mdtm;  // the path MDTM is asked of
  };
  const Row rows[] = {
      {"the bare name", "d/f.mp4", "f.mp4", "d/f.mp4"},
      {"the path echoed", "d/f.mp4", "d/f.mp4", "d/f.mp4"},
      {"the path echoed as sent", "-f.mp4", "./-f.mp4", "-f.mp4"},
      {"a directory's entry", "d", "f.mp4", "d/f.mp4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(FaultScript().Login().SizeCannotTell()
                           .Expect("PORT", "200 Ok").Expect("LIST", "150 Here")
                           .ConnectData()
                           .SendData("-rw-r--r-- 1 u g 42 May  1 12:00 " + row.listed + "\r\n")
                           .Send("226 Done").Expect("MDTM", "213 20100501120007"));
    {
      Session s(server);
      ASSERT_NE(s.conn(), kNoHandle);
      FindData d;
      Handle h = FtpFindFirstFile(s.conn(), row.path, &d);
      ASSERT_NE(h, kNoHandle) << GetLastError();
      EXPECT_EQ(d.last_write.Count(), kMay2010Noon + 70'000'000);  // the second, not the minute
      InternetCloseHandle(h);
      s.Close();
    }
    Commands commands = server.Commands();
    ASSERT_GE(commands.size(), 8u);
    EXPECT_EQ(commands[7], "MDTM " + row.mdtm);
  }
}

TEST(InetFault, ANameFromAListingGoesIntoNoCommandWithACrOrNul) {
  // A directory's first entry is asked for its exact time by name; a name
  // holding a CR or NUL (a listing's lines end at LF only) would put the
  // server's bytes into our command line.
  struct Row {
    const char* name;
    std::string entry;
  };
  const Row rows[] = {
      {"CR inside", "a\rDELE b"},
      {"NUL inside", "a\0DELE b"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultScript script =
        FaultScript()
            .Login({{"MDTM"}})
            .SizeCannotTell()
            .Expect("PORT", "200 Ok").Expect("LIST", "150 Here")
            .ConnectData().SendData("-rw-r--r-- 1 u g 42 May  1  2010 " + row.entry + "\r\n")
            .Send("226 Done");
    FaultServer server(script);
    Session s(server);
    ASSERT_NE(s.conn(), kNoHandle);
    FindData d;
    Handle h = FtpFindFirstFile(s.conn(), "m", &d);
    ASSERT_NE(h, kNoHandle) << GetLastError();
    EXPECT_EQ(d.name, row.entry);
    // The listing's own time: midnight, as it shows no clock.
    EXPECT_EQ(d.last_write.Count(), kMay2010Noon - 12ull * 3600 * 10'000'000);
    InternetCloseHandle(h);
    s.Close();
    EXPECT_EQ(server.Commands(), Concat(kLogin, {"TYPE I", "SIZE m", "PORT *", "LIST m", "QUIT"}));
  }
}

TEST(InetFault, SearchByMlst) {
  FaultScript script =
      FaultScript()
          .Login({{"MLST type*;size*;modify*;"}})
          .Expect("MLST", "250-Listing\r\n type=file;size=42;modify=20100501120000; /m/a.bin\r\n250 End")
          .Expect("MLST", "550 Not found")
          .Expect("MLST", "250 Nothing listed")
          .Expect("TYPE", "200 I").Expect("SIZE", "550 Not found")
          // A 550 that does not say why: the name may be where we cannot look.
          .Expect("MLST", "550 'm/e.bin' cannot be listed")
          .Expect("SIZE", "213 7").Expect("MDTM", "213 20100501120000")
          .Expect("MLST", "421 Too many users");
  FaultServer server(script);
  Session s(server);
  ASSERT_NE(s.conn(), kNoHandle);
  FindData d;
  Handle h = FtpFindFirstFile(s.conn(), "m/a.bin", &d);
  ASSERT_NE(h, kNoHandle);
  EXPECT_EQ(d.name, "a.bin");
  EXPECT_EQ(d.size, 42u);
  EXPECT_EQ(d.last_write.Count(), kMay2010Noon);
  InternetCloseHandle(h);
  EXPECT_EQ(FtpFindFirstFile(s.conn(), "m/b.bin", &d), kNoHandle);
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(FtpFindFirstFile(s.conn(), "m/c.bin", &d), kNoHandle);
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ENOENT));
  h = FtpFindFirstFile(s.conn(), "m/e.bin", &d);
  ASSERT_NE(h, kNoHandle) << GetLastError();
  EXPECT_EQ(d.size, 7u);
  InternetCloseHandle(h);
  // A refusal that is not about the path says so, as LIST's would.
  EXPECT_EQ(FtpFindFirstFile(s.conn(), "m/d.bin", &d), kNoHandle);
  EXPECT_EQ(GetLastError(), kExtendedError);
  s.Close();
  EXPECT_EQ(server.Commands(),
            Concat(kLogin, {"MLST m/a.bin", "MLST m/b.bin", "MLST m/c.bin", "TYPE I",
                            "SIZE m/c.bin", "MLST m/e.bin", "SIZE m/e.bin", "MDTM m/e.bin",
                            "MLST m/d.bin", "QUIT"}));
}

TEST(InetFault, FileTimeFromMdtmOrElseMlst) {
  const std::string entry = "250-Listing\r\n type=file;modify=20100501120000; f.mp4\r\n250 End";
  struct Row {
    const char* name;
    FaultScript script;
    std::uint32_t code;  // 0: kMay2010Noon read
    Commands commands;   // after the login
  };
  const Row rows[] = {
      {"MDTM", FaultScript().Login().Expect("MDTM", "213 20100501120000"), 0, {"MDTM f.mp4"}},
      {"MDTM with a fraction", FaultScript().Login().Expect("MDTM", "213 20100501120000.123"), 0,
       {"MDTM f.mp4"}},
      {"MDTM unknown, MLST says",
       FaultScript().Login({{"MLST type*;modify*;"}}).Expect("MDTM", "502 No").Expect("MLST", entry),
       0, {"MDTM f.mp4", "MLST f.mp4"}},
      {"MDTM unknown, no MLST", FaultScript().Login().Expect("MDTM", "500 What?"),
       static_cast<std::uint32_t>(EOPNOTSUPP), {"MDTM f.mp4"}},
      {"MDTM refuses, MLST says",
       FaultScript().Login({{"MLST type*;modify*;"}}).Expect("MDTM", "550 Not a plain file")
           .Expect("MLST", entry),
       0, {"MDTM f.mp4", "MLST f.mp4"}},
      {"a missing file", FaultScript().Login().Expect("MDTM", "550 No such file"),
       static_cast<std::uint32_t>(ENOENT), {"MDTM f.mp4"}},
      {"missing for MLST too",
       FaultScript().Login({{"MLST type*;modify*;"}}).Expect("MDTM", "550 No").Expect("MLST", "550 No"),
       static_cast<std::uint32_t>(ENOENT), {"MDTM f.mp4", "MLST f.mp4"}},
      {"MLST without a modify fact",
       FaultScript().Login({{"MLST type*;"}}).Expect("MDTM", "502 No")
           .Expect("MLST", "250-Listing\r\n type=file; f.mp4\r\n250 End"),
       static_cast<std::uint32_t>(EOPNOTSUPP), {"MDTM f.mp4", "MLST f.mp4"}},
      {"a busy server", FaultScript().Login().Expect("MDTM", "421 Too many"), kExtendedError,
       {"MDTM f.mp4"}},
      {"a time that is none", FaultScript().Login().Expect("MDTM", "213 soon"),
       static_cast<std::uint32_t>(EPROTO), {"MDTM f.mp4"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.script);
    {
      Session s(server);
      ASSERT_NE(s.conn(), kNoHandle);
      FileTime t;
      bool ok = FtpGetFileTime(s.conn(), "f.mp4", &t);
      EXPECT_EQ(ok, row.code == 0);
      if (ok) {
        EXPECT_EQ(t.Count() / 10'000'000, kMay2010Noon / 10'000'000);
      } else {
        EXPECT_EQ(GetLastError(), row.code) << LastResponse();
      }
      s.Close();
    }
    EXPECT_EQ(server.Commands(), Concat(Concat(kLogin, row.commands), {"QUIT"}));
  }
}

TEST(InetFault, AnUnsupportedMdtmIsNotAskedAgain) {
  FaultServer server(FaultScript().Login().Expect("MDTM", "502 No").Expect("DELE", "250 Deleted")
                         .Expect("DELE", "550 No such file"));
  Session s(server);
  ASSERT_NE(s.conn(), kNoHandle);
  FileTime t;
  EXPECT_FALSE(FtpGetFileTime(s.conn(), "f.mp4", &t));
  EXPECT_FALSE(FtpGetFileTime(s.conn(), "f.mp4", &t));
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EOPNOTSUPP));
  EXPECT_TRUE(FtpDeleteFile(s.conn(), "f.mp4"));
  EXPECT_FALSE(FtpDeleteFile(s.conn(), "f.mp4"));
  EXPECT_EQ(GetLastError(), kExtendedError);
  s.Close();
  EXPECT_EQ(server.Commands(), Concat(kLogin, {"MDTM f.mp4", "DELE f.mp4", "DELE f.mp4", "QUIT"}));
}

TEST(InetFault, Utf8PathsAreAnnouncedOnlyWhenBothSidesWantThem) {
  struct Row {
    const char* name;
    bool utf8;
    std::vector<std::string> features;
    Commands commands;
  };
  const Row rows[] = {
      {"asked and offered", true, {"UTF8", "MDTM"}, Concat(kLogin, {"OPTS UTF8 ON", "QUIT"})},
      {"asked, not offered", true, {"MDTM"}, Concat(kLogin, {"QUIT"})},
      {"offered, not asked", false, {"UTF8"}, Concat(kLogin, {"QUIT"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultScript script = FaultScript().Login(row.features);
    if (row.utf8 && row.features.front() == "UTF8") script.Expect("OPTS", "200 Always on");
    FaultServer server(script);
    Options options = ShortOptions();
    options.utf8 = row.utf8;
    {
      Session s(server, options);
      ASSERT_NE(s.conn(), kNoHandle);
      s.Close();
    }
    EXPECT_EQ(server.Commands(), row.commands);
  }
}

TEST(InetFault, Ipv6UsesEprt) {
  FaultScript ok = FaultScript().Login().Expect("TYPE", "200 I").Expect("EPRT", "200 Ok")
                       .Expect("STOR", "150 Go").ConnectData().ReceiveData().Send("226 Done")
                       .Expect("SIZE", "213 1000");
  FaultScript refused = FaultScript().Login().Expect("TYPE", "200 I")
                            .Expect("EPRT", "522 Network protocol not supported, use (1)");
  FaultServer server({ok, refused}, /*ipv6=*/true);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "accepted" : "refused");
    Session s(server);
    ASSERT_NE(s.conn(), kNoHandle) << GetLastError();
    Handle file = FtpOpenFile(s.conn(), "f.bin", TransferType::kBinary);
    if (round == 0) {
      ASSERT_NE(file, kNoHandle) << GetLastError();
      ASSERT_TRUE(WriteAll(file, Pattern(1000)));
      EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError();
    } else {
      // Refused EPRT, then refused EPSV: PORT and PASV cannot carry an
      // IPv6 address, so there is nothing left to try.
      EXPECT_EQ(file, kNoHandle);
      EXPECT_EQ(GetLastError(), kExtendedError);
    }
    s.Close();
  }
  EXPECT_EQ(server.Transcript(),
            Concat(Concat(kLogin, {"TYPE I", "EPRT *", "STOR f.bin", "[data 1000]", "SIZE f.bin",
                                   "QUIT"}),
                   Concat(kLogin, {"TYPE I", "EPRT *", "EPSV", "QUIT"})));
}

TEST(InetFault, ArgumentsThatCouldSmuggleACommandSendNothing) {
  const std::string bad[] = {"x\r\nDELE y", "x\nDELE y", "x\rDELE y", "x\0DELE y"s};
  FaultServer server(FaultScript().Login());
  Handle net = InternetOpen("ovixftp", ShortOptions());
  for (const std::string& b : bad) {
    SCOPED_TRACE(b);
    for (int field = 0; field < 3; ++field) {
      Handle h = InternetConnect(net, field == 0 ? "127.0.0.1" + b : server.host(), server.port(),
                                 field == 1 ? b : "u", field == 2 ? b : "secret");
      EXPECT_EQ(h, kNoHandle);
      EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EINVAL));
    }
  }
  // The first connection the server sees is this one: the refused ones never
  // reached it.
  Handle conn = InternetConnect(net, server.host(), server.port(), "u", "secret");
  ASSERT_NE(conn, kNoHandle);
  FindData d;
  for (const std::string& b : bad) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(FtpSetCurrentDirectory(conn, b));
    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EINVAL));
    EXPECT_FALSE(FtpCreateDirectory(conn, b));
    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EINVAL));
    EXPECT_EQ(FtpFindFirstFile(conn, b, &d), kNoHandle);
    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EINVAL));
    EXPECT_EQ(FtpOpenFile(conn, b, TransferType::kBinary), kNoHandle);
    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EINVAL));
    EXPECT_FALSE(FtpDeleteFile(conn, b));
    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EINVAL));
    FileTime t;
    EXPECT_FALSE(FtpGetFileTime(conn, b, &t));
    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EINVAL));
  }
  EXPECT_TRUE(InternetCloseHandle(net));
  EXPECT_EQ(server.Commands(), Concat(kLogin, {"QUIT"}));
}

TEST(InetFault, AnUnansweredQuitStillCloses) {
  FaultServer server(FaultScript().Login().After("silence"));
  Session s(server, ShortOptions(std::chrono::milliseconds(300)));
  ASSERT_NE(s.conn(), kNoHandle);
  EXPECT_TRUE(s.Close());
  EXPECT_EQ(server.Commands(), Concat(kLogin, {"QUIT"}));
}

}  // namespace
}  // namespace ovix::inet
