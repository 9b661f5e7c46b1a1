#include "transport/ftp_listing.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ovix::inet {
namespace {

constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A number of digits only, without overflow.
std::optional<std::uint64_t> Number(std::string_view s) {
  if (!AllDigits(s) || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

int Digits(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

int MonthOf(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() != 3) return 0;
  char l[3];
  for (int i = 0; i < 3; ++i) l[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (std::string_view(l, 3) == kMonths[i]) return static_cast<int>(i) + 1;
  return 0;
}

struct Token {
  std::string_view text;
  std::size_t begin;  // offset in the line
};

std::vector<Token> Split(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > b) tokens.push_back({line.substr(b, i - b), b});
  }
  return tokens;
}

bool IsUnixMode(std::string_view m) {
  if (m.size() < 10 || std::string_view("-dlbcps").find(m[0]) == std::string_view::npos)
    return false;
  for (std::size_t i = 1; i < 10; ++i)
    if (std::string_view("rwxsStTl-").find(m[i]) == std::string_view::npos) return false;
  return true;
}

// "HH:MM" into hour and minute.
bool ClockTime(std::string_view s, int* hour, int* minute) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || s.size() - colon - 1 != 2 ||
      !AllDigits(s.substr(0, colon)) || !AllDigits(s.substr(colon + 1)))
    return false;
  *hour = Digits(s, 0, colon);
  *minute = Digits(s, colon + 1, 2);
  return *hour < 24 && *minute < 60;
}

}  // namespace

std::optional<FileTime> FileTimeFromUtc(int year, int month, int day, int hour, int minute,
                                        int second, std::uint32_t fraction) {
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 ||
      fraction >= kTicksPerSecond)
    return std::nullopt;
  if (second == 60) second = 59;  // a leap second: FILETIME has none
  std::int64_t seconds = DaysFromCivil(year, static_cast<unsigned>(month),
                                       static_cast<unsigned>(day)) * 86400 +
                         hour * 3600 + minute * 60 + second + kSecondsFrom1601To1970;
  if (seconds < 0) return std::nullopt;
  return FileTime::FromCount(static_cast<std::uint64_t>(seconds) * kTicksPerSecond + fraction);
}

std::optional<FileTime> ParseTimeVal(const std::string& text) {
  std::string_view s(text);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.size() < 14 || !AllDigits(s.substr(0, 14))) return std::nullopt;
  std::uint32_t fraction = 0;
  if (s.size() > 14) {
    std::string_view f = s.substr(15);
    if (s[14] != '.' || !AllDigits(f)) return std::nullopt;
    std::uint32_t scale = 1'000'000;
    for (std::size_t i = 0; i < f.size() && i < 7; ++i, scale /= 10)
      fraction += static_cast<std::uint32_t>(f[i] - '0') * scale;
  }
  return FileTimeFromUtc(Digits(s, 0, 4), Digits(s, 4, 2), Digits(s, 6, 2), Digits(s, 8, 2),
                         Digits(s, 10, 2), Digits(s, 12, 2), fraction);
}

bool ParseMlstEntry(const std::string& line, FindData* out) {
  std::string_view s(line);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  auto space = s.find(' ');
  if (space == std::string_view::npos || space == 0) return false;
  std::string_view facts = s.substr(0, space);
  std::string_view path = s.substr(space + 1);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return false;
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos || path.size() == 1
                              ? path
                              : path.substr(slash + 1);

  FindData d;
  d.name = std::string(name);
  bool typed = false;
  while (!facts.empty()) {
    auto semi = facts.find(';');
    std::string_view fact = facts.substr(0, semi);
    facts = semi == std::string_view::npos ? std::string_view{} : facts.substr(semi + 1);
    auto eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(fact.substr(0, eq));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = fact.substr(eq + 1);
    if (key == "type") {
      std::string v(value);
      for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      d.directory = v == "dir" || v == "cdir" || v == "pdir";
      typed = true;
    } else if (key == "size" || key == "sizd") {
      if (auto n = Number(value)) {
        d.size = *n;
        d.sized = key == "size";
      }
    } else if (key == "modify") {
      if (auto t = ParseTimeVal(std::string(value))) d.last_write = *t;
    }
  }
  if (!typed && d.size == 0 && d.last_write.Count() == 0) return false;
  *out = std::move(d);
  return true;
}

bool ParseUnixLine(const std::string& line, std::time_t now, FindData* out) {
  std::string_view s(line);
  auto tokens = Split(s);
  if (tokens.size() < 6 || !IsUnixMode(tokens[0].text)) return false;
  // The owner or the group may be missing: find the date, the size before it.
  for (std::size_t m = 2; m + 3 < tokens.size(); ++m) {
    int month = MonthOf(tokens[m].text);
    if (month == 0 || !AllDigits(tokens[m + 1].text) || tokens[m + 1].text.size() > 2) continue;
    auto size = Number(tokens[m - 1].text);
    if (!size) continue;
    int day = Digits(tokens[m + 1].text, 0, tokens[m + 1].text.size());
    std::string_view when = tokens[m + 2].text;
    int year = 0, hour = 0, minute = 0;
    if (when.size() == 4 && AllDigits(when)) {
      year = Digits(when, 0, 4);
    } else if (ClockTime(when, &hour, &minute)) {
      // Without a year the date lies within the six months or so before now.
      std::tm utc{};
      gmtime_r(&now, &utc);
      year = utc.tm_year + 1900;
      if (month > utc.tm_mon + 1 || (month == utc.tm_mon + 1 && day > utc.tm_mday + 1)) --year;
    } else {
      continue;
    }
    auto time = FileTimeFromUtc(year, month, day, hour, minute, 0);
    if (!time) continue;
    std::string name(s.substr(tokens[m + 3].begin));
    if (tokens[0].text[0] == 'l') {
      auto arrow = name.find(" -> ");
      if (arrow != std::string::npos) name.erase(arrow);
    }
    if (name.empty()) return false;
    out->name = std::move(name);
    out->size = *size;
    out->last_write = *time;
    out->directory = tokens[0].text[0] == 'd';
    return true;
  }
  return false;
}

bool ParseDosLine(const std::string& line, FindData* out) {
  std::string_view s(line);
  auto tokens = Split(s);
  if (tokens.size() < 4) return false;
  std::string_view date = tokens[0].text;
  // MM-DD-YY or MM-DD-YYYY
  if ((date.size() != 8 && date.size() != 10) || date[2] != '-' || date[5] != '-' ||
      !AllDigits(date.substr(0, 2)) || !AllDigits(date.substr(3, 2)) ||
      !AllDigits(date.substr(6)))
    return false;
  int month = Digits(date, 0, 2), day = Digits(date, 3, 2);
  int year = Digits(date, 6, date.size() - 6);
  if (date.size() == 8) year += year < 70 ? 2000 : 1900;

  std::string_view clock = tokens[1].text;
  int hour = 0, minute = 0;
  bool pm = false, am = false;
  if (clock.size() > 2) {
    std::string_view suffix = clock.substr(clock.size() - 2);
    pm = suffix == "PM" || suffix == "pm";
    am = suffix == "AM" || suffix == "am";
    if (pm || am) clock.remove_suffix(2);
  }
  if (!ClockTime(clock, &hour, &minute)) return false;
  if (pm || am) {
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (pm ? 12 : 0);
  }
  auto time = FileTimeFromUtc(year, month, day, hour, minute, 0);
  if (!time) return false;

  FindData d;
  std::string_view what = tokens[2].text;
  if (what == "<DIR>" || what == "<dir>") {
    d.directory = true;
  } else if (auto n = Number(what)) {
    d.size = *n;
  } else {
    return false;
  }
  d.name = std::string(s.substr(tokens[3].begin));
  d.last_write = *time;
  *out = std::move(d);
  return true;
}

bool ParseListLine(const std::string& line, std::time_t now, FindData* out) {
  return ParseUnixLine(line, now, out) || ParseDosLine(line, out);
}

}  // namespace ovix::inet
