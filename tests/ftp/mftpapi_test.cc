// FILETIME to OLE Automation date, and the calendar reading, arithmetic and
// formatting of OLE Automation dates.
#include "ftp/mftpapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "face/face.h"
#include "tests/fixtures/time_zone.h"

namespace ovix {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using testing::kUtc;
using testing::kUtcPlus8;
using testing::ScopedTimeZone;

// 2010-05-01 12:00:00 UTC.
constexpr std::uint64_t kMay2010Noon = 129171888000000000ULL;

class RecordingBox : public MessageBox {
 public:
  void Show(const std::u16string& text) override { texts.push_back(text); }
  std::vector<std::u16string> texts;
};

TEST(FileTimeToDate, CountsLocalDaysOnAStraightLine) {
  struct Row {
    const char* name;
    const char* tz;
    std::uint64_t count;
    double date;
    const char* text;
  };
  const Row rows[] = {
      {"noon UTC seen at UTC+8", kUtcPlus8, kMay2010Noon, 40299.0 + 20.0 / 24.0,
       "2010-05-01 20:00:00"},
      {"noon UTC seen at UTC", kUtc, kMay2010Noon, 40299.5, "2010-05-01 12:00:00"},
      // Eight hours after the epoch in local time: -109204.666..., which the
      // date rule reads as 16:00 of the following day.
      {"zero stamp at UTC+8", kUtcPlus8, 0, -109205.0 + 8.0 / 24.0, "1601-01-02 16:00:00"},
      {"zero stamp at UTC", kUtc, 0, -109205.0, "1601-01-01 00:00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTimeZone tz(row.tz);
    RecordingBox box;
    const double date = FileTimeToDate(inet::FileTime::FromCount(row.count), [&](const std::u16string& text) { box.Show(text); });
    EXPECT_NEAR(date, row.date, 1e-9);
    EXPECT_EQ(ToUtf8(FormatOleDate(date)), row.text);
    EXPECT_TRUE(box.texts.empty());
  }
}

TEST(FileTimeToDate, FollowsTheFormulaToTheLastBit) {
  ScopedTimeZone tz(kUtcPlus8);
  const std::int64_t local = kMay2010Noon + 8LL * 3600 * 10'000'000;
  const double expected = ((static_cast<double>(local) / 10000) / 86400000) - 109205;
  EXPECT_EQ(FileTimeToDate(inet::FileTime::FromCount(kMay2010Noon), {}), expected);
}

TEST(FileTimeToDate, AFailedConversionShowsTheCodeAndGivesZero) {
  ScopedTimeZone tz(kUtcPlus8);
  // Past the signed 64-bit range: no local time exists for it.
  const inet::FileTime bad{0xFFFFFFFFu, 0xFFFFFFFFu};
  inet::FileTime ignored;
  ASSERT_FALSE(inet::FileTimeToLocalFileTime(bad, &ignored));
  const std::uint32_t code = inet::GetLastError();

  RecordingBox box;
  EXPECT_EQ(FileTimeToDate(bad, [&](const std::u16string& text) { box.Show(text); }), 0.0);
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_EQ(ToUtf8(box.texts[0]), std::to_string(code));
  EXPECT_EQ(FileTimeToDate(bad, {}), 0.0);  // no box to show: still 0
  EXPECT_FALSE(LocalTimeOffset(bad).has_value());
}

TEST(LocalTimeOffset, IsWhatTheLocalConversionAdds) {
  struct Row {
    const char* tz;
    milliseconds offset;
  };
  const Row rows[] = {{kUtcPlus8, hours(8)}, {kUtc, hours(0)}, {"EST5", hours(-5)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tz);
    ScopedTimeZone tz(row.tz);
    EXPECT_EQ(LocalTimeOffset(inet::FileTime::FromCount(kMay2010Noon)), row.offset);
  }
}

TEST(TakeOffLocalOffset, GivesBackTheUtcDateOrReadsAFailureAsLocalZero) {
  struct Row {
    const char* name;
    const char* tz;
    inet::FileTime stamp;
    const char* text;
  };
  const inet::FileTime noon = inet::FileTime::FromCount(kMay2010Noon);
  const inet::FileTime bad{0xFFFFFFFFu, 0xFFFFFFFFu};
  const Row rows[] = {
      {"UTC+8", kUtcPlus8, noon, "2010-05-01 12:00:00"},
      {"UTC", kUtc, noon, "2010-05-01 12:00:00"},
      {"UTC-5", "EST5", noon, "2010-05-01 12:00:00"},
      {"zero stamp at UTC+8", kUtcPlus8, {}, "1601-01-02 08:00:00"},
      // A failed conversion gave 0: the machine's offset now comes off it.
      {"failed at UTC+8", kUtcPlus8, bad, "1899-12-29 16:00:00"},
      {"failed at UTC", kUtc, bad, "1899-12-30 00:00:00"},
      {"failed at UTC-5", "EST5", bad, "1899-12-30 05:00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTimeZone tz(row.tz);
    const double local = FileTimeToDate(row.stamp, {});
    EXPECT_EQ(ToUtf8(FormatOleDate(TakeOffLocalOffset(local, row.stamp))), row.text);
  }
}

TEST(FileTimeNow, IsTheSystemClock) {
  const std::int64_t unix_seconds =
      static_cast<std::int64_t>(FileTimeNow().Count() / 10'000'000) - 11'644'473'600;
  EXPECT_NEAR(static_cast<double>(unix_seconds), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST(OleDate, ReadsAsTheCalendarDateAtTheNearestSecond) {
  struct Row {
    double date;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {0.0, "1899-12-30 00:00:00"},
      {1.5, "1899-12-31 12:00:00"},
      // Negative days: the integer part is the day, the fraction runs forward.
      {-1.25, "1899-12-29 06:00:00"},
      {-0.5, "1899-12-30 12:00:00"},
      {-1.0, "1899-12-29 00:00:00"},
      {60.0, "1900-02-28 00:00:00"},
      {61.0, "1900-03-01 00:00:00"},  // 1900 has no 29 February
      {36585.0, "2000-02-29 00:00:00"},
      {40299.83333333, "2010-05-01 20:00:00"},
      {40299.99999999, "2010-05-02 00:00:00"},  // rounding carries past midnight
      {-1.99999999, "1899-12-30 00:00:00"},     // ... also out of a negative day
      {-109204.0 - 8.0 / 24.0, "1601-01-02 08:00:00"},
      {-657434.0, "0100-01-01 00:00:00"},
      {-657434.99998843, "0100-01-01 23:59:59"},
      {2958465.99998843, "9999-12-31 23:59:59"},
      // Outside the representable range the nearest end is given.
      {-657435.0, "0100-01-01 00:00:00"},
      {-1e300, "0100-01-01 00:00:00"},
      {-inf, "0100-01-01 00:00:00"},
      {2958465.9999999, "9999-12-31 23:59:59"},  // would round into 10000
      {2958466.0, "9999-12-31 23:59:59"},
      {inf, "9999-12-31 23:59:59"},
      {nan, "1899-12-30 00:00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ToUtf8(FormatOleDate(row.date)), row.text);
  }
}

TEST(OleDate, CalendarTimesComeBackExactly) {
  struct Row {
    CalendarTime time;
    double date;
  };
  const Row rows[] = {
      {{1899, 12, 30, 0, 0, 0}, 0.0},
      {{1899, 12, 29, 6, 0, 0}, -1.25},
      {{1899, 12, 28, 18, 0, 0}, -2.75},
      {{2010, 5, 1, 12, 0, 0}, 40299.5},
      {{1601, 1, 1, 0, 0, 0}, -109205.0},
      {{100, 1, 1, 0, 0, 0}, -657434.0},
      {{9999, 12, 31, 12, 0, 0}, 2958465.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date);
    EXPECT_EQ(CalendarToOleDate(row.time), row.date);
    EXPECT_EQ(OleDateToCalendar(row.date), row.time);
  }
  // Before the first representable day: its first second.
  EXPECT_EQ(CalendarToOleDate({99, 12, 31, 23, 0, 0}), -657434.0);
}

TEST(SubtractOnCalendar, GoesBackInTimeAcrossMidnightAndZero) {
  struct Row {
    const char* name;
    double date;
    milliseconds offset;
    const char* text;
  };
  const Row rows[] = {
      {"same day", 40299.0 + 20.0 / 24.0, hours(8), "2010-05-01 12:00:00"},
      {"into the day before", 40299.25, hours(8), "2010-04-30 22:00:00"},
      {"from day 0 into day -1", 0.25, hours(8), "1899-12-29 22:00:00"},
      {"zero", 0.0, hours(8), "1899-12-29 16:00:00"},
      {"inside a negative day", -1.75, hours(8), "1899-12-29 10:00:00"},
      {"out of a negative day", -1.25, hours(8), "1899-12-28 22:00:00"},
      {"zero stamp at UTC+8", -109205.0 + 8.0 / 24.0, hours(8), "1601-01-02 08:00:00"},
      {"forward, by a negative offset", -1.75, hours(-20), "1899-12-30 14:00:00"},
      {"nothing", -1.25, hours(0), "1899-12-29 06:00:00"},
      {"below the first day", -657434.25, hours(8), "0100-01-01 00:00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ToUtf8(FormatOleDate(SubtractOnCalendar(row.date, row.offset))), row.text);
  }
  EXPECT_EQ(SubtractOnCalendar(40299.0 + 20.0 / 24.0, hours(8)), 40299.5);
  EXPECT_NEAR(SubtractOnCalendar(0.0, hours(8)), -1.0 - 16.0 / 24.0, 1e-12);
  EXPECT_NEAR(SubtractOnCalendar(-109205.0 + 8.0 / 24.0, hours(8)), -109204.0 - 8.0 / 24.0,
              1e-9);
}

}  // namespace
}  // namespace ovix
