#include "host/common/read_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace ovix {

std::string WithoutFinalNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  return text;
}

std::string ReadAll(int fd, std::chrono::steady_clock::duration timeout, std::size_t limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::string data;
  char buffer[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw Error(kInvalidCall, "no end of input before the deadline");
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw Error::System(errno, std::string("poll: ") + std::strerror(errno));
    }
    if (ready == 0) continue;  // the deadline test above ends it
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw Error::System(errno, std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) return data;
    if (data.size() + static_cast<std::size_t>(n) > limit)
      throw Error(kOverflow, "input longer than " + std::to_string(limit) + " bytes");
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace ovix
