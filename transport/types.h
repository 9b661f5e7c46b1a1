// The types that every layer of the FTP transport shares, from the sockets
// up to the handle operations: the error codes, the options of a session,
// file times and what a search finds. Nothing here includes another file of
// the transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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
// TLS (explicit FTPS). WinINet's numbers where WinINet has the case.
inline constexpr std::uint32_t kCertDateInvalid = 12037;  // expired, or not valid yet
inline constexpr std::uint32_t kCertNameInvalid = 12038;  // not for this host name or address
inline constexpr std::uint32_t kInvalidCa = 12045;        // no trusted chain
inline constexpr std::uint32_t kTlsFailed = 12157;        // the handshake or a TLS record failed
inline constexpr std::uint32_t kCertInvalid = 12169;      // not the pinned certificate
inline constexpr std::uint32_t kCertRevoked = 12170;
// WinINet has no FTPS: ours, next to its FTP codes. The server refused AUTH
// TLS (or PBSZ/PROT), so nothing more was said to it.
inline constexpr std::uint32_t kTlsNotOffered = 12113;
// The errno values used besides: EINVAL an argument holding CR, LF or NUL (or
// a null pointer), EBADF an unknown, closed or wrong kind of handle, ENOENT
// no entry listed for a path, EPROTO a reply that breaks the protocol, and
// this one, EIO: after the upload the server holds another size than we sent.
inline constexpr std::uint32_t kSizeMismatch = 5;

// Explicit FTPS (RFC 4217): off, or required (AUTH TLS before USER, the
// data connections protected too; a server that cannot is not used at all).
enum class TlsMode { kOff, kRequired };

struct TlsOptions {
  TlsMode mode = TlsMode::kOff;
  // Trusted certificates in PEM; empty: the system's CA store.
  std::string ca_file;
  // The SHA-256 of the server's certificate (DER), in hexadecimal, colons
  // allowed: trusted instead of a chain, for a self-signed server.
  std::string pin_sha256;
};

// Who opens the data connection: we listen (active: PORT/EPRT) or the server
// does (passive: EPSV, then PASV).
enum class DataMode { kActive, kPassive };

struct Options {
  std::chrono::milliseconds connect_timeout{30'000};
  // Every wait for a reply or for data.
  std::chrono::milliseconds io_timeout{60'000};
  // Paths are UTF-8: send OPTS UTF8 ON after the login when FEAT lists UTF8.
  bool utf8 = false;
  TlsOptions tls;
  DataMode data = DataMode::kActive;
  // Gets every line of the conversation as it happens, "> " for what was
  // sent and "< " for what came, the password masked: for a verbose host.
  std::function<void(std::string_view line)> transcript;
};

// Where a failure happened, as far as the transport can tell.
enum class Phase {
  kNone,
  kResolve,         // the host name
  kConnect,         // the control connection
  kTls,             // AUTH TLS, the handshake, the certificate
  kLogin,           // USER, PASS
  kCommand,         // a command on the control connection (CWD, MKD, MLST, ...)
  kDataConnection,  // PORT/EPRT, EPSV/PASV, the data connection's opening
  kTransfer,        // sending the file's bytes
  kConfirmation,    // the server's word at the end of an upload, SIZE
};

// The last failure on this thread, for a host that wants to say more than
// the code: never a password.
struct FailureDetail {
  Phase phase = Phase::kNone;
  Code code = kOk;
  int reply_code = 0;      // the server's last reply, 0 when none came
  std::string reply_text;  // its text, the lines joined
  int system_error = 0;    // the errno behind the failure, 0 when none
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
