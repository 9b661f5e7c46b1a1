// The digest of a local file as upper-case hexadecimal text.
//
//   std::u16string md5 = ovix::HashFile(path, ovix::kCalgMd5);  // 32 characters
#pragma once

#include <cstdint>
#include <string>

namespace ovix {

inline constexpr std::uint32_t kCalgMd5 = 32771;  // 0x8003

// Throws ovix::Error: 53 when the path names no visible file (nothing, a
// directory, a hidden file); otherwise the code of the failing system call.
std::u16string HashFile(const std::u16string& path, std::uint32_t algorithm);

}  // namespace ovix
