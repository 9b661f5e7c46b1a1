#include "host/cli/terminal_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/codepage.h"

namespace ovix::cli {
namespace {

constexpr int kMaxBarWidth = 24;
constexpr int kMinBarWidth = 8;
constexpr std::u16string_view kEllipsis = u"...";

// The code point at `at`, and how many units it takes; a lone surrogate
// stands for itself.
char32_t CodePointAt(std::u16string_view text, std::size_t at, std::size_t& units) {
  const char16_t unit = text[at];
  if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
      text[at + 1] <= 0xDFFF) {
    units = 2;
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
  }
  units = 1;
  return unit;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

int CodePointWidth(char32_t c) {
  if (IsControl(c)) return 1;  // shown as '?'
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F))
    return 0;
  static constexpr struct {
    char32_t first, last;
  } kWide[] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const auto& range : kWide)
    if (c >= range.first && c <= range.last) return 2;
  return 1;
}

// The text as the terminal is to show it: a control character in a file
// name would move the cursor or end the line.
std::u16string Printable(std::u16string_view text) {
  std::u16string shown(text);
  for (char16_t& unit : shown)
    if (IsControl(unit)) unit = u'?';
  return shown;
}

}  // namespace

std::string HumanBytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string HumanDuration(double seconds) {
  // Rounded up: "0s" would claim the end before it came.
  const auto whole = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
  char text[40];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llds", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%lldm %02llds", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lldh %02lldm", whole / 3600, whole % 3600 / 60);
  }
  return text;
}

int DisplayWidth(std::u16string_view text) {
  int width = 0;
  for (std::size_t at = 0, units = 0; at < text.size(); at += units)
    width += CodePointWidth(CodePointAt(text, at, units));
  return width;
}

std::u16string_view FitToWidth(std::u16string_view text, int columns) {
  int width = 0;
  std::size_t at = 0;
  for (std::size_t units = 0; at < text.size(); at += units) {
    const int w = CodePointWidth(CodePointAt(text, at, units));
    if (width + w > columns) break;
    width += w;
  }
  return text.substr(0, at);
}

std::u16string FitStatus(std::u16string_view text, int columns) {
  if (DisplayWidth(text) <= columns) return std::u16string(text);
  const std::size_t space = text.rfind(u' ');
  if (space != std::u16string_view::npos && space > 0) {
    const std::u16string_view last = text.substr(space);  // with its space
    const int room = columns - DisplayWidth(kEllipsis) - DisplayWidth(last);
    if (room > 0) {
      std::u16string fitted(FitToWidth(text.substr(0, space), room));
      return fitted.append(kEllipsis).append(last);
    }
  }
  return std::u16string(FitToWidth(text, columns));
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`
// (no overlong form, no surrogate, nothing past U+10FFFF) and its code
// point; 0 when there is none.
std::size_t DecodeUtf8(std::string_view bytes, char32_t* out) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t c = 0, least = 0;
  if (lead < 0x80) {
    *out = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return length;
}

// Marks that reorder what follows them on the line.
bool Bidirectional(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string EscapeForTerminal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(bytes.size());
  auto hex = [&](unsigned char b) {
    shown += "\\x";
    shown += kHex[b >> 4];
    shown += kHex[b & 0xF];
  };
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8(bytes.substr(i), &c);
    if (length == 0) {
      hex(static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      for (std::size_t k = 0; k < length; ++k) hex(static_cast<unsigned char>(bytes[i + k]));
    } else if (Bidirectional(c)) {
      shown += "\\u{";
      for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(c >> shift) & 0xF];
      shown += '}';
    } else if (c == '\\') {
      shown += "\\\\";
    } else {
      shown.append(bytes.substr(i, length));
    }
    i += length;
  }
  return shown;
}

std::string FormatProgressLine(const ProgressLine& line, int columns) {
  // The last column stays empty: a line that fills it makes some terminals
  // wrap, and the next redraw then starts on the wrong line.
  int room = std::max(columns - 1, 0);
  const std::u16string status = FitStatus(line.status, room);
  room -= DisplayWidth(status);
  std::string text = ToUtf8(Printable(status));
  if (!line.started) return text;

  const float shown = std::clamp(line.percent, 0.0f, 100.0f);
  char percent_buffer[16];
  std::snprintf(percent_buffer, sizeof percent_buffer, "  %3.0f%%", std::floor(shown));
  const std::string percent = percent_buffer;
  const std::string bytes = "  " + HumanBytes(static_cast<double>(line.bytes)) + " / " +
                            HumanBytes(static_cast<double>(line.total));
  const std::string rate = line.rate >= 0 ? "  " + HumanBytes(line.rate) + "/s" : "";
  const std::string left = line.stalled              ? std::string("  stalled")
                           : line.seconds_left >= 0 ? "  " + HumanDuration(line.seconds_left) + " left"
                                                    : "";

  // Kept in this order of importance while there is room; shown in the
  // order of the line.
  enum { kPercent, kBytes, kLeft, kRate, kParts };
  const std::string* const wanted[kParts] = {&percent, &bytes, &left, &rate};
  const std::string* parts[kParts] = {};
  for (int i = 0; i < kParts; ++i) {
    const int width = static_cast<int>(wanted[i]->size());  // ASCII only
    if (width > 0 && width <= room) {
      parts[i] = wanted[i];
      room -= width;
    }
  }
  // "  [" and "]" around the bar.
  if (room >= kMinBarWidth + 3) {
    const int bar = std::min(kMaxBarWidth, room - 3);
    const int filled = static_cast<int>(shown * static_cast<float>(bar) / 100);
    text += "  [" + std::string(filled, '#') + std::string(bar - filled, ' ') + "]";
  }
  for (int i : {kBytes, kPercent, kRate, kLeft})
    if (parts[i] != nullptr) text += *parts[i];
  return text;
}

}  // namespace ovix::cli
