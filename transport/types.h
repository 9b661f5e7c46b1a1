// The types that every layer of the FTP transport shares, from the sockets
// up to the handle operations: the error codes, the options of a session,
// file times and what a search finds. Nothing here includes another file of
// the transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ovix::inet {

// An error code of the transport: 0 for success, a code below or an errno.
using Code = std::uint32_t;
inline constexpr Code kOk = 0;

// Error codes in the published WinINet numbering; anything else is an errno.
inline constexpr std::uint32_t kTimeout = 12002;
inline constexpr std::uint32_t kExtendedError = 12003;     // the server answered with an error
inline constexpr std::uint32_t kNameNotResolved = 12007;
inline constexpr std::uint32_t kLoginRefused = 12014;
inline constexpr std::uint32_t kCannotConnect = 12029;
inline constexpr std::uint32_t kConnectionAborted = 12030;
inline constexpr std::uint32_t kTransferInProgress = 12110;  // the connection carries an open file
// The errno values used besides: EINVAL an argument holding CR, LF or NUL (or
// a null pointer), EBADF an unknown, closed or wrong kind of handle, ENOENT
// no entry listed for a path, EPROTO a reply that breaks the protocol, and
// this one, EIO: after the upload the server holds another size than we sent.
inline constexpr std::uint32_t kSizeMismatch = 5;

struct Options {
  std::chrono::milliseconds connect_timeout{30'000};
  // Every wait for a reply or for data.
  std::chrono::milliseconds io_timeout{60'000};
  // Paths are UTF-8: send OPTS UTF8 ON after the login when FEAT lists UTF8.
  bool utf8 = false;
};

// A 64-bit count of 100-ns intervals since 1601-01-01 00:00:00.
struct FileTime {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  [[nodiscard]] std::uint64_t Count() const { return (std::uint64_t{high} << 32) | low; }
  static FileTime FromCount(std::uint64_t c) {
    return {static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c >> 32)};
  }
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FindData {
  std::string name;
  std::uint64_t size = 0;
  FileTime last_write;  // UTC
  bool directory = false;
};

enum class TransferType : std::uint32_t { kAscii = 1, kBinary = 2 };

}  // namespace ovix::inet
