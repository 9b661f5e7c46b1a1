// mFtpAPI: FILETIME to OLE Automation date, and the calendar arithmetic and
// formatting of OLE Automation dates that the upload report needs.
//
// An OLE Automation date counts days from 1899-12-30 00:00:00 in its integer
// part; the fraction is the time of day. Before 1899-12-30 the integer part is
// negative while the fraction still counts forward from that day's midnight,
// so -1.25 is 1899-12-29 06:00:00 (and -0.5 equals 0.5). The representable
// dates run from 0100-01-01 to 9999-12-31; the helpers below clamp anything
// outside that range to its nearest end, and read NaN as 0.
//
//   double d = ovix::FileTimeToDate(record.last_write, [&](auto& text) { box.Show(text); });
//   std::u16string text = ovix::FormatOleDate(d);   // u"2010-05-01 20:00:00"
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "transport/inet.h"

namespace ovix {

// Shows a text to the user and returns once it is dismissed (the face's
// message box); empty: nobody to tell.
using ShowMessage = std::function<void(const std::u16string& text)>;

// The first and last day of the representable range, as day numbers.
inline constexpr std::int64_t kFirstOleDay = -657434;  // 0100-01-01
inline constexpr std::int64_t kLastOleDay = 2958465;   // 9999-12-31

// The FILETIME (UTC) in local time as ((c / 10000) / 86400000) - 109205, c the
// local count read as a signed 64-bit integer. That is a straight time line:
// before 1899-12-30 it does not follow the date rule above. When the local
// conversion fails, shows the last error code in decimal (when `show` is set)
// and returns 0.
double FileTimeToDate(const inet::FileTime& utc, const ShowMessage& show);

// How far the local conversion moves this instant (local minus UTC), or
// nothing when the conversion fails.
std::optional<std::chrono::milliseconds> LocalTimeOffset(const inet::FileTime& utc);

// The date that FileTimeToDate gave for `utc`, back in UTC: less the offset
// that the local conversion added, on the calendar. When the conversion
// failed (the date is then 0), less the machine's offset now, so that the 0
// reads as local time as well; at UTC+8 that gives 1899-12-29 16:00:00.
double TakeOffLocalOffset(double local_date, const inet::FileTime& utc);

// The current time as a FILETIME.
inet::FileTime FileTimeNow();

// A date and time of the proleptic Gregorian calendar, to the second.
struct CalendarTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

// The nearest second of the date, clamped to the representable range.
CalendarTime OleDateToCalendar(double date);
// Fields are expected in their ranges; the result is clamped.
double CalendarToOleDate(const CalendarTime& time);

// The date and time `offset` earlier, counted on the calendar (not on the raw
// number, which runs backwards inside negative days). To the millisecond.
double SubtractOnCalendar(double date, std::chrono::milliseconds offset);

// "yyyy-MM-dd HH:mm:ss", hour 00 to 23, at the nearest second.
std::u16string FormatOleDate(double date);

}  // namespace ovix
