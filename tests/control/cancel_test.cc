// The Cancel click: scripted at chosen yields of a running transfer, inside
// a write that the server holds up, between uploads, and on a control that
// is not configured.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/control/harness.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;

TEST(Cancel, AtChosenYields) {
  struct Row {
    const char* name;
    std::size_t size;
    std::size_t at_yield;  // the Cancel click runs inside this yield
    bool posted;           // queued before the Upload click instead
    std::vector<std::u16string> progress_captions;  // after "连接服务器..."
    std::vector<float> bar;
    bool completes;
  };
  const Row rows[] = {
      {"third chunk of 10 000 bytes", 10000, 3, false,
       {u"进度：10%", u"进度：20%", u"进度：30%", u"已取消"}, {0, 10, 20, 30, 0}, false},
      // Too late to stop anything: the transfer still sends the rest, and
      // its 100 % event completes the upload, which the face then shows.
      {"last full chunk of 2500 bytes", 2500, 2, false,
       {u"进度：40%", u"进度：80%", u"已取消", u"clip.mp4 上传成功"}, {0, 40, 80, 0, 100}, true},
      {"third chunk of 3000 bytes is the 100 % event", 3000, 3, false,
       {u"进度：33%", u"进度：66%", u"clip.mp4 上传成功"}, {0, 33, 66, 100}, true},
      // A click made while the thread was busy waits for the first yield.
      {"queued during the digest", 10000, 1, true, {u"进度：10%", u"已取消"}, {0, 10, 0}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PyFtpServer server;
    Harness h;
    h.Configure(server.account());
    h.control.SetMediafileId(7);
    const fs::path local = h.MakeFile("clip.mp4", row.size);
    h.SetPath(local);
    if (row.posted) {
      h.face.Loop().Post([&] { h.face.Cancel().Click(); });
    } else {
      h.face.Loop().AtYield(row.at_yield, [&] { h.face.Cancel().Click(); });
    }
    h.ClickUpload();

    std::vector<std::u16string> captions = {u"", u"正在验证...", u"连接服务器..."};
    captions.insert(captions.end(), row.progress_captions.begin(), row.progress_captions.end());
    EXPECT_EQ(h.face.Label1().Captions(), captions);
    EXPECT_EQ(h.face.ProgressBar1().Values(), row.bar);
    EXPECT_FALSE(h.control.HoldsFtp());
    const fs::path copy = server.account().root / "clip.mp4";
    if (row.completes) {
      EXPECT_EQ(h.Status(), u"clip.mp4 上传成功");
      EXPECT_EQ(h.face.ProgressBar1().Value(), 100);
      ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UploadSuccess"});
      EXPECT_EQ(h.recorder.events[0].mediafile_id, 7);
      EXPECT_EQ(h.recorder.events[0].file_size, static_cast<std::int32_t>(row.size));
      EXPECT_EQ(fs::file_size(copy), row.size);
    } else {
      EXPECT_EQ(h.Status(), u"已取消");
      EXPECT_EQ(h.face.ProgressBar1().Value(), 0);
      EXPECT_TRUE(h.recorder.events.empty());
      EXPECT_EQ(h.face.Loop().YieldCount(), row.at_yield) << "no chunk after the cancel";
      // The partial copy is removed, so that a retry finds the name free.
      EXPECT_FALSE(fs::exists(copy));
    }
  }
}

TEST(Cancel, WhileTheServerHoldsTheWrite) {
  // The server takes the data connection and stops reading: the write
  // waits for room, the loop runs inside that wait, and a click there ends
  // the transfer as a cancel, without waiting for the server's deadline.
  struct Row {
    const char* name;
    std::optional<std::uint64_t> read_first;  // bytes the server takes before it stops
  };
  const Row rows[] = {
      {"reads nothing", std::nullopt},
      {"reads 100 000 bytes, then nothing", 100'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultScript transfer;
    transfer.Login({{"MLST type*;size*;modify*;"}})
        .NarrowData(4096)
        .FreshName()
        .Expect("PORT", "200 PORT command successful.")
        .Expect("STOR", "150 Ok to send data.")
        .ConnectData();
    if (row.read_first) transfer.ReceiveData(*row.read_first);
    transfer.Silence();
    // Where the partial copy may be removed from.
    FaultScript removal;
    removal.LoginAgain()
        .Expect("DELE", "250 Deleted.");
    FaultServer server(std::vector<FaultScript>{transfer, removal});
    Harness h;
    FtpAccount account;
    account.port = server.port();
    account.user = "user";
    account.password = "secret";
    h.Configure(account);
    // Far more than the sockets' buffers hold (on loopback the sender's
    // grows to megabytes, whatever the server's window).
    h.SetPath(h.MakeFile("clip.mp4", 16 << 20));

    using Clock = std::chrono::steady_clock;
    Clock::time_point last{}, clicked{};
    std::size_t after_click = 0;
    h.face.Loop().OnYield([&](std::size_t) {
      const Clock::time_point now = Clock::now();
      if (clicked != Clock::time_point{}) {
        ++after_click;
      } else if (last != Clock::time_point{} && now - last >= std::chrono::milliseconds(80)) {
        // Chunks follow each other in microseconds: a pause this long is
        // the wait for room.
        clicked = now;
        h.face.Cancel().Click();
      }
      last = now;
    });
    h.ClickUpload();
    const Clock::time_point ended = Clock::now();

    ASSERT_NE(clicked, Clock::time_point{}) << "the write never waited";
    // Seen in the yield that took the click: the transfer yields no more.
    EXPECT_EQ(after_click, 0u);
    EXPECT_LT(ended - clicked, std::chrono::seconds(5));
    EXPECT_EQ(h.Status(), u"已取消");
    EXPECT_EQ(h.face.ProgressBar1().Value(), 0);
    EXPECT_TRUE(h.recorder.events.empty()) << "a cancel, not a failure";
    EXPECT_FALSE(h.control.HoldsFtp());
    const auto commands = server.Commands(std::chrono::milliseconds(3'000));
    EXPECT_NE(std::find(commands.begin(), commands.end(), "STOR clip.mp4"), commands.end());
  }
}

TEST(Cancel, ARetryAfterACancelUploads) {
  PyFtpServer server;
  Harness h;
  h.Configure(server.account());
  const fs::path local = h.MakeFile("clip.mp4", 10000);
  h.SetPath(local);
  h.face.Loop().AtYield(2, [&] { h.face.Cancel().Click(); });
  h.ClickUpload();
  EXPECT_EQ(h.Status(), u"已取消");
  h.ClickUpload();
  EXPECT_EQ(h.Status(), u"clip.mp4 上传成功");
  EXPECT_EQ(h.Kinds(), std::vector<std::string>{"UploadSuccess"});
  EXPECT_EQ(fs::file_size(server.account().root / "clip.mp4"), 10000u);
}

TEST(Cancel, AfterAShortUploadDoesNothing) {
  // Under 1000 bytes the transfer never yields: the queued click runs after
  // the Upload click, with nothing left to cancel.
  PyFtpServer server;
  Harness h;
  h.Configure(server.account());
  h.SetPath(h.MakeFile("clip.mp4", 800));
  h.face.Loop().Post([&] { h.face.Cancel().Click(); });
  h.ClickUpload();
  EXPECT_EQ(h.face.Loop().YieldCount(), 0u);
  ASSERT_EQ(h.face.Loop().PendingCount(), 1u);
  h.face.Loop().RunPending();
  EXPECT_EQ(h.face.Cancel().ClickCount(), 1u);
  EXPECT_EQ(h.Kinds(), std::vector<std::string>{"UploadSuccess"});
  EXPECT_EQ(h.Status(), u"clip.mp4 上传成功");
  EXPECT_EQ(h.face.ProgressBar1().Value(), 100);
}

TEST(Cancel, BetweenUploadsChangesNothing) {
  Harness h;
  h.ConfigureNoServer();
  h.face.Label1().SetCaption(u"before");
  h.face.Label1().ClearHistory();
  h.face.Cancel().Click();
  EXPECT_EQ(h.Status(), u"before");
  EXPECT_TRUE(h.face.Label1().Captions().empty());
  EXPECT_TRUE(h.recorder.events.empty());
}

TEST(Cancel, NotConfigured) {
  Harness h;
  h.face.Cancel().Click();
  EXPECT_EQ(h.face.Label1().Shown(), std::vector<std::u16string>{u"无法获取配置参数，不能进行上传。"});
  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"});
  EXPECT_EQ(h.recorder.events[0].msg, u"无法获取配置参数，不能进行上传。");
  EXPECT_EQ(h.recorder.events[0].status_then, u"无法获取配置参数，不能进行上传。");
}

}  // namespace
}  // namespace ovix::testing
