#include "ftp/mftpapi.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>


namespace ovix {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// Digits, dashes, colons and spaces: the same code units in every codeset.
std::u16string Ascii(std::string_view text) { return {text.begin(), text.end()}; }

const std::int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The date as a count of units since 1899-12-30 00:00:00 on a straight time
// line, rounded to the nearest unit and clamped to the representable range.
std::int64_t OleDateToUnits(double date, std::int64_t per_day) {
  const std::int64_t first = kFirstOleDay * per_day;
  const std::int64_t last = (kLastOleDay + 1) * per_day - 1;
  if (std::isnan(date)) return 0;
  // Day -657435 and earlier lie before 0100-01-01 whatever their fraction.
  if (date <= static_cast<double>(kFirstOleDay - 1)) return first;
  if (date >= static_cast<double>(kLastOleDay + 1)) return last;
  const double whole = std::trunc(date);
  // The fraction counts forward from the day's midnight, also on negative days.
  const double fraction = std::fabs(date - whole);
  const std::int64_t units = static_cast<std::int64_t>(whole) * per_day +
                             std::llround(fraction * static_cast<double>(per_day));
  return std::clamp(units, first, last);
}

double UnitsToOleDate(std::int64_t units, std::int64_t per_day) {
  units = std::clamp(units, kFirstOleDay * per_day, (kLastOleDay + 1) * per_day - 1);
  const std::int64_t days = FloorDiv(units, per_day);
  const double fraction =
      static_cast<double>(units - days * per_day) / static_cast<double>(per_day);
  return days >= 0 ? static_cast<double>(days) + fraction
                   : static_cast<double>(days) - fraction;
}

}  // namespace

double FileTimeToDate(const inet::FileTime& utc, const ShowMessage& show) {
  inet::FileTime local;
  if (!inet::FileTimeToLocalFileTime(utc, &local)) {
    const std::uint32_t code = inet::GetLastError();
    if (show) show(Ascii(std::to_string(code)));
    return 0;
  }
  const auto count = static_cast<std::int64_t>(local.Count());
  return ((static_cast<double>(count) / 10000.0) / 86400000.0) - 109205.0;
}

std::optional<std::chrono::milliseconds> LocalTimeOffset(const inet::FileTime& utc) {
  inet::FileTime local;
  if (!inet::FileTimeToLocalFileTime(utc, &local)) return std::nullopt;
  // Unsigned subtraction wraps, and reads back as the signed difference.
  const auto ticks = static_cast<std::int64_t>(local.Count() - utc.Count());
  return std::chrono::milliseconds(ticks / 10'000);
}

inet::FileTime FileTimeNow() {
  constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return inet::FileTime::FromCount(
      static_cast<std::uint64_t>(kTicksFrom1601To1970 + since_1970.count() / 100));
}

double TakeOffLocalOffset(double local_date, const inet::FileTime& utc) {
  std::optional<std::chrono::milliseconds> offset = LocalTimeOffset(utc);
  if (!offset) offset = LocalTimeOffset(FileTimeNow());
  return SubtractOnCalendar(local_date, offset.value_or(std::chrono::milliseconds(0)));
}

CalendarTime OleDateToCalendar(double date) {
  const std::int64_t seconds = OleDateToUnits(date, kSecondsPerDay);
  const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const std::int64_t of_day = seconds - days * kSecondsPerDay;
  CalendarTime t;
  CivilFromDays(days + kOleEpochDays, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(of_day / 3600);
  t.minute = static_cast<int>(of_day / 60 % 60);
  t.second = static_cast<int>(of_day % 60);
  return t;
}

double CalendarToOleDate(const CalendarTime& time) {
  const std::int64_t days =
      DaysFromCivil(time.year, static_cast<unsigned>(time.month),
                    static_cast<unsigned>(time.day)) - kOleEpochDays;
  const std::int64_t seconds = days * kSecondsPerDay + time.hour * 3600LL +
                               time.minute * 60LL + time.second;
  return UnitsToOleDate(seconds, kSecondsPerDay);
}

double SubtractOnCalendar(double date, std::chrono::milliseconds offset) {
  return UnitsToOleDate(OleDateToUnits(date, kMillisecondsPerDay) - offset.count(),
                        kMillisecondsPerDay);
}

std::u16string FormatOleDate(double date) {
  const CalendarTime t = OleDateToCalendar(date);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return Ascii(text);
}

}  // namespace ovix
