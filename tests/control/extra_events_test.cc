// The events for hosts that follow an upload (UC_FtpUploadExtendedEvents):
// the file chosen, the progress in bytes, a cancel that stopped the
// transfer; in order among the control's own events, against a real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/control/harness.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;

// Every event as one line, in the order the host got them.
class FollowingSink : public UC_FtpUploadExtendedEvents {
 public:
  void UploadSuccess(std::int16_t, const std::u16string& FileName, const std::u16string&,
                     std::int32_t FileSize, const std::u16string&, const std::u16string&) override {
    log.push_back("UploadSuccess " + Utf8(FileName) + " " + std::to_string(FileSize));
  }
  void UCError(const std::u16string& Msg) override { log.push_back("UCError " + Utf8(Msg)); }
  void UploadProgress(std::int16_t Percent, std::int64_t BytesSent, std::int64_t Total) override {
    log.push_back("Progress " + std::to_string(Percent) + " " + std::to_string(BytesSent) + " " +
                  std::to_string(Total));
  }
  void FileChosen(const std::u16string& Path) override { log.push_back("FileChosen " + Utf8(Path)); }
  void UploadCancelled() override { log.push_back("Cancelled"); }

  std::vector<std::string> log;
};

std::u16string U(const fs::path& p) { return CodePage::Utf8().FromAnsi(p.string()); }

TEST(ExtraEvents, AnUploadAsAFollowingHostSeesIt) {
  struct Row {
    const char* name;
    std::size_t size;
    std::size_t cancel_at_yield;  // 0: no Cancel click
    bool taken;                   // the name exists on the server already
    std::vector<std::string> after_choice;
  };
  const Row rows[] = {
      {"whole upload", 2500, 0, false,
       {"Progress 40 1000 2500", "Progress 80 2000 2500", "Progress 100 2500 2500",
        "UploadSuccess clip.mp4 2500"}},
      {"cancel that stops the transfer", 10000, 3, false,
       {"Progress 10 1000 10000", "Progress 20 2000 10000", "Progress 30 3000 10000", "Cancelled"}},
      // The rest is still sent: the upload completes and no Cancelled is told.
      {"cancel too late to stop it", 2500, 2, false,
       {"Progress 40 1000 2500", "Progress 80 2000 2500", "Progress 100 2500 2500",
        "UploadSuccess clip.mp4 2500"}},
      {"empty file", 0, 0, false, {"Progress 100 0 0", "UploadSuccess clip.mp4 0"}},
      {"name taken: no transfer, no progress", 2500, 0, true, {"UCError 服务器上已经存在同名的文件"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PyFtpServer server;
    if (row.taken) {
      std::ofstream(server.account().root / "clip.mp4") << "somebody's";
    }
    Harness h;
    FollowingSink sink;
    h.control.Advise(&sink);
    h.Configure(server.account());
    h.control.SetFilter(u"视频|*.mp4");
    const fs::path local = h.MakeFile("clip.mp4", row.size);
    h.face.SelectFile().Choose(U(local));
    ASSERT_TRUE(h.face.Browse().Click());
    if (row.cancel_at_yield != 0)
      h.face.Loop().AtYield(row.cancel_at_yield, [&] { h.face.Cancel().Click(); });
    h.ClickUpload();

    std::vector<std::string> expected = {"FileChosen " + local.string()};
    expected.insert(expected.end(), row.after_choice.begin(), row.after_choice.end());
    EXPECT_EQ(sink.log, expected);
  }
}

// A write that the server holds up, cancelled inside that wait: the
// transfer's last event repeats the count it had told, and is no progress.
TEST(ExtraEvents, ACancelInsideAHeldWriteIsToldOnce) {
  FaultServer server(HeldTransfer());
  Harness h;
  FollowingSink sink;
  h.control.Advise(&sink);
  FtpAccount account;
  account.port = server.port();
  account.user = "user";
  account.password = "secret";
  h.Configure(account);
  h.SetPath(h.MakeFile("clip.mp4", 16 << 20));
  // Each chunk yields once after its write; yields in a row with no event
  // between them are the write waiting for room.
  std::size_t events_then = 0;
  int quiet_yields = 0;
  bool clicked = false;
  h.face.Loop().OnYield([&](std::size_t) {
    quiet_yields = sink.log.size() == events_then ? quiet_yields + 1 : 0;
    events_then = sink.log.size();
    if (!clicked && !sink.log.empty() && quiet_yields >= 3) {
      clicked = true;
      h.face.Cancel().Click();
    }
  });
  h.ClickUpload();
  ASSERT_TRUE(clicked) << "the write never waited";

  ASSERT_GE(sink.log.size(), 2u);
  EXPECT_EQ(sink.log.back(), "Cancelled");
  std::vector<std::string> progress(sink.log.begin(), sink.log.end() - 1);
  for (std::size_t i = 1; i < progress.size(); ++i)
    ASSERT_NE(progress[i], progress[i - 1]) << "a count told twice";
  for (const std::string& line : progress) EXPECT_EQ(line.rfind("Progress ", 0), 0u) << line;
}

TEST(ExtraEvents, FileChosenOnlyForANewAcceptedPath) {
  PyFtpServer server;  // Browse needs settings, not a connection
  Harness h;
  FollowingSink sink;
  h.control.Advise(&sink);
  h.Configure(server.account());
  h.control.SetFilter(u"视频|*.mp4");
  const fs::path clip = h.MakeFile("clip.mp4", 10);
  const fs::path other = h.MakeFile("其他.mp4", 10);
  const fs::path refused = h.MakeFile("clip.wmv", 10);
  struct Step {
    const char* name;
    const fs::path* choose;  // nullptr: the dialog closes without a choice
    std::vector<std::string> log;
  };
  const Step steps[] = {
      {"first choice", &clip, {"FileChosen " + clip.string()}},
      {"closed without a choice: the same path stays", nullptr, {}},
      {"the same file again", &clip, {}},
      {"another file", &other, {"FileChosen " + other.string()}},
      {"a type the filter refuses", &refused, {"UCError 不允许上传此类文件。"}},
      {"the first file after the refusal", &clip, {"FileChosen " + clip.string()}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    sink.log.clear();
    if (step.choose != nullptr)
      h.face.SelectFile().Choose(U(*step.choose));
    else
      h.face.SelectFile().CloseWithoutChoice();
    ASSERT_TRUE(h.face.Browse().Click());
    EXPECT_EQ(sink.log, step.log);
  }
}

}  // namespace
}  // namespace ovix::testing
