#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <optional>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/file_syscalls.h"

namespace ovix {
namespace {

std::atomic<file_syscalls::ReadFn> g_read{&::read};
std::atomic<file_syscalls::CloseFn> g_close{&::close};

// The path as the file system sees it, or nothing when the code page cannot
// carry it unchanged: a character that the codeset lacks turns into "?", and
// a NUL ends the C string early, and either would name another file.
std::optional<std::string> NativePath(std::u16string_view path) {
  if (path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  return CodePage::System().ToAnsiExact(path);
}

bool IsNothingThere(int error) { return error == ENOENT || error == ENOTDIR; }

[[noreturn]] void ThrowFor(int error, std::string_view what, std::u16string_view path) {
  std::string text(what);
  text += ' ';
  text += ToUtf8(path);
  if (IsNothingThere(error)) throw Error(kFileNotFound, "no file: " + text);
  throw Error::System(error, text);
}

// stat(2) follows symbolic links, so a link counts as what it points to and a
// dangling link as nothing.
std::optional<struct stat> Stat(std::u16string_view path, int* error = nullptr) {
  auto native = NativePath(path);
  if (!native) {
    if (error) *error = ENOENT;
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(native->c_str(), &st) != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return st;
}

}  // namespace

namespace file_syscalls {
ReadFn ReplaceRead(ReadFn fn) { return g_read.exchange(fn ? fn : &::read); }
CloseFn ReplaceClose(CloseFn fn) { return g_close.exchange(fn ? fn : &::close); }
}  // namespace file_syscalls

bool PathExists(std::u16string_view path) { return Stat(path).has_value(); }

// Only regular files count: a device, FIFO or socket is no media file, and
// reading one could block or never end.
bool IsVisibleFile(std::u16string_view path) {
  auto st = Stat(path);
  if (!st || !S_ISREG(st->st_mode)) return false;
  std::u16string name = BareName(path);
  return !name.empty() && name.front() != u'.';
}

PathKind KindOfPath(std::u16string_view path) {
  auto st = Stat(path);
  if (!st) return PathKind::kNothing;
  if (S_ISREG(st->st_mode)) return PathKind::kRegularFile;
  if (S_ISDIR(st->st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

std::u16string BareName(std::u16string_view path) {
  auto slash = path.rfind(u'/');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::int64_t FileLength(std::u16string_view path) {
  int error = 0;
  auto st = Stat(path, &error);
  if (!st) ThrowFor(error, "cannot stat", path);
  return static_cast<std::int64_t>(st->st_size);
}

BinaryFile BinaryFile::Open(std::u16string_view path, std::size_t read_ahead) {
  auto native = NativePath(path);
  if (!native) ThrowFor(ENOENT, "cannot open", path);
  int fd;
  do {
    fd = ::open(native->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowFor(errno, "cannot open", path);
  BinaryFile file(fd, 0);  // closes fd on every failure below
  struct stat st {};
  if (::fstat(fd, &st) != 0) ThrowFor(errno, "cannot stat", path);
  if (!S_ISREG(st.st_mode)) throw Error(kFileNotFound, "not a regular file: " + ToUtf8(path));
  // Reads of a regular file never return EAGAIN, but keep them plain.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ThrowFor(errno, "cannot open", path);
  }
  if (read_ahead) {
    file.ahead_ = std::make_unique<std::byte[]>(read_ahead);
    file.ahead_capacity_ = read_ahead;
  }
  return file;
}

BinaryFile::BinaryFile(int fd, std::size_t read_ahead)
    : fd_(fd),
      ahead_(read_ahead ? std::make_unique<std::byte[]>(read_ahead) : nullptr),
      ahead_capacity_(read_ahead) {}

BinaryFile::BinaryFile(BinaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ahead_(std::move(other.ahead_)),
      ahead_capacity_(std::exchange(other.ahead_capacity_, 0)),
      ahead_begin_(std::exchange(other.ahead_begin_, 0)),
      ahead_end_(std::exchange(other.ahead_end_, 0)) {}

BinaryFile& BinaryFile::operator=(BinaryFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    ahead_ = std::move(other.ahead_);
    ahead_capacity_ = std::exchange(other.ahead_capacity_, 0);
    ahead_begin_ = std::exchange(other.ahead_begin_, 0);
    ahead_end_ = std::exchange(other.ahead_end_, 0);
  }
  return *this;
}

BinaryFile::~BinaryFile() { Close(); }

std::int64_t BinaryFile::Length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw Error::System(errno, "cannot stat an open file");
  return static_cast<std::int64_t>(st.st_size);
}

FileIdentity BinaryFile::Identity() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw Error::System(errno, "cannot stat an open file");
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return id;
}

std::size_t BinaryFile::Read(std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    if (ahead_begin_ < ahead_end_) {
      std::size_t n = std::min(ahead_end_ - ahead_begin_, buffer.size() - done);
      std::memcpy(buffer.data() + done, ahead_.get() + ahead_begin_, n);
      ahead_begin_ += n;
      done += n;
      continue;
    }
    std::size_t wanted = buffer.size() - done;
    if (wanted >= ahead_capacity_) return done + ReadFromFile(buffer.data() + done, wanted, /*fill=*/true);
    ahead_begin_ = 0;
    ahead_end_ = ReadFromFile(ahead_.get(), ahead_capacity_, /*fill=*/false);
    if (ahead_end_ == 0) break;  // end of file
  }
  return done;
}

void BinaryFile::Seek(std::int64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) throw Error(errno, "lseek");
  ahead_begin_ = ahead_end_ = 0;
}

// With fill, until size bytes or the end; without, one successful read(2),
// so that refilling the read-ahead never waits for more than is there.
std::size_t BinaryFile::ReadFromFile(std::byte* data, std::size_t size, bool fill) {
  auto read = g_read.load(std::memory_order_relaxed);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::System(errno, "cannot read a file");
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
    if (!fill) break;
  }
  return done;
}

// Never retried: Linux frees the descriptor even when close reports EINTR,
// so a second close could shut a descriptor that another thread has just
// been given. Nothing was written, so no data can be lost here.
void BinaryFile::Close() noexcept {
  if (fd_ < 0) return;
  g_close.load(std::memory_order_relaxed)(fd_);
  fd_ = -1;
}

}  // namespace ovix
