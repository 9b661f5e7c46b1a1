// Handles, arguments and local time, where no server is needed or only a
// missing one.
#include <gtest/gtest.h>

#include "tests/fixtures/time_zone.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>
#include <string>

#include "transport/inet.h"
#include "tests/fixtures/child_process.h"
#include "tests/transport/inet_test_util.h"

namespace ovix::inet {
namespace {

using testing::kMay2010Noon;
using testing::ShortOptions;

constexpr std::uint64_t kHour = 36'000'000'000ull;
const auto kEbadf = static_cast<std::uint32_t>(EBADF);

TEST(InetHandles, StaleAndUnknownHandlesFail) {
  Handle a = InternetOpen("ovixftp");
  Handle b = InternetOpen("ovixftp");
  ASSERT_NE(a, kNoHandle);
  ASSERT_NE(b, kNoHandle);
  EXPECT_NE(a, b);
  EXPECT_TRUE(InternetCloseHandle(a));
  EXPECT_FALSE(InternetCloseHandle(a));
  EXPECT_EQ(GetLastError(), kEbadf);
  // A closed id never comes back for a new handle.
  Handle c = InternetOpen("ovixftp");
  EXPECT_NE(c, a);

  FindData d;
  std::uint32_t written = 0;
  for (Handle h : {kNoHandle, a, Handle{0xfffffff0}}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(InternetConnect(h, "127.0.0.1", 21, "u", "p"), kNoHandle);
    EXPECT_EQ(GetLastError(), kEbadf);
    EXPECT_FALSE(FtpSetCurrentDirectory(h, "d"));
    EXPECT_EQ(GetLastError(), kEbadf);
    EXPECT_FALSE(FtpCreateDirectory(h, "d"));
    EXPECT_EQ(GetLastError(), kEbadf);
    EXPECT_EQ(FtpFindFirstFile(h, "f", &d), kNoHandle);
    EXPECT_EQ(GetLastError(), kEbadf);
    EXPECT_EQ(FtpOpenFile(h, "f", TransferType::kBinary), kNoHandle);
    EXPECT_EQ(GetLastError(), kEbadf);
    EXPECT_FALSE(FtpDeleteFile(h, "f"));
    EXPECT_EQ(GetLastError(), kEbadf);
    FileTime t;
    EXPECT_FALSE(FtpGetFileTime(h, "f", &t));
    EXPECT_EQ(GetLastError(), kEbadf);
    EXPECT_FALSE(InternetWriteFile(h, "x", 1, &written));
    EXPECT_EQ(GetLastError(), kEbadf);
    EXPECT_FALSE(InternetCloseHandle(h));
    EXPECT_EQ(GetLastError(), kEbadf);
  }
  // A session handle is no connection.
  EXPECT_FALSE(FtpSetCurrentDirectory(b, "d"));
  EXPECT_EQ(GetLastError(), kEbadf);
  EXPECT_TRUE(InternetCloseHandle(b));
  EXPECT_TRUE(InternetCloseHandle(c));
}

TEST(InetHandles, ASuccessLeavesTheLastErrorAlone) {
  EXPECT_FALSE(InternetCloseHandle(kNoHandle));
  Handle h = InternetOpen("ovixftp");
  EXPECT_TRUE(InternetCloseHandle(h));
  EXPECT_EQ(GetLastError(), kEbadf);
}

TEST(InetHandles, TheLastErrorBelongsToItsThread) {
  EXPECT_FALSE(InternetCloseHandle(kNoHandle));
  std::uint32_t other = 1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), kEbadf);
}

TEST(InetHandles, NoServerToReach) {
  Handle net = InternetOpen("ovixftp", ShortOptions());
  std::uint16_t closed = ovix::testing::FreePort();
  struct Row {
    const char* name;
    std::string host;
    std::uint32_t code;
  };
  const Row rows[] = {
      {"nobody listens", "127.0.0.1", kCannotConnect},
      {"nobody listens, IPv6", "::1", kCannotConnect},
      // From /etc/hosts: no query leaves the machine.
      {"a name, nobody listens", "localhost", kCannotConnect},
      {"no host", "", static_cast<std::uint32_t>(EINVAL)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(InternetConnect(net, row.host, closed, "u", "p"), kNoHandle);
    EXPECT_EQ(GetLastError(), row.code);
  }
  EXPECT_TRUE(InternetCloseHandle(net));
}

using ovix::testing::ScopedTimeZone;

TEST(InetLocalTime, AddsTheOffsetInForceAtThatInstant) {
  // 2010-01-15 12:00 UTC, in winter.
  constexpr std::uint64_t kJanuary = kMay2010Noon - 106 * 24 * kHour;
  struct Row {
    const char* tz;
    std::uint64_t utc;
    std::int64_t offset_hours;
  };
  const Row rows[] = {
      {"UTC0", kMay2010Noon, 0},
      {"CST-8", kMay2010Noon, 8},
      {"CST-8", 0, 8},  // the very start of the count
      {"EST5EDT,M3.2.0,M11.1.0", kMay2010Noon, -4},
      {"EST5EDT,M3.2.0,M11.1.0", kJanuary, -5},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kMay2010Noon, 2},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJanuary, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.tz) + " " + std::to_string(row.utc));
    ScopedTimeZone zone(row.tz);
    FileTime local;
    ASSERT_TRUE(FileTimeToLocalFileTime(FileTime::FromCount(row.utc), &local));
    EXPECT_EQ(static_cast<std::int64_t>(local.Count() - row.utc),
              row.offset_hours * static_cast<std::int64_t>(kHour));
  }
}

TEST(InetLocalTime, RefusesWhatHasNoLocalTime) {
  ScopedTimeZone zone("EST5");
  FileTime local = FileTime::FromCount(42);
  // West of Greenwich, the first hours of the count come before it begins.
  EXPECT_FALSE(FileTimeToLocalFileTime(FileTime::FromCount(0), &local));
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EOVERFLOW));
  EXPECT_FALSE(FileTimeToLocalFileTime(FileTime::FromCount(1ull << 63), &local));
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EINVAL));
  EXPECT_FALSE(FileTimeToLocalFileTime(FileTime::FromCount(~0ull), &local));
  EXPECT_EQ(local.Count(), 42u);
  EXPECT_FALSE(FileTimeToLocalFileTime(FileTime::FromCount(kMay2010Noon), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EINVAL));
}

}  // namespace
}  // namespace ovix::inet
