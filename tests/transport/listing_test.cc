// Listing lines as real servers write them, and the entry each must give.
#include <gtest/gtest.h>

#include "transport/ftp_listing.h"
#include "tests/transport/inet_test_util.h"

namespace ovix::inet {
namespace {

using testing::kMay2010Noon;

constexpr std::uint64_t kMinute = 600'000'000;
constexpr std::uint64_t kDay = 24 * 60 * kMinute;

std::uint64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  auto t = FileTimeFromUtc(y, mo, d, h, mi, s);
  EXPECT_TRUE(t.has_value());
  return t ? t->Count() : 0;
}

// 2026-12-28 05:00:00 UTC: lines without a year lie in the year before it.
constexpr std::time_t kNow = 1798434000;

TEST(InetListing, ParsesListLines) {
  struct Row {
    const char* format;
    const char* line;
    const char* name;
    std::uint64_t size;
    bool directory;
    std::uint64_t time;
  };
  const Row rows[] = {
      {"unix, vsftpd file with a time", "-rw-r--r--    1 1001     1001         4321 May 01 12:00 clip.mp4",
       "clip.mp4", 4321, false, kMay2010Noon + 16 * 365 * kDay + 4 * kDay},
      {"unix, year instead of time", "-rw-r--r--   1 owner group 4321 May  1  2010 clip.mp4",
       "clip.mp4", 4321, false, kMay2010Noon - 12 * 60 * kMinute},
      {"unix, directory", "drwxr-xr-x    2 0        0            4096 Dec 29 23:59 media",
       "media", 4096, true, 0},
      {"unix, name with spaces", "-rw-r--r-- 1 ftp ftp 10 Jan  2  2020 my clip  v2.mp4",
       "my clip  v2.mp4", 10, false, 0},
      {"unix, name starting with a dash", "-rw-r--r-- 1 ftp ftp 5 Jan  2  2020 -dash.bin",
       "-dash.bin", 5, false, 0},
      {"unix, symbolic link", "lrwxrwxrwx 1 root root 7 Mar  3  2021 latest -> 2021/clip.mp4",
       "latest", 7, false, 0},
      {"unix, no group column", "-rw-r--r-- 1 owner 1234 Feb 28  2019 nogroup.bin",
       "nogroup.bin", 1234, false, 0},
      {"unix, ACL marker and a large size",
       "-rw-r--r--+ 1 u g 5368709120 Jul  4  2022 big.iso", "big.iso", 5368709120ull, false, 0},
      {"unix, sticky and setuid bits", "drwxrwxrwt 9 root root 180 Nov 11  2011 tmp", "tmp", 180,
       true, 0},
      {"unix, a date later in the year is last year's",
       "-rw-r--r-- 1 u g 1 Dec 31 10:00 late.txt", "late.txt", 1, false, 0},
      {"dos, file", "05-01-10  12:00PM                 4321 clip.mp4", "clip.mp4", 4321, false,
       kMay2010Noon},
      {"dos, directory", "05-01-10  12:00AM       <DIR>          media", "media", 0, true,
       kMay2010Noon - 12 * 60 * kMinute},
      {"dos, four-digit year", "05-01-2010  01:30PM  99 name with space.txt",
       "name with space.txt", 99, false, kMay2010Noon + 90 * kMinute},
      {"dos, 24-hour clock", "12-31-99  23:59  1 last.txt", "last.txt", 1, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    FindData d;
    ASSERT_TRUE(ParseListLine(row.line, kNow, &d));
    EXPECT_EQ(d.name, row.name);
    EXPECT_EQ(d.size, row.size);
    EXPECT_EQ(d.directory, row.directory);
    if (row.time) {
      EXPECT_EQ(d.last_write.Count(), row.time);
    }
  }
}

TEST(InetListing, ReadsDatesAndClocks) {
  FindData d;
  ASSERT_TRUE(ParseListLine("-rw-r--r-- 1 u g 1 Dec 31 10:00 late.txt", kNow, &d));
  EXPECT_EQ(d.last_write.Count(), Utc(2025, 12, 31, 10, 0));  // this year's is days ahead
  // A day ahead is the server's time zone, not last year.
  ASSERT_TRUE(ParseListLine("-rw-r--r-- 1 u g 1 Dec 29 10:00 tomorrow.txt", kNow, &d));
  EXPECT_EQ(d.last_write.Count(), Utc(2026, 12, 29, 10, 0));
  ASSERT_TRUE(ParseListLine("12-31-99  12:05AM  1 y2k.txt", kNow, &d));
  EXPECT_EQ(d.last_write.Count(), Utc(1999, 12, 31, 0, 5));
  ASSERT_TRUE(ParseListLine("01-01-00  12:05PM  1 y2k.txt", kNow, &d));
  EXPECT_EQ(d.last_write.Count(), Utc(2000, 1, 1, 12, 5));
}

TEST(InetListing, SkipsLinesThatAreNoEntries) {
  const std::pair<const char*, const char*> rows[] = {
      {"the total line", "total 24"},
      {"empty", ""},
      {"a server message", "226 Transfer complete"},
      {"unix, bad mode", "xrw-r--r-- 1 u g 1 May  1  2010 a"},
      {"unix, no name", "-rw-r--r-- 1 u g 1 May  1  2010"},
      {"unix, bad month", "-rw-r--r-- 1 u g 1 Mai  1  2010 a"},
      {"unix, day 32", "-rw-r--r-- 1 u g 1 May 32  2010 a"},
      {"unix, 31 February", "-rw-r--r-- 1 u g 1 Feb 31  2010 a"},
      {"unix, bad clock", "-rw-r--r-- 1 u g 1 May  1 25:00 a"},
      {"dos, month 13", "13-01-10  12:00PM  1 a"},
      {"dos, hour 13 PM", "05-01-10  13:00PM  1 a"},
      {"dos, size not a number", "05-01-10  12:00PM  12x a"},
      {"dos, no name", "05-01-10  12:00PM  12"},
  };
  for (const auto& [why, line] : rows) {
    SCOPED_TRACE(why);
    FindData d;
    EXPECT_FALSE(ParseListLine(line, kNow, &d));
  }
}

TEST(InetListing, ParsesMlstEntries) {
  struct Row {
    const char* server;
    const char* line;
    const char* name;
    std::uint64_t size;
    bool directory;
    std::uint64_t time;
  };
  const Row rows[] = {
      {"pyftpdlib, file",
       " type=file;size=4321;modify=20100501120000;perm=awr;unique=fd01f; clip.mp4", "clip.mp4",
       4321, false, kMay2010Noon},
      {"path with directories", " Type=file;Size=7;Modify=20100501120000.5; /media/2010/a b.mp4",
       "a b.mp4", 7, false, kMay2010Noon + 5'000'000},
      {"current directory", " type=cdir;sizd=4096;modify=20100501120000; /media", "media", 4096,
       true, kMay2010Noon},
      {"directory with trailing slash", " type=dir;modify=20100501120000; box/", "box", 0, true,
       kMay2010Noon},
      {"milliseconds", " modify=20100501120000.123;type=file; x", "x", 0, false,
       kMay2010Noon + 1'230'000},
      {"no leading space", "type=file;size=1; y", "y", 1, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.server);
    FindData d;
    ASSERT_TRUE(ParseMlstEntry(row.line, &d));
    EXPECT_EQ(d.name, row.name);
    EXPECT_EQ(d.size, row.size);
    EXPECT_EQ(d.directory, row.directory);
    if (row.time) {
      EXPECT_EQ(d.last_write.Count(), row.time);
    }
  }
  FindData d;
  EXPECT_FALSE(ParseMlstEntry(" End of listing", &d));  // no facts
  EXPECT_FALSE(ParseMlstEntry("type=file;size=1;", &d));  // no path
}

TEST(InetListing, ParsesTimeValues) {
  struct Row {
    const char* text;
    std::optional<std::uint64_t> time;
  };
  const Row rows[] = {
      {"20100501120000", kMay2010Noon},
      {"20100501120000.1", kMay2010Noon + 1'000'000},
      {"20100501120000.1234567", kMay2010Noon + 1'234'567},
      {"20100501120000.123456789", kMay2010Noon + 1'234'567},  // beyond 100 ns: dropped
      {"16010101000000", 0},
      {"20161231235960", Utc(2016, 12, 31, 23, 59, 59)},  // a leap second
      {"20000229000000", Utc(2000, 2, 29)},
      {"19000229000000", std::nullopt},  // no leap day in 1900
      {"15991231235959", std::nullopt},  // before FILETIME begins
      {"2010050112000", std::nullopt},   // 13 digits
      {"20100501120000.", std::nullopt},
      {"20100501120000x", std::nullopt},
      {"20101301120000", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto t = ParseTimeVal(row.text);
    ASSERT_EQ(t.has_value(), row.time.has_value());
    if (t) {
      EXPECT_EQ(t->Count(), *row.time);
    }
  }
}

}  // namespace
}  // namespace ovix::inet
