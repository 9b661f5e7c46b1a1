// The listing parsers over each line of the input: MLST entries, LIST lines
// in both formats, MDTM times. An entry must come from the line itself, and
// every time that a parser accepts must be the calendar time it read, as the
// C library counts it.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "transport/ftp_listing.h"

using ovix::inet::FileTime;
using ovix::inet::FindData;

namespace {

constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

// Two "now"s: mid-year, and just after a new year, where a LIST date without
// a year falls back into the year before.
constexpr std::time_t kNows[] = {1718452800 /* 2024-06-15 12:00 UTC */,
                                 1704070800 /* 2024-01-01 01:00 UTC */};

std::tm Calendar(const FileTime& t) {
  std::time_t unix_time = static_cast<std::time_t>(
      static_cast<std::int64_t>(t.Count() / kTicksPerSecond) - kSecondsFrom1601To1970);
  std::tm utc{};
  FUZZ_CHECK(gmtime_r(&unix_time, &utc) != nullptr);
  return utc;
}

void CheckEntry(const std::string& line, const FindData& d) {
  FUZZ_CHECK(!d.name.empty());
  FUZZ_CHECK(line.find(d.name) != std::string::npos);
  FUZZ_CHECK(Calendar(d.last_write).tm_year + 1900 >= 1601);
}

// "YYYYMMDDHHMMSS[.fraction]": the digits must read back from the time.
void CheckTimeVal(const std::string& text) {
  std::optional<FileTime> t = ovix::inet::ParseTimeVal(text);
  if (!t) return;
  std::tm utc = Calendar(*t);
  auto digits = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
  FUZZ_CHECK(utc.tm_year + 1900 == digits(0, 4));
  FUZZ_CHECK(utc.tm_mon + 1 == digits(4, 2));
  FUZZ_CHECK(utc.tm_mday == digits(6, 2));
  FUZZ_CHECK(utc.tm_hour == digits(8, 2));
  FUZZ_CHECK(utc.tm_min == digits(10, 2));
  const int second = digits(12, 2);
  FUZZ_CHECK(utc.tm_sec == (second == 60 ? 59 : second));  // FILETIME has no leap second
  // The fraction's first seven digits are its 100-ns units.
  std::string fraction = text.size() > 15 ? text.substr(15) : std::string();
  while (!fraction.empty() && fraction.back() == ' ') fraction.pop_back();
  fraction = (fraction + "0000000").substr(0, 7);
  FUZZ_CHECK(t->Count() % kTicksPerSecond == std::stoull(fraction));
}

void OneLine(const std::string& line) {
  FindData mlst;
  if (ovix::inet::ParseMlstEntry(line, &mlst)) {
    FUZZ_CHECK(!mlst.name.empty());
    FUZZ_CHECK(line.find(mlst.name) != std::string::npos);
  }
  for (std::time_t now : kNows) {
    FindData unix_entry, dos_entry, either;
    const bool unix_ok = ovix::inet::ParseUnixLine(line, now, &unix_entry);
    const bool dos_ok = ovix::inet::ParseDosLine(line, &dos_entry);
    const bool either_ok = ovix::inet::ParseListLine(line, now, &either);
    FUZZ_CHECK(either_ok == (unix_ok || dos_ok));
    if (unix_ok) {
      CheckEntry(line, unix_entry);
      FUZZ_CHECK(either.name == unix_entry.name && either.size == unix_entry.size &&
                 either.last_write == unix_entry.last_write);
    } else if (dos_ok) {
      CheckEntry(line, dos_entry);
      FUZZ_CHECK(either.name == dos_entry.name && either.size == dos_entry.size &&
                 either.last_write == dos_entry.last_write);
    }
  }
  CheckTimeVal(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t begin = 0;
  while (begin <= input.size()) {
    std::size_t end = input.find('\n', begin);
    if (end == std::string_view::npos) end = input.size();
    OneLine(std::string(input.substr(begin, end - begin)));
    begin = end + 1;
  }
  return 0;
}
