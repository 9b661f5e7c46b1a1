// Cutting standard input into lines: wherever the reads end, with a limit
// on a line, and lines appended while one is handled.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/common/line_buffer.h"

namespace ovix {
namespace {

std::vector<std::string> Drain(LineBuffer& lines) {
  std::vector<std::string> out;
  while (auto line = lines.Next()) out.push_back(line->too_long ? "<too long>" : line->text);
  return out;
}

TEST(LineBuffer, CutsLinesWhereverTheReadsEnd) {
  struct Row {
    const char* name;
    std::vector<std::string> reads;
    bool finish;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"one read, two lines", {"a\nbc\n"}, false, {"a", "bc"}},
      {"a line across reads", {"ab", "c", "d\n"}, false, {"abcd"}},
      {"CR LF ends a line too", {"a\r\n", "b\r", "\n"}, false, {"a", "b"}},
      {"a lone CR stays", {"a\rb\n"}, false, {"a\rb"}},
      {"empty lines are lines", {"\n\n"}, false, {"", ""}},
      {"unfinished line waits", {"abc"}, false, {}},
      {"the end of input finishes it", {"abc"}, true, {"abc"}},
      {"too long, then normal again", {"12345678", "9\nok\n"}, false, {"<too long>", "ok"}},
      {"exactly the limit is fine", {"12345678\n"}, false, {"12345678"}},
      {"too long at the end of input", {"123456789"}, true, {"<too long>"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LineBuffer lines(8);
    for (const std::string& read : row.reads) lines.Append(read);
    if (row.finish) lines.Finish();
    EXPECT_EQ(Drain(lines), row.lines);
  }
}

TEST(LineBuffer, LinesAppendedWhileOneIsHandledQueueBehindIt) {
  // The host session reads more input inside a click's yields, while the
  // line of that click is being handled.
  LineBuffer lines(64);
  lines.Append("click\n");
  auto first = lines.Next();
  ASSERT_TRUE(first);
  lines.Append("cancel\nstate\n");
  EXPECT_EQ(first->text, "click");
  EXPECT_EQ(Drain(lines), (std::vector<std::string>{"cancel", "state"}));
}

}  // namespace
}  // namespace ovix
