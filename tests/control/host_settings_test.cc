// The host settings by name: every host sets and reads them through these.
#include "control/host_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "tests/fixtures/thrown_error.h"

namespace ovix {
namespace {

using testing::ErrorNumberOf;

TEST(HostSettings, EachNameSetsAndReadsBackInItsOneForm) {
  const std::string hex(64, 'a');
  std::string paired, digits;
  for (int i = 0; i < 32; ++i) {
    paired += (i ? ":" : "") + std::string("AB");
    digits += "ab";
  }
  struct Row {
    const char* name;
    SettingValue value;
    SettingValue read_back;
  } rows[] = {
      {"LargeFiles", true, true},
      {"largefiles", false, false},
      {"Tls", std::string("Required"), std::string("required")},
      {"TLS", std::string("implicit"), std::string("implicit")},
      {"tls", true, std::string("required")},
      {"Tls", false, std::string("off")},
      {"CaFile", std::string("/etc/ssl/ca.pem"), std::string("/etc/ssl/ca.pem")},
      {"Pin", paired, digits},
      {"Pin", hex, hex},
      {"Pin", std::string(), std::string()},
      {"Passive", true, true},
      {"ErrorDetail", true, true},
      {"ExtraEvents", true, true},
      {"VerifyOnServer", true, true},
      {"verifyonserver", false, false},
      {"TempName", true, true},
      {"tempname", false, false},
      {"Retries", std::int64_t{3}, std::int64_t{3}},
      {"retries", std::int64_t{0}, std::int64_t{0}},
      {"Retries", std::int64_t{kMaxRetries}, std::int64_t{kMaxRetries}},
      // Automation hosts write booleans as numbers.
      {"Passive", std::int64_t{1}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostSettings s;
    SetHostSetting(s, row.name, row.value);
    EXPECT_EQ(GetHostSetting(s, row.name), row.read_back);
  }
}

TEST(HostSettings, RefusesWhatItCannotTake) {
  const std::string hex(64, 'a');
  struct Row {
    const char* name;
    SettingValue value;
    int number;
  } rows[] = {
      {"Passive", std::string("yes"), kTypeMismatch},
      {"VerifyOnServer", std::string("true"), kTypeMismatch},
      {"CaFile", true, kTypeMismatch},
      {"TempName", std::string("on"), kTypeMismatch},
      {"Tls", std::string("sometimes"), kTypeMismatch},
      {"Pin", hex.substr(2), kInvalidCall},
      {"Pin", ":" + hex, kInvalidCall},
      {"Pin", "a:" + hex.substr(1), kInvalidCall},
      {"Pin", std::string(62, 'a') + "zz", kInvalidCall},
      {"Retries", true, kTypeMismatch},
      {"Retries", std::string("3"), kTypeMismatch},
      {"Retries", std::int64_t{-1}, kInvalidCall},
      {"Retries", std::int64_t{kMaxRetries + 1}, kInvalidCall},
      {"Colour", true, kSubscriptOutOfRange},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostSettings s;
    s.pin = hex;
    EXPECT_EQ(ErrorNumberOf([&] { SetHostSetting(s, row.name, row.value); }), row.number);
    EXPECT_EQ(s.pin, hex) << "a refused value changes nothing";
  }
}

}  // namespace
}  // namespace ovix
