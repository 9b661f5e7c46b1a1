#include "platform/error.h"

namespace ovix {

Error::Error(int number, const std::string& message)
    : Error(number, message, ErrorKind::kControl) {}

Error::Error(int number, const std::string& message, ErrorKind kind)
    : std::runtime_error(message), number_(number), kind_(kind) {}

Error Error::System(int errno_value, const std::string& message) {
  return Error(errno_value, message, ErrorKind::kSystem);
}

}  // namespace ovix
