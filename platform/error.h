// The one error type that the control's modules raise to their callers.
//
// It carries the error number that callers act on and an English diagnostic
// text. The number is of one of two kinds, which never stand for each other:
// one of the control's own (5, 6, 9, 13, 53, the digest's 62 ...), or a
// system errno passed on unchanged (13 is then EACCES, not a type mismatch).
//
//   throw ovix::Error(ovix::kFileNotFound, "no file at " + path);
//   throw ovix::Error::System(errno, "cannot read " + path);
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

enum class ErrorKind {
  kControl,  // one of the numbers above, or another module's own (crypto, digest)
  kSystem,   // an errno
};

class Error : public std::runtime_error {
 public:
  Error(int number, const std::string& message);
  static Error System(int errno_value, const std::string& message);

  [[nodiscard]] int number() const noexcept { return number_; }
  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  // The errno behind the error; 0 for one of the control's own numbers.
  [[nodiscard]] int system_error() const noexcept {
    return kind_ == ErrorKind::kSystem ? number_ : 0;
  }

 private:
  Error(int number, const std::string& message, ErrorKind kind);

  int number_;
  ErrorKind kind_;
};

}  // namespace ovix
