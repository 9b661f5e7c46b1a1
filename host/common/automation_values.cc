#include "host/common/automation_values.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/codepage.h"
#include "platform/error.h"

namespace ovix {
namespace {

[[noreturn]] void TypeMismatch(const char* needed) {
  throw Error(kTypeMismatch, std::string("type mismatch: ") + needed);
}

[[noreturn]] void Overflow() { throw Error(kOverflow, "overflow: the value lies outside -32768..32767"); }

}  // namespace

std::string NumberText(const JsonValue& value) {
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  double d = value.get<double>();
  if (d == 0) return "0";  // also -0
  char text[32];
  std::snprintf(text, sizeof text, "%.15G", d);
  return text;
}

std::u16string TextValue(const JsonValue& value) {
  if (value.is_string()) return FromUtf8(value.get_ref<const std::string&>());
  if (value.is_boolean()) return value.get<bool>() ? u"True" : u"False";
  if (value.is_number()) return FromUtf8(NumberText(value));
  TypeMismatch("a text, a number or a boolean is needed");
}

std::int16_t RoundToInt16(double d) {
  if (!(d >= -32768.5 && d <= 32767.5)) Overflow();
  double rounded = std::nearbyint(d);  // the default rounding: to nearest, ties to even
  if (rounded < -32768 || rounded > 32767) Overflow();
  return static_cast<std::int16_t>(rounded);
}

std::int16_t Int16FromText(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  std::size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) TypeMismatch("the text holds no number");
  std::string_view number(text.data() + begin, end - begin + 1);
  bool negative = false;
  if (number.front() == '+' || number.front() == '-') {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  // from_chars would also take "inf" and "nan"; a number starts with a digit or a point.
  if (number.empty() || !(std::isdigit(static_cast<unsigned char>(number.front())) || number.front() == '.'))
    TypeMismatch("the text holds no number");
  double d = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
  if (ptr != number.data() + number.size()) TypeMismatch("the text holds no number");
  if (ec == std::errc::result_out_of_range) {
    // Too small to matter is 0; too large, an overflow.
    bool tiny = number.find_first_of("eE") != std::string_view::npos &&
                number.substr(number.find_first_of("eE") + 1).front() == '-';
    if (!tiny) Overflow();
    d = 0;
  } else if (ec != std::errc()) {
    TypeMismatch("the text holds no number");
  }
  return RoundToInt16(negative ? -d : d);
}

std::int16_t Int16Value(const JsonValue& value) {
  if (value.is_boolean()) return value.get<bool>() ? -1 : 0;
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > 32767) Overflow();
    return static_cast<std::int16_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    std::int64_t n = value.get<std::int64_t>();
    if (n < -32768 || n > 32767) Overflow();
    return static_cast<std::int16_t>(n);
  }
  if (value.is_number_float()) return RoundToInt16(value.get<double>());
  if (value.is_string()) return Int16FromText(value.get_ref<const std::string&>());
  TypeMismatch("a number is needed");
}

bool BoolValue(const JsonValue& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  TypeMismatch("a boolean is needed");
}

}  // namespace ovix
