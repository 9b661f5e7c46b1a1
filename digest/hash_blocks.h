// The reading loop of HashFile over any hasher, so that a test can watch the
// blocks that reach the hashing service.
//
//   std::u16string hex = ovix::HashFileWith(path, [] { return ovix::Hasher::Create(ovix::kCalgMd5); });
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "digest/mhashfile.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/files.h"

namespace ovix {

// make() gives an object with Update(std::span<const std::byte>) and
// Final() -> std::vector<std::byte>; it is called only once the path has
// passed the existence test. With an identity, see the three-argument
// HashFile.
template <typename MakeHasher>
std::u16string HashFileWith(const std::u16string& path, MakeHasher make,
                            FileIdentity* identity = nullptr) {
  if (!IsVisibleFile(path)) {
    throw Error(kFileNotFound, "no visible file: " + ToUtf8(path));
  }
  auto hasher = make();
  auto file = BinaryFile::Open(path);  // closed before the hasher goes, on every path
  // The length of the open file, not of the path, so that a rename in between
  // cannot mix two files. 64 bits: files of 2 GiB and more are read in full.
  const FileIdentity opened = file.Identity();
  const std::int64_t length = opened.size;
  const std::int64_t blocks = length / static_cast<std::int64_t>(kHashBlockSize);
  const std::size_t tail = static_cast<std::size_t>(length % kHashBlockSize);

  // One buffer for every block; the tail uses its first bytes.
  std::vector<std::byte> buffer(kHashBlockSize);
  auto hash_next = [&](std::size_t size) {
    std::span<std::byte> block(buffer.data(), size);
    if (file.Read(block) != size) {
      throw Error(kInputPastEndOfFile, "file ended while it was read: " + ToUtf8(path));
    }
    hasher.Update(block);
  };
  for (std::int64_t i = 0; i < blocks; ++i) hash_next(kHashBlockSize);
  if (tail > 0) hash_next(tail);
  if (identity) {
    if (file.Identity() != opened) {
      throw Error(kInputPastEndOfFile, "file changed while it was read: " + ToUtf8(path));
    }
    *identity = opened;
  }
  file.Close();
  return ToHexText(hasher.Final());
}

}  // namespace ovix
