// Reading a Para from a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "host/common/para_file.h"
#include "platform/error.h"
#include "tests/fixtures/child_process.h"

namespace ovix {
namespace {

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
