// The digest of a local file as upper-case hexadecimal text.
//
//   std::u16string md5 = ovix::HashFile(path, ovix::kCalgMd5);  // 32 characters
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/crypto.h"  // kCalgMd5 and the other algorithm identifiers
#include "platform/files.h"   // FileIdentity

namespace ovix {

// The file got shorter while it was read (the number that a read past the
// end of a file has always had).
inline constexpr int kInputPastEndOfFile = 62;

// Reads the file once, in blocks of kHashBlockSize bytes through one buffer,
// and reads no more than the length that it had when it was opened.
// Throws ovix::Error: 53 when the path names no visible file (nothing, a
// directory, a hidden file); kInputPastEndOfFile when the file ends before
// that length; otherwise the code of the failing system call or hashing step
// (see platform/crypto.h). Whatever was acquired is released first.
std::u16string HashFile(const std::u16string& path, std::uint32_t algorithm);

// The same, and the identity of the file that was hashed, from its own
// descriptor right after opening, so that a caller can tell whether the file
// it later opens to send is still that file. A file whose size or
// modification time differs at the end of the reading from the start (it
// grew or was rewritten in place meanwhile) fails with kInputPastEndOfFile
// as well: the digest would match no state of the file. *identity is set
// only on success.
std::u16string HashFile(const std::u16string& path, std::uint32_t algorithm,
                        FileIdentity* identity);

inline constexpr std::size_t kHashBlockSize = 32768;

// Each byte as two upper-case hexadecimal digits, the first byte first.
std::u16string ToHexText(std::span<const std::byte> bytes);

}  // namespace ovix
