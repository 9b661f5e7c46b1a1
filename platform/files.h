// The local file services the control needs: existence tests, the bare name,
// the length, and sequential binary reading.
//
// Paths are UTF-16 and reach the file system in the process code page.
//
//   auto file = ovix::BinaryFile::Open(path);      // throws ovix::Error
//   std::size_t n = file.Read(std::span(buffer));
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ovix {

// A file or a directory is there.
[[nodiscard]] bool PathExists(std::u16string_view path);

// A file that is neither a directory nor hidden (its name begins with ".").
[[nodiscard]] bool IsVisibleFile(std::u16string_view path);

// The last component of the path.
[[nodiscard]] std::u16string BareName(std::u16string_view path);

// Throws ovix::Error: 53 when nothing is at the path, otherwise the errno.
[[nodiscard]] std::int64_t FileLength(std::u16string_view path);

// A local file open for reading as raw bytes. Move-only; closes on destruction.
class BinaryFile {
 public:
  // Throws ovix::Error: 53 when nothing is at the path, otherwise the errno.
  static BinaryFile Open(std::u16string_view path);

  BinaryFile(BinaryFile&& other) noexcept;
  BinaryFile& operator=(BinaryFile&& other) noexcept;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  ~BinaryFile();

  [[nodiscard]] std::int64_t Length() const;
  // Fills the buffer unless the file ends first; returns the bytes read.
  // Retries on EINTR; throws ovix::Error with the errno.
  std::size_t Read(std::span<std::byte> buffer);
  void Close() noexcept;

 private:
  explicit BinaryFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ovix
