// Cutting standard input into lines, the final-newline rule, and reading a
// Para from a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "host/common/input.h"
#include "platform/error.h"
#include "tests/fixtures/child_process.h"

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

TEST(FinalNewline, OnlyOneLineEndGoes) {
  EXPECT_EQ(WithoutFinalNewline("abc\n"), "abc");
  EXPECT_EQ(WithoutFinalNewline("abc\r\n"), "abc");
  EXPECT_EQ(WithoutFinalNewline("abc\n\n"), "abc\n");
  EXPECT_EQ(WithoutFinalNewline("abc\r"), "abc\r");
  EXPECT_EQ(WithoutFinalNewline(""), "");
  EXPECT_EQ(WithoutFinalNewline("\n"), "");
}

// A named pipe is read like standard input: its writer may come late, and
// one that never comes ends the wait at the deadline instead of never.
TEST(ParaFile, ANamedPipeIsWaitedForUpToTheDeadline) {
  using namespace std::chrono_literals;
  testing::TempDir dir("ovix-para-fifo");
  const std::string fifo = (dir.path() / "para").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  {
    SCOPED_TRACE("no writer ever");
    auto read = std::async(std::launch::async, [&] {
      try {
        (void)ReadParaFile(fifo, 200ms);
        return 0;
      } catch (const Error& e) {
        return e.number();
      }
    });
    const bool ended = read.wait_for(10s) == std::future_status::ready;
    if (!ended) {
      // Let a reader stuck in open(2) go, so that the test can end.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(ended) << "the reader waited past its deadline";
    EXPECT_EQ(read.get(), kInvalidCall);
  }
  {
    SCOPED_TRACE("a writer that comes after the reader");
    auto read = std::async(std::launch::async, [&] { return ReadParaFile(fifo, 30s); });
    // Blocks until the reader has the pipe open.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "aBc\n", 4), 4);
    ::close(writer);
    ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(read.get(), u"aBc");
  }
}

}  // namespace
}  // namespace ovix
