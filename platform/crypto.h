// The hashing service: a digest over bytes given in order, for an algorithm
// named by its CryptoAPI identifier, computed by OpenSSL's EVP interface.
//
//   auto hasher = ovix::Hasher::Create(ovix::kCalgMd5);    // throws ovix::Error
//   hasher.Update(bytes);  std::vector<std::byte> md5 = hasher.Final();
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct evp_md_ctx_st;

namespace ovix {

// Algorithm identifiers (ALG_ID) that the service knows.
inline constexpr std::uint32_t kCalgMd5 = 0x8003;  // 32771
inline constexpr std::uint32_t kCalgSha1 = 0x8004;
inline constexpr std::uint32_t kCalgSha256 = 0x800C;

// Error numbers, the HRESULTs that the system's own service reports, as the
// signed 32-bit values that an error number holds.
inline constexpr int kNteBadHash = static_cast<int>(0x80090002u);       // no hash object
inline constexpr int kNteBadAlgid = static_cast<int>(0x80090008u);      // unknown algorithm
inline constexpr int kNteBadHashState = static_cast<int>(0x8009000Bu);  // already finished
inline constexpr int kNteNoMemory = static_cast<int>(0x8009000Eu);
inline constexpr int kNteFail = static_cast<int>(0x80090020u);          // the library failed

// One running digest. Move-only; frees its state on destruction. A moved-from
// hasher fails every call with kNteBadHash.
class Hasher {
 public:
  // Throws ovix::Error: kNteBadAlgid for an algorithm that the service does
  // not know, kNteNoMemory or kNteFail when the library cannot start one.
  static Hasher Create(std::uint32_t algorithm);

  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher();

  // The digest's length in bytes (16 for MD5).
  [[nodiscard]] std::size_t DigestSize() const;
  // Adds the bytes to the digest. Throws ovix::Error (kNteBadHashState after
  // Final, kNteFail when the library fails).
  void Update(std::span<const std::byte> data);
  // The digest of every byte given so far; afterwards the hasher takes no
  // more data. Throws ovix::Error as Update does.
  [[nodiscard]] std::vector<std::byte> Final();

 private:
  explicit Hasher(evp_md_ctx_st* ctx) : ctx_(ctx) {}
  void Check() const;

  evp_md_ctx_st* ctx_ = nullptr;
  bool finished_ = false;
};

}  // namespace ovix
