// What a failed upload may remove, through the whole ovixupload upload: only
// a file that this upload itself created. Real servers where they can show
// it; the scripted server for the replies no real server gives on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/ftp_servers.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kMlst = {"MLST type*;size*;modify*;"};

// Logged in, the name proved absent (MLST 550 with its reason), the active data
// connection granted: the STOR is next.
FaultScript UpToStor() {
  FaultScript script;
  script.Login(kMlst)
      .FreshName()
      .Expect("PORT", "200 PORT command successful.");
  return script;
}

bool Sent(const std::vector<std::string>& commands, const std::string& verb) {
  return std::any_of(commands.begin(), commands.end(),
                     [&](const std::string& c) { return c.starts_with(verb); });
}

class Cleanup : public ::testing::Test {
 protected:
  fs::path Sample(std::size_t size) {
    fs::path path = local_.path() / "clip.mp4";
    WriteSample(path, size);
    return path;
  }
  TempDir local_{"ovix-cleanup-local"};
};

// A second login that would take a DELE: a cleanup that should not happen
// shows in its commands.
FaultScript RemovalLogin() {
  FaultScript removal;
  removal.Send("220 ready")
      .Expect("USER", "331 more")
      .Expect("PASS", "230 in")
      .Expect("DELE", "250 Deleted.");
  return removal;
}

// After a search: the STOR that would follow it, taken up and stored whole.
FaultScript& StoredWhole(FaultScript& script) {
  return script.Expect("TYPE", "200 Type set to I.")
      .Expect("PORT", "200 PORT command successful.")
      .Expect("STOR", "150 Ok to send data.")
      .ConnectData()
      .ReceiveData()
      .Send("226 Transfer complete.");
}

TEST_F(Cleanup, OnlyAFileThisUploadCreatedIsRemoved) {
  const fs::path file = Sample(5000);
  struct Row {
    const char* name;
    FaultScript transfer;
    bool stor_sent;
    bool deleted;
  };
  std::vector<Row> rows;
  {
    // The search failed: whether the name is taken is unknown, so nothing
    // is sent that could overwrite it.
    FaultScript busy;
    busy.Login(kMlst).Expect("MLST", "451 Local error in processing.");
    rows.push_back({"MLST 451", StoredWhole(busy), false, false});
    FaultScript closing;
    closing.Login(kMlst).Expect("MLST", "421 Service not available, closing.").Close();
    rows.push_back({"MLST 421", closing, false, false});
    FaultScript size_busy;
    size_busy.Login()  // no MLST: SIZE before LIST
        .Expect("TYPE", "200 Type set to I.")
        .Expect("SIZE", "451 Local error in processing.");
    rows.push_back({"SIZE 451", size_busy, false, false});
    FaultScript no_data;
    no_data.Login()
        .Expect("TYPE", "200 Type set to I.")
        .Expect("SIZE", "502 Not implemented.")
        .Expect("MDTM", "502 Not implemented.")
        .Expect("PORT", "200 PORT command successful.")
        .Expect("LIST", "425 Can't open data connection.");
    rows.push_back({"LIST 425, without SIZE and MDTM", no_data, false, false});
  }
  {
    // The server would not take the STOR: whatever is there is not ours.
    FaultScript refused = UpToStor();
    refused.Expect("STOR", "553 Could not create file.");
    rows.push_back({"STOR 553", refused, true, false});
    FaultScript raced = UpToStor();
    raced.Expect("STOR", "553 clip.mp4: another client stored this name meanwhile.");
    rows.push_back({"another client stored the name first", raced, true, false});
  }
  {
    // It took our bytes under another name, and the name we asked for now
    // holds another client's file of another size.
    FaultScript renamed = UpToStor();
    renamed.Expect("STOR", "150 FILE: clip.mp4.1")
        .ConnectData()
        .ReceiveData()
        .Send("226 Transfer complete.")
        .ConfirmByMlst(17);
    rows.push_back({"stored under another name", renamed, true, false});
  }
  {
    // A drop box that may not list: the upload goes ahead, but a name it
    // could not see may be somebody's.
    FaultScript drop_box;
    drop_box.Login()
        .Expect("TYPE", "200 Type set to I.")
        .Expect("SIZE", "502 Not implemented.")
        .Expect("MDTM", "502 Not implemented.")
        .Expect("PORT", "200 PORT command successful.")
        .Expect("LIST", "532 Listing needs an account.")
        .Expect("PORT", "200 PORT command successful.")
        .Expect("STOR", "150 Ok to send data.")
        .ConnectData()
        .ReceiveData()
        .Send("426 Connection closed; transfer aborted.");
    rows.push_back({"a drop box that refuses to list", drop_box, true, false});
  }
  {
    // Proved absent and taken up, then broken: the partial copy is ours,
    // and goes on a fresh login (which knows the features already).
    FaultScript broken = UpToStor();
    broken.Expect("STOR", "150 Ok to send data.")
        .ConnectData()
        .ReceiveData()
        .Send("426 Connection closed; transfer aborted.");
    rows.push_back({"our own partial copy", broken, true, true});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(std::vector<FaultScript>{row.transfer, RemovalLogin()});
    RunResult r = RunOvix({"upload", "--para", ParaFor(server.account()), file.string()});
    EXPECT_EQ(r.status, 8) << r.out << r.err;
    const auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    EXPECT_EQ(events[0]["event"], "UCError") << r.out;
    EXPECT_EQ(events[0].value("Msg", ""), "无法进行上传文件") << r.out;
    // The removal login is never made where nothing may be removed.
    const auto commands = server.Commands(row.deleted ? 10s : 2s);
    EXPECT_EQ(Sent(commands, "STOR"), row.stor_sent);
    EXPECT_EQ(Sent(commands, "DELE"), row.deleted);
  }
}

// The status line and the detail of a search that failed: the code of the
// failure itself, and the step that failed, not the transfer's.
TEST_F(Cleanup, AFailedSearchEndsTheUploadWithItsOwnCode) {
  const fs::path file = Sample(3000);
  FaultScript busy;
  busy.Login(kMlst).Expect("MLST", "451 Local error in processing.");
  FaultServer server(busy);
  RunResult r = RunOvix({"upload", "--para", ParaFor(server.account()), file.string()});
  EXPECT_EQ(r.status, 8) << r.out << r.err;
  EXPECT_NE(r.err.find("无法进行上传文件(12003)"), std::string::npos) << r.err;
  const auto events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 1u) << r.out;
  EXPECT_EQ(events[0]["Detail"]["Step"], "existence") << r.out;
  EXPECT_EQ(events[0]["Detail"]["Command"], "MLST clip.mp4") << r.out;
  EXPECT_EQ(events[0]["Detail"]["ReplyCode"], 451) << r.out;
}

// A STOR the server turns down: the detail names the STOR, not the QUIT
// sent after it.
TEST_F(Cleanup, ARefusedStorIsTheCommandOfItsDetail) {
  const fs::path file = Sample(3000);
  FaultScript refused = UpToStor();
  refused.Expect("STOR", "553 Could not create file.");
  FaultServer server(refused);
  RunResult r = RunOvix({"upload", "--para", ParaFor(server.account()), file.string()});
  const auto events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 1u) << r.out;
  EXPECT_EQ(events[0]["Detail"]["Command"], "STOR clip.mp4") << r.out;
  EXPECT_EQ(events[0]["Detail"]["ReplyCode"], 553) << r.out;
}

// A user who may read and delete but neither store nor list: the other
// user's file under the name stays as it was.
TEST_F(Cleanup, AnotherUsersFileSurvivesAStorThePermissionsRefuse) {
  PyFtpOptions options;
  options.perm = "erd";
  PyFtpServer server(options);
  const fs::path theirs = server.account().root / "clip.mp4";
  WriteText(theirs, "another user's file");
  const fs::path file = Sample(5000);
  RunResult r = RunOvix({"upload", "--para", ParaFor(server.account()), file.string()});
  EXPECT_EQ(r.status, 8) << r.out << r.err;
  ASSERT_TRUE(fs::exists(theirs));
  EXPECT_EQ(ReadFileBytes(theirs), "another user's file");
}

// A name holding pattern characters, on a server whose LIST expands them:
// another file that the pattern matches does not make the name taken.
TEST_F(Cleanup, APatternInTheNameIsNoOtherFile) {
  OVIX_SKIP_WITHOUT_VSFTPD();
  VsFtpServer server;
  WriteText(server.account().root / "ab.mp4", "another file");
  const fs::path file = local_.path() / "a*.mp4";
  WriteSample(file, 4000);
  RunResult r = RunOvix({"upload", "--para", ParaFor(server.account()), file.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Md5Of(server.account().root / "a*.mp4"), Md5Of(file));
  EXPECT_EQ(ReadFileBytes(server.account().root / "ab.mp4"), "another file");
  // And now that it is there, it is refused as taken.
  RunResult again = RunOvix({"upload", "--para", ParaFor(server.account()), file.string()});
  EXPECT_EQ(again.status, 7) << again.out;
  EXPECT_NE(again.out.find("服务器上已经存在同名的文件"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace ovix::testing
