#include "platform/casefold.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace ovix {
namespace {

TEST(LowerCase, SimpleMappingOfEveryScript) {
  struct Row {
    std::u16string in, out;
  };
  const Row rows[] = {
      {u"CLIP.MP4", u"clip.mp4"},
      {u"ÀÉÎÕÜ×", u"àéîõü×"},  // the multiplication sign has no case
      {u"ΑΒΓΣ", u"αβγσ"},
      {u"ＭＰ４", u"ｍｐ４"},
      {u"МП", u"мп"},
      {u"\U00010400", u"\U00010428"},  // Deseret, outside the basic plane
      {u"视频文件|*.MP4", u"视频文件|*.mp4"},
      {std::u16string(u"A\xD800" u"B", 3), std::u16string(u"a\xD800" u"b", 3)},  // lone surrogate kept
      {u"", u""},
  };
  for (const Row& row : rows) EXPECT_EQ(LowerCase(row.in), row.out);
}

TEST(LowerCase, DoesNotFollowTheProcessLocale) {
  // A program in the C locale still folds every script.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(LowerCase(u"ΑΒΓ"), u"αβγ");
  std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
}  // namespace ovix
