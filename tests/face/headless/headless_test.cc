// The headless face: what tests and the command line rely on when they drive
// the control without a screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "face/headless/headless_face.h"

namespace ovix {
namespace {

TEST(HeadlessLoop, HooksThenTheActionsQueuedBeforeTheYield) {
  HeadlessLoop loop;
  std::vector<std::string> order;
  loop.OnYield([&](std::size_t n) { order.push_back("hook " + std::to_string(n)); });
  loop.Post([&] {
    order.push_back("first");
    // Queued while the yield runs: waits for the next one.
    loop.Post([&] { order.push_back("later"); });
  });
  loop.Post([&] { order.push_back("second"); });
  loop.Yield();
  EXPECT_EQ(order, (std::vector<std::string>{"hook 1", "first", "second"}));
  EXPECT_EQ(loop.PendingCount(), 1u);
  loop.Yield();
  EXPECT_EQ(order.back(), "later");
  EXPECT_EQ(loop.YieldCount(), 2u);
  EXPECT_EQ(loop.PendingCount(), 0u);
}

TEST(HeadlessLoop, AtYieldRunsOnceAtItsYield) {
  HeadlessLoop loop;
  std::vector<std::size_t> ran;
  loop.AtYield(3, [&] { ran.push_back(loop.YieldCount()); });
  for (int i = 0; i < 5; ++i) loop.Yield();
  EXPECT_EQ(ran, std::vector<std::size_t>{3});
}

TEST(HeadlessLoop, RunPendingOutsideAYield) {
  HeadlessLoop loop;
  int runs = 0;
  loop.OnYield([&](std::size_t) { ADD_FAILURE() << "no yield happened"; });
  loop.Post([&] { ++runs; });
  loop.RunPending();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(loop.YieldCount(), 0u);
}

TEST(HeadlessButton, ADisabledButtonDoesNothing) {
  HeadlessButton button(u"上传");
  int clicks = 0;
  button.OnClick([&] { ++clicks; });
  button.SetEnabled(false);
  EXPECT_FALSE(button.Click());
  EXPECT_EQ(clicks, 0);
  button.SetEnabled(true);
  EXPECT_TRUE(button.Click());
  EXPECT_EQ(clicks, 1);
  button.OnClick({});
  EXPECT_FALSE(button.Click()) << "no handler: nothing to run";
}

TEST(HeadlessLabel, ShownOnlyWhenRepainted) {
  HeadlessLabel label;
  label.KeepHistory(true);
  label.SetCaption(u"进度：40%");
  EXPECT_FALSE(label.Painted());
  label.SetCaption(u"正在验证...");
  label.Refresh();
  EXPECT_TRUE(label.Painted());
  EXPECT_EQ(label.Captions(), (std::vector<std::u16string>{u"进度：40%", u"正在验证..."}));
  EXPECT_EQ(label.Shown(), std::vector<std::u16string>{u"正在验证..."});
}

TEST(HeadlessLabel, KeepsNoHistoryUnlessAsked) {
  HeadlessFace face;
  for (int i = 0; i < 3; ++i) {
    face.Label1().SetCaption(u"进度：40%");
    face.Label1().Refresh();
    face.ProgressBar1().SetValue(40);
  }
  EXPECT_TRUE(face.Label1().Captions().empty());
  EXPECT_TRUE(face.Label1().Shown().empty());
  EXPECT_TRUE(face.ProgressBar1().Values().empty());
  EXPECT_EQ(face.Label1().RefreshCount(), 3u);
  EXPECT_EQ(face.Label1().Caption(), u"进度：40%");
}

TEST(HeadlessDialog, AnswersAsTheHostSays) {
  HeadlessDialog dialog;
  dialog.ShowOpen();
  EXPECT_EQ(dialog.FileName(), u"") << "empty until a file is chosen";
  dialog.Choose(u"/media/clip.mp4");
  dialog.ShowOpen();
  EXPECT_EQ(dialog.FileName(), u"/media/clip.mp4");
  dialog.CloseWithoutChoice();
  dialog.ShowOpen();
  EXPECT_EQ(dialog.FileName(), u"/media/clip.mp4") << "a close keeps the last choice";
  EXPECT_EQ(dialog.ShowCount(), 3u);
}

TEST(HeadlessDialog, FilterRefusalKeepsTheOldFilter) {
  HeadlessDialog dialog;
  dialog.SetFilter(u"odd|pieces|count|");  // taken: the Qt dialog takes any text
  dialog.RefuseFilterWhen([](const std::u16string& f) { return f.empty(); });
  EXPECT_THROW(dialog.SetFilter(u""), Error);
  EXPECT_EQ(dialog.Filter(), u"odd|pieces|count|");
}

TEST(HeadlessFace, DesignCaptions) {
  HeadlessFace face;
  EXPECT_EQ(face.LabelFname().Caption(), u"上传文件：");
  EXPECT_EQ(face.Browse().Caption(), u"浏览");
  EXPECT_EQ(face.Upload().Caption(), u"上传");
  EXPECT_EQ(face.Cancel().Caption(), u"取消");
  EXPECT_EQ(face.Label1().Caption(), u"");
  EXPECT_EQ(face.ProgressBar1().Value(), 0);
}

}  // namespace
}  // namespace ovix
