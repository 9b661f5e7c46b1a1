// The local file services the control needs: existence tests, the bare name,
// the length, and sequential binary reading.
//
// Paths are UTF-16 and reach the file system in the process code page. A
// path that the code page cannot carry unchanged (a character it lacks, a
// NUL) names nothing: its lossy form could name another file. Symbolic links
// are followed, so a link counts as what it points to and a dangling link as
// nothing; the name tested for "hidden" is the link's own.
//
//   auto file = ovix::BinaryFile::Open(path);      // throws ovix::Error
//   std::size_t n = file.Read(std::span(buffer));
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ovix {

// A file or a directory is there.
[[nodiscard]] bool PathExists(std::u16string_view path);

// A regular file whose name does not begin with "." (hidden). Directories,
// devices, FIFOs and sockets are not files here: reading one could block or
// never end. "*" and "?" are ordinary characters of a name.
[[nodiscard]] bool IsVisibleFile(std::u16string_view path);

// What is at the path, links followed: for telling why a path that exists
// is no file to read. Looks only (stat), so a FIFO never blocks it; a path
// that the code page cannot carry is nothing.
enum class PathKind { kNothing, kRegularFile, kDirectory, kOther };
[[nodiscard]] PathKind KindOfPath(std::u16string_view path);

// The text after the last "/" (empty when the path ends with "/").
[[nodiscard]] std::u16string BareName(std::u16string_view path);

// Throws ovix::Error: 53 when nothing is at the path, otherwise the errno.
[[nodiscard]] std::int64_t FileLength(std::u16string_view path);

// What identifies an open file's contents cheaply: the same file (device,
// inode), its size, its modification time and its status change time, from
// fstat. The modification time can be put back (utimensat, touch -d); the
// change time cannot, and every write and every such reset moves it.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A local file open for reading as raw bytes. Move-only; closes on destruction.
class BinaryFile {
 public:
  // Only a regular file opens: the open itself does not wait (a FIFO whose
  // writer never comes would block it forever), and the descriptor is then
  // checked, so a path swapped for a FIFO, a directory or a device after an
  // earlier test is still refused.
  // Throws ovix::Error: 53 when nothing is at the path or it is not a regular
  // file (as IsVisibleFile counts it), otherwise the errno.
  // A read_ahead of n bytes serves small reads from one buffer of n bytes,
  // allocated here, so that a reader of 1000-byte chunks makes one system
  // call per n bytes instead of one per chunk.
  static BinaryFile Open(std::u16string_view path, std::size_t read_ahead = 0);

  BinaryFile(BinaryFile&& other) noexcept;
  BinaryFile& operator=(BinaryFile&& other) noexcept;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  ~BinaryFile();

  // The length of the open file now; throws ovix::Error with the errno.
  [[nodiscard]] std::int64_t Length() const;
  // The identity of the open file now (fstat); throws ovix::Error with the errno.
  [[nodiscard]] FileIdentity Identity() const;
  // Fills the buffer unless the file ends first; returns the bytes read.
  // Retries on EINTR; throws ovix::Error with the errno.
  std::size_t Read(std::span<std::byte> buffer);
  // The next Read starts at this byte; throws ovix::Error with the errno.
  void Seek(std::int64_t offset);
  void Close() noexcept;

 private:
  BinaryFile(int fd, std::size_t read_ahead);
  std::size_t ReadFromFile(std::byte* data, std::size_t size, bool fill);

  int fd_ = -1;
  std::unique_ptr<std::byte[]> ahead_;
  std::size_t ahead_capacity_ = 0;
  std::size_t ahead_begin_ = 0;  // the unread bytes of ahead_
  std::size_t ahead_end_ = 0;
};

}  // namespace ovix
