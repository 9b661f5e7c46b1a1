#include "digest/mhashfile.h"

#include "digest/hash_blocks.h"

namespace ovix {

std::u16string HashFile(const std::u16string& path, std::uint32_t algorithm) {
  return HashFileWith(path, [algorithm] { return Hasher::Create(algorithm); });
}

std::u16string HashFile(const std::u16string& path, std::uint32_t algorithm,
                        FileIdentity* identity) {
  FileIdentity seen;
  auto hex = HashFileWith(path, [algorithm] { return Hasher::Create(algorithm); }, &seen);
  if (identity) *identity = seen;
  return hex;
}

std::u16string ToHexText(std::span<const std::byte> bytes) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  text.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    auto v = std::to_integer<unsigned>(b);
    text += kDigits[v >> 4];
    text += kDigits[v & 0xF];
  }
  return text;
}

}  // namespace ovix
