// What a dispatch container makes of an argument that a host passes as a
// JSON value: a text, a 16-bit integer or a boolean, converted as an
// Automation container converts a variant, with its errors (type mismatch,
// overflow) as ovix::Error numbers.
//
//   control.SetMediafileId(ovix::Int16Value(request["value"]));   // "12", 12.5, true
//   control.SetFilter(ovix::TextValue(request["value"]));         // 1.5 -> u"1.5"
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace ovix {

using JsonValue = nlohmann::ordered_json;

// A number's text as an Automation container writes it when a text is
// needed: integers in decimal, other numbers with up to 15 significant
// digits (1.5, 0.1, 1E+20, 1E-05).
[[nodiscard]] std::string NumberText(const JsonValue& value);

// A text argument: a text as it is, a number as its text, a boolean as
// "True" or "False"; anything else a type mismatch.
[[nodiscard]] std::u16string TextValue(const JsonValue& value);

// Rounds half to even, as the container's conversion to an integer does;
// outside 16 bits an overflow.
[[nodiscard]] std::int16_t RoundToInt16(double d);

// A decimal number in a text: spaces and tabs around it, an optional sign,
// digits with an optional fraction and exponent ("12", " -3 ", "1.5e2").
[[nodiscard]] std::int16_t Int16FromText(const std::string& text);

// As the container converts an argument to a 16-bit integer: a boolean is
// -1 or 0, a number is rounded half to even, a text is read as a number;
// outside the range an overflow, anything else a type mismatch.
[[nodiscard]] std::int16_t Int16Value(const JsonValue& value);

// true/false, or a dispatch boolean: any nonzero number is true.
[[nodiscard]] bool BoolValue(const JsonValue& value);

}  // namespace ovix
