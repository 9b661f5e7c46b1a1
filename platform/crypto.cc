#include "platform/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

#include "platform/error.h"

namespace ovix {
namespace {

const EVP_MD* DigestFor(std::uint32_t algorithm) {
  switch (algorithm) {
    case kCalgMd5: return EVP_md5();
    case kCalgSha1: return EVP_sha1();
    case kCalgSha256: return EVP_sha256();
    default: return nullptr;
  }
}

// OpenSSL keeps its reasons in a per-thread queue; take the oldest into the
// message and leave the queue empty for the next caller.
[[noreturn]] void ThrowLibraryFailure(const char* what) {
  std::string text = what;
  if (unsigned long code = ERR_get_error()) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  throw Error(kNteFail, text);
}

}  // namespace

Hasher Hasher::Create(std::uint32_t algorithm) {
  const EVP_MD* md = DigestFor(algorithm);
  if (!md) throw Error(kNteBadAlgid, "unknown hash algorithm " + std::to_string(algorithm));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) throw Error(kNteNoMemory, "cannot allocate a hash object");
  Hasher hasher(ctx);  // frees ctx if the init below fails
  if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) ThrowLibraryFailure("cannot start a digest");
  return hasher;
}

Hasher::Hasher(Hasher&& other) noexcept : ctx_(other.ctx_), finished_(other.finished_) {
  other.ctx_ = nullptr;
}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = other.ctx_;
    finished_ = other.finished_;
    other.ctx_ = nullptr;
  }
  return *this;
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx_); }

void Hasher::Check() const {
  if (!ctx_) throw Error(kNteBadHash, "no hash object");
  if (finished_) throw Error(kNteBadHashState, "the digest is already finished");
}

std::size_t Hasher::DigestSize() const {
  if (!ctx_) throw Error(kNteBadHash, "no hash object");
  return static_cast<std::size_t>(EVP_MD_CTX_get_size(ctx_));
}

void Hasher::Update(std::span<const std::byte> data) {
  Check();
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) {
    ThrowLibraryFailure("cannot add data to the digest");
  }
}

std::vector<std::byte> Hasher::Final() {
  Check();
  std::vector<std::byte> digest(DigestSize());
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_, reinterpret_cast<unsigned char*>(digest.data()), &size) != 1) {
    ThrowLibraryFailure("cannot finish the digest");
  }
  finished_ = true;
  digest.resize(size);
  return digest;
}

}  // namespace ovix
