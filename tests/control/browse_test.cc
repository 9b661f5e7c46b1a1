// The Browse click: the dialog, the existence test and the type check
// against the filter.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "tests/control/harness.h"

namespace ovix::testing {
namespace {

std::u16string U(const std::filesystem::path& p) { return CodePage::Utf8().FromAnsi(p.string()); }

TEST(Browse, Outcomes) {
  struct Row {
    const char* name;
    std::u16string filter;
    // A file of that name is made in the temporary directory; nullptr: the
    // dialog is closed without a choice.
    const char* file;
    bool make = true;
    bool kept;  // Text1 keeps the path
    std::optional<std::u16string> error;
  };
  const std::u16string media = u"视频文件(*.mp4;*.avi)|*.mp4;*.avi";
  const Row rows[] = {
      {"nothing chosen", media, nullptr, false, false, std::nullopt},
      {"missing file", media, "gone.mp4", false, true, u"指定文件不存在。"},
      {"extension in the filter", media, "clip.mp4", true, true, std::nullopt},
      {"both sides lower-cased", media, "clip.MP4", true, true, std::nullopt},
      {"extension not in the filter", media, "clip.wmv", true, false, u"不允许上传此类文件。"},
      // Inside the filter's text but no pattern's extension.
      {"substring .mp", media, "clip.mp", true, false, u"不允许上传此类文件。"},
      {"substring .av", media, "clip.av", true, false, u"不允许上传此类文件。"},
      {"substring .a", u"视频文件|*.mp4;*.avi", "payload.a", true, false, u"不允许上传此类文件。"},
      {"found in a description only", u"Clip.avi files|*.mp4", "clip.avi", true, false,
       u"不允许上传此类文件。"},
      {"second pattern of a list", u"视频文件|*.mp4;*.avi", "clip.AVI", true, true, std::nullopt},
      {"spaces around a pattern", u"视频文件|*.mp4; *.avi |音频|*.mp3", "song.mp3", true, true,
       std::nullopt},
      {"pattern of a later pair", u"视频|*.mp4|音频|*.mp3;*.wav", "a.wav", true, true, std::nullopt},
      // However the patterns are written down, each is one.
      {"one pattern, no description", u"*.mp4", "clip.mp4", true, true, std::nullopt},
      {"a list, no description", u"*.mp4;*.avi", "clip.avi", true, true, std::nullopt},
      {"patterns apart by a space", u"v|*.mp4 *.avi", "clip.mp4", true, true, std::nullopt},
      {"patterns apart by a comma", u"v|*.mp4,*.avi", "clip.mp4", true, true, std::nullopt},
      {"patterns apart by a tab", u"v|*.mp4\t*.avi", "clip.avi", true, true, std::nullopt},
      {"a trailing tab", u"v|*.mp4\t", "clip.mp4", true, true, std::nullopt},
      {"fields out of step", u"v|mp4|*.mp4", "clip.mp4", true, true, std::nullopt},
      {"an empty pattern field", u"v||*.mp4", "clip.mp4", true, true, std::nullopt},
      // ... and a part of one is still none.
      {"substring .a, no description", u"*.avi", "payload.a", true, false, u"不允许上传此类文件。"},
      {"substring .mp, no description", u"*.mp4;*.avi", "clip.mp", true, false,
       u"不允许上传此类文件。"},
      {"substring .av, apart by a space", u"v|*.mp4 *.avi", "clip.av", true, false,
       u"不允许上传此类文件。"},
      {"a description's word, no wildcard", u"Clips and .mov files|*.mp4", "x.mov", true, false,
       u"不允许上传此类文件。"},
      // Case folded beyond Latin-1, the same way on both sides.
      {"Greek", u"希腊|*.αβγ", "x.ΑΒΓ", true, true, std::nullopt},
      {"full-width", u"全角|*.ｍｐ４", "x.ＭＰ４", true, true, std::nullopt},
      {"Cyrillic", u"西里尔|*.мп", "x.МП", true, true, std::nullopt},
      {"different Greek letters", u"希腊|*.αβγ", "x.ΑΒΔ", true, false, u"不允许上传此类文件。"},
      {"initial filter takes .err", u"???|*.err", "log.err", true, true, std::nullopt},
      {"initial filter refuses .mp4", u"???|*.err", "clip.mp4", true, false, u"不允许上传此类文件。"},
      // No "." at all: no extension, so no type the filter allows.
      {"no dot at all", u"???|*.err|All|*", "clip", true, false, u"不允许上传此类文件。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.ConfigureNoServer();
    h.control.SetFilter(row.filter);
    std::u16string path;
    if (row.file != nullptr) {
      std::filesystem::path p = h.dir() / row.file;
      if (row.make) h.MakeFile(row.file, 10);
      path = U(p);
      if (std::string(row.name) == "no dot at all") {
        ASSERT_EQ(path.find(u'.'), std::u16string::npos) << "the temporary directory has a dot";
      }
      h.face.SelectFile().Choose(path);
    }
    h.face.Browse().Click();
    EXPECT_EQ(h.face.SelectFile().ShowCount(), 1u);
    EXPECT_EQ(h.face.Text1().Text(), row.kept ? path : u"");
    EXPECT_EQ(h.Status(), u"") << "Browse leaves the status line alone";
    if (row.error) {
      ASSERT_EQ(h.recorder.events.size(), 1u);
      EXPECT_EQ(h.recorder.events[0].kind, "UCError");
      EXPECT_EQ(h.recorder.events[0].msg, *row.error);
    } else {
      EXPECT_TRUE(h.recorder.events.empty());
    }
  }
}

TEST(Browse, DotInADirectoryNameStartsTheExtension) {
  Harness h;
  h.ConfigureNoServer();
  std::filesystem::create_directory(h.dir() / "media.dir");
  h.MakeFile("media.dir/clip", 5);
  const std::u16string path = U(h.dir() / "media.dir" / "clip");
  // The extension is ".dir/clip": found in this filter, not in the initial one.
  h.control.SetFilter(u"Odd|*.dir/clip");
  h.face.SelectFile().Choose(path);
  h.face.Browse().Click();
  EXPECT_EQ(h.face.Text1().Text(), path);
  EXPECT_TRUE(h.recorder.events.empty());

  h.control.SetFilter(u"Media|*.dir");
  h.face.Browse().Click();
  EXPECT_EQ(h.face.Text1().Text(), u"");
  ASSERT_EQ(h.recorder.events.size(), 1u);
  EXPECT_EQ(h.recorder.events[0].msg, u"不允许上传此类文件。");
}

TEST(Browse, ADirectoryPassesTheExistenceTest) {
  Harness h;
  h.ConfigureNoServer();
  std::filesystem::create_directory(h.dir() / "folder.err");
  const std::u16string path = U(h.dir() / "folder.err");
  h.face.SelectFile().Choose(path);
  h.face.Browse().Click();
  EXPECT_EQ(h.face.Text1().Text(), path);
  EXPECT_TRUE(h.recorder.events.empty());
}

TEST(Browse, NotConfigured) {
  Harness h;
  h.face.Text1().SetText(u"/some/where.err");
  h.face.SelectFile().Choose(u"/other.err");
  h.face.Browse().Click();
  EXPECT_EQ(h.face.SelectFile().ShowCount(), 0u) << "no dialog";
  EXPECT_EQ(h.face.Text1().Text(), u"/some/where.err");
  EXPECT_EQ(h.Status(), u"无法获取配置参数，不能进行上传。");
  EXPECT_EQ(h.face.Label1().Shown().back(), u"无法获取配置参数，不能进行上传。");
  ASSERT_EQ(h.recorder.events.size(), 1u);
  EXPECT_EQ(h.recorder.events[0].msg, u"无法获取配置参数，不能进行上传。");
  EXPECT_EQ(h.recorder.events[0].status_then, u"无法获取配置参数，不能进行上传。");
}

TEST(Browse, ClosingWithoutAChoiceKeepsTheDialogsLastFile) {
  Harness h;
  h.ConfigureNoServer();
  const std::u16string path = U(h.MakeFile("first.err", 3));
  h.face.SelectFile().Choose(path);
  h.face.Browse().Click();
  h.face.SelectFile().CloseWithoutChoice();
  h.face.Text1().SetText(u"");
  h.face.Browse().Click();
  EXPECT_EQ(h.face.Text1().Text(), path);
  EXPECT_TRUE(h.recorder.events.empty());
}

}  // namespace
}  // namespace ovix::testing
