#include "platform/error.h"

namespace ovix {

Error::Error(int number, const std::string& message)
    : std::runtime_error(message), number_(number) {}

}  // namespace ovix
