#include "host/common/para_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/common/arguments.h"
#include "platform/error.h"

namespace ovix {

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

std::u16string TextOperand(const std::string& argument) {
  return argument == "-" ? ReadParaFile(argument) : TextFromArgument(argument);
}

}  // namespace ovix
