// Sets the process time zone for one test and restores the previous one.
//
//   ScopedTimeZone tz("CST-8");   // POSIX sign: this is UTC+8
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace ovix::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// POSIX TZ strings count west as positive: "CST-8" is eight hours east.
inline constexpr const char* kUtcPlus8 = "CST-8";
inline constexpr const char* kUtc = "UTC0";

}  // namespace ovix::testing
