// The texts of the terminal's status line, by table: fitting a status to
// the columns (wide characters take two, a surrogate pair is never split),
// the progress line at several widths, bytes and times for people, and
// server bytes made harmless.
#include <string>

#include <gtest/gtest.h>

#include "host/cli/terminal_text.h"
#include "platform/codepage.h"

namespace ovix::cli {
namespace {

TEST(TerminalText, FitStatusKeepsTheLastWordAndNeverSplitsACharacter) {
  struct Row {
    std::u16string text;
    int columns;
    std::u16string fitted;
    int width;
  };
  const Row rows[] = {
      {u"clip.mp4 上传成功", 40, u"clip.mp4 上传成功", 17},
      {u"aaaaaaaaaa.mp4 上传成功", 15, u"aaa... 上传成功", 15},
      {u"会议录音会议.wav 上传成功", 16, u"会议... 上传成功", 16},
      // An odd room: a wide character that would take the last column stays out.
      {u"会议录音会议.wav 上传成功", 15, u"会... 上传成功", 14},
      // The last word does not fit with "...": the start is kept instead.
      {u"abc 上传成功", 8, u"abc 上传", 8},
      {u"a\U0001F600b", 2, u"a", 1},
      {u"a\U0001F600b", 3, u"a\U0001F600", 3},
      {u"e\u0301te", 3, u"e\u0301te", 3},  // a combining mark takes no column
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(row.text) + " in " + std::to_string(row.columns));
    const std::u16string fitted = FitStatus(row.text, row.columns);
    EXPECT_EQ(ToUtf8(fitted), ToUtf8(row.fitted));
    EXPECT_EQ(DisplayWidth(fitted), row.width);
  }
}

TEST(TerminalText, TheProgressLineDropsItsPartsInOrderOfImportance) {
  const ProgressLine moving{.status = u"上传中", .started = true, .percent = 50, .bytes = 1 << 20,
                            .total = 2 << 20, .rate = 1 << 20, .seconds_left = 1};
  ProgressLine stalled = moving;
  stalled.stalled = true;
  const ProgressLine done{.status = u"上传中", .started = true, .percent = 150, .bytes = 2 << 20,
                          .total = 2 << 20};
  struct Row {
    const char* name;
    ProgressLine line;
    int columns;
    std::string text;
  };
  const Row rows[] = {
      {"not started: the status only", {.status = u"正在连接"}, 80, "正在连接"},
      {"everything", moving, 80, "上传中  [############            ]  1.0 MiB / 2.0 MiB   50%  1.0 MiB/s  1s left"},
      {"no room for the bar, the rate, the time left", moving, 40, "上传中  1.0 MiB / 2.0 MiB   50%"},
      {"the percent only", moving, 20, "上传中   50%"},
      {"no columns at all", moving, 0, ""},
      {"stalled", stalled, 80, "上传中  [############            ]  1.0 MiB / 2.0 MiB   50%  1.0 MiB/s  stalled"},
      {"over 100 is shown as 100, no rate yet", done, 80, "上传中  [########################]  2.0 MiB / 2.0 MiB  100%"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = FormatProgressLine(row.line, row.columns);
    EXPECT_EQ(text, row.text);
    // The last column stays free.
    if (row.columns > 0) { EXPECT_LT(DisplayWidth(FromUtf8(text)), row.columns); }
  }
}

TEST(TerminalText, BytesAndTimesForPeople) {
  EXPECT_EQ(HumanBytes(0), "0 B");
  EXPECT_EQ(HumanBytes(1023), "1023 B");
  EXPECT_EQ(HumanBytes(1024), "1.0 KiB");
  EXPECT_EQ(HumanBytes(1536), "1.5 KiB");
  EXPECT_EQ(HumanBytes(5.0 * 1024 * 1024 * 1024 * 1024 * 1024), "5120.0 TiB");  // no unit past TiB
  EXPECT_EQ(HumanDuration(0), "0s");
  EXPECT_EQ(HumanDuration(0.2), "1s");  // rounded up: never "0s" before the end
  EXPECT_EQ(HumanDuration(59.5), "1m 00s");
  EXPECT_EQ(HumanDuration(3599), "59m 59s");
  EXPECT_EQ(HumanDuration(3725), "1h 02m");
}

TEST(TerminalText, ServerBytesCannotSteerTheTerminal) {
  struct Row {
    std::string bytes;
    std::string shown;
  };
  const Row rows[] = {
      {"视频 ok", "视频 ok"},
      {"a\x1b[31m", "a\\x1b[31m"},
      {"\xc2\x9b", "\\xc2\\x9b"},          // C1 CSI
      {"\xe2\x80\xae", "\\u{202e}"},       // right-to-left override
      {"\xff\xc0\xaf", "\\xff\\xc0\\xaf"},  // no UTF-8, an overlong form
      {"a\\b", "a\\\\b"},
  };
  for (const Row& row : rows) EXPECT_EQ(EscapeForTerminal(row.bytes), row.shown) << row.bytes;
}

}  // namespace
}  // namespace ovix::cli
