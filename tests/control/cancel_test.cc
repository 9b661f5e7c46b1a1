// The Cancel click: scripted at chosen yields of a running transfer, between
// uploads, and on a control that is not configured.
#include <gtest/gtest.h>

#include <filesystem>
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
      h.face.Events().Post([&] { h.face.CancelButton().Click(); });
    } else {
      h.face.Events().AtYield(row.at_yield, [&] { h.face.CancelButton().Click(); });
    }
    h.ClickUpload();

    std::vector<std::u16string> captions = {u"", u"正在验证...", u"连接服务器..."};
    captions.insert(captions.end(), row.progress_captions.begin(), row.progress_captions.end());
    EXPECT_EQ(h.face.Status().Captions(), captions);
    EXPECT_EQ(h.face.Progress().Values(), row.bar);
    EXPECT_FALSE(h.control.HoldsFtp());
    const fs::path copy = server.account().root / "clip.mp4";
    if (row.completes) {
      EXPECT_EQ(h.Status(), u"clip.mp4 上传成功");
      EXPECT_EQ(h.face.Progress().Value(), 100);
      ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UploadSuccess"});
      EXPECT_EQ(h.recorder.events[0].mediafile_id, 7);
      EXPECT_EQ(h.recorder.events[0].file_size, static_cast<std::int32_t>(row.size));
      EXPECT_EQ(fs::file_size(copy), row.size);
    } else {
      EXPECT_EQ(h.Status(), u"已取消");
      EXPECT_EQ(h.face.Progress().Value(), 0);
      EXPECT_TRUE(h.recorder.events.empty());
      EXPECT_EQ(h.face.Events().YieldCount(), row.at_yield) << "no chunk after the cancel";
      // The partial copy is removed, so that a retry finds the name free.
      EXPECT_FALSE(fs::exists(copy));
    }
  }
}

TEST(Cancel, ARetryAfterACancelUploads) {
  PyFtpServer server;
  Harness h;
  h.Configure(server.account());
  const fs::path local = h.MakeFile("clip.mp4", 10000);
  h.SetPath(local);
  h.face.Events().AtYield(2, [&] { h.face.CancelButton().Click(); });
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
  h.face.Events().Post([&] { h.face.CancelButton().Click(); });
  h.ClickUpload();
  EXPECT_EQ(h.face.Events().YieldCount(), 0u);
  ASSERT_EQ(h.face.Events().PendingCount(), 1u);
  h.face.Events().RunPending();
  EXPECT_EQ(h.face.CancelButton().ClickCount(), 1u);
  EXPECT_EQ(h.Kinds(), std::vector<std::string>{"UploadSuccess"});
  EXPECT_EQ(h.Status(), u"clip.mp4 上传成功");
  EXPECT_EQ(h.face.Progress().Value(), 100);
}

TEST(Cancel, BetweenUploadsChangesNothing) {
  Harness h;
  h.ConfigureNoServer();
  h.face.Status().SetCaption(u"before");
  h.face.Status().ClearHistory();
  h.face.CancelButton().Click();
  EXPECT_EQ(h.Status(), u"before");
  EXPECT_TRUE(h.face.Status().Captions().empty());
  EXPECT_TRUE(h.recorder.events.empty());
}

TEST(Cancel, NotConfigured) {
  Harness h;
  h.face.CancelButton().Click();
  EXPECT_EQ(h.face.Status().Shown(), std::vector<std::u16string>{u"无法获取配置参数，不能进行上传。"});
  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"});
  EXPECT_EQ(h.recorder.events[0].msg, u"无法获取配置参数，不能进行上传。");
  EXPECT_EQ(h.recorder.events[0].status_then, u"无法获取配置参数，不能进行上传。");
}

}  // namespace
}  // namespace ovix::testing
