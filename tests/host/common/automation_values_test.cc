// The Automation container's conversions of a JSON argument, each with the
// error number that a wrong value gets (6 overflow, 13 type mismatch).
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "host/common/automation_values.h"
#include "platform/error.h"

namespace ovix {
namespace {

using Json = JsonValue;

// The error number that `convert` throws, 0 when it gives a value.
template <typename Convert>
int NumberOf(Convert convert) {
  try {
    (void)convert();
    return 0;
  } catch (const Error& e) {
    return e.number();
  }
}

TEST(AutomationValues, Int16AsTheContainerRoundsAndRefuses) {
  struct Row {
    Json value;
    std::int16_t result;
    int number = 0;
  };
  const Row rows[] = {
      {" -12 ", -12},
      {"1.5e2", 150},
      {"1e-400", 0},  // too small to matter
      {true, -1},
      {false, 0},
      {0.5, 0},  // half to even
      {1.5, 2},
      {-2.5, -2},
      {-32768.5, -32768},
      {32767.5, 0, kOverflow},
      {Json::parse("18446744073709551615"), 0, kOverflow},
      {"1e400", 0, kOverflow},
      {"nan", 0, kTypeMismatch},  // from_chars would read it
      {".", 0, kTypeMismatch},
      {"-", 0, kTypeMismatch},
      {nullptr, 0, kTypeMismatch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.dump());
    EXPECT_EQ(NumberOf([&] { return Int16Value(row.value); }), row.number);
    if (row.number == 0) { EXPECT_EQ(Int16Value(row.value), row.result); }
  }
}

TEST(AutomationValues, TextAndBooleanAsTheContainerWritesThem) {
  struct Row {
    Json value;
    std::u16string text;
    int text_number;
    bool boolean;
    int bool_number;
  };
  const Row rows[] = {
      {"视频", u"视频", 0, false, kTypeMismatch},  // a text is no boolean
      {0.1, u"0.1", 0, false, kTypeMismatch},     // nor a number with a fraction
      {-0.0, u"0", 0, false, kTypeMismatch},
      {1e-5, u"1E-05", 0, false, kTypeMismatch},
      {-7, u"-7", 0, true, 0},  // any nonzero integer is true
      {0, u"0", 0, false, 0},
      {true, u"True", 0, true, 0},
      {Json::array(), u"", kTypeMismatch, false, kTypeMismatch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.dump());
    EXPECT_EQ(NumberOf([&] { return TextValue(row.value); }), row.text_number);
    if (row.text_number == 0) { EXPECT_EQ(TextValue(row.value), row.text); }
    EXPECT_EQ(NumberOf([&] { return BoolValue(row.value); }), row.bool_number);
    if (row.bool_number == 0) { EXPECT_EQ(BoolValue(row.value), row.boolean); }
  }
}

}  // namespace
}  // namespace ovix
