#include "host/common/input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/codepage.h"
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

std::u16string TextFromArgument(std::string_view bytes) {
  return CodePage::System().FromAnsi(bytes);
}

std::optional<std::u16string> PathFromArgument(std::string_view bytes) {
  return CodePage::System().FromAnsiExact(bytes);
}

std::string UnreadablePathMessage(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += kDigits[c >> 4];
      shown += kDigits[c & 0xF];
    }
  }
  return "the path \"" + shown + "\" is not text in the locale's codeset (" +
         CodePage::System().codeset() + "), so it would name another file; nothing was done";
}

std::u16string ReadParaFile(const std::string& path, std::chrono::steady_clock::duration timeout) {
  if (path == "-") return TextFromArgument(WithoutFinalNewline(ReadAll(STDIN_FILENO, timeout)));
  // Without O_NONBLOCK, opening a FIFO waits for its writer with no end;
  // ReadAll's poll waits for it up to the deadline instead.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) throw Error(kFileNotFound, "no file at " + path);
    throw Error::System(e, path + ": " + std::strerror(e));
  }
  try {
    std::string data = ReadAll(fd, timeout);
    ::close(fd);
    return TextFromArgument(WithoutFinalNewline(std::move(data)));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

void LineBuffer::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    if (!discarding_) {
      if (partial_.size() + piece.size() > max_line_) {
        discarding_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
      } else {
        partial_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    if (discarding_) {
      ready_.push_back({{}, true});
      discarding_ = false;
    } else {
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      ready_.push_back({std::move(partial_), false});
      partial_.clear();
    }
  }
}

void LineBuffer::Finish() {
  if (discarding_) {
    ready_.push_back({{}, true});
  } else if (!partial_.empty()) {
    if (partial_.back() == '\r') partial_.pop_back();
    ready_.push_back({std::move(partial_), false});
  }
  partial_.clear();
  discarding_ = false;
}

std::optional<LineBuffer::Line> LineBuffer::Next() {
  if (ready_.empty()) return std::nullopt;
  Line line = std::move(ready_.front());
  ready_.pop_front();
  return line;
}

}  // namespace ovix
