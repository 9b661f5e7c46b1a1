// The one error type that the control's modules raise to their callers.
//
// It carries the error number that callers act on (5, 6, 9, 13, 53, or a
// system code passed on unchanged) and an English diagnostic text.
//
//   throw ovix::Error(ovix::kFileNotFound, "no file at " + path);
//   catch (const ovix::Error& e) { if (e.number() == ovix::kFileNotFound) ... }
#pragma once

#include <stdexcept>
#include <string>

namespace ovix {

inline constexpr int kInvalidCall = 5;          // invalid procedure call or argument
inline constexpr int kOverflow = 6;
inline constexpr int kSubscriptOutOfRange = 9;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kFileNotFound = 53;

class Error : public std::runtime_error {
 public:
  Error(int number, const std::string& message);

  [[nodiscard]] int number() const noexcept { return number_; }

 private:
  int number_;
};

}  // namespace ovix
