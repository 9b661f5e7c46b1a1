// The types that every layer of the FTP transport shares, from the sockets
// up to the handle operations: the error codes, the options of a session,
// file times and what a search finds. Nothing here includes another file of
// the transport.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ovix::inet {

// An error code of the transport: 0 for success, a code below or an errno.
using Code = std::uint32_t;
inline constexpr Code kOk = 0;

// The transport's own failures, in the published WinINet numbering where
// WinINet has the case. Any other code is an errno (see below). As a
// std::error_code (TransportCategory) each has an English text; the plain
// number is what GetLastError and the status line show.
enum class Errc : std::uint32_t {
  kTimeout = 12002,
  kExtendedError = 12003,  // the server answered with an error: its reply says which
  kNameNotResolved = 12007,
  kCancelled = 12017,  // ERROR_INTERNET_OPERATION_CANCELLED: Options::interrupt stopped a wait
  kLoginRefused = 12014,
  kCannotConnect = 12029,
  kConnectionAborted = 12030,
  kCertDateInvalid = 12037,  // ERROR_INTERNET_SEC_CERT_DATE_INVALID: expired, or not valid yet
  kCertNameInvalid = 12038,  // ERROR_INTERNET_SEC_CERT_CN_INVALID: not for this name or address
  kInvalidCa = 12045,        // ERROR_INTERNET_INVALID_CA: no chain to a trusted certificate
  kTransferInProgress = 12110,  // the connection carries an open file
  // WinINet has no FTPS, so no number for this: ours, next to its FTP codes.
  // The server refused AUTH TLS, PBSZ or PROT P; nothing more was said to it.
  kTlsNotOffered = 12113,
  // Ours too: the server's MD5 of the file it confirmed is not the one that
  // the control reported (only when asked to verify on the server).
  kDigestMismatch = 12114,
  kTlsFailed = 12157,     // ERROR_INTERNET_SECURITY_CHANNEL_ERROR: the handshake or a record
  kCertInvalid = 12169,   // ERROR_INTERNET_SEC_INVALID_CERT: not the pinned certificate
  kCertRevoked = 12170,   // ERROR_INTERNET_SEC_CERT_REVOKED
  // EIO: after the upload the server holds another size than we sent.
  kSizeMismatch = 5,
  // EBADF: an unknown, closed or wrong kind of handle; for a user, no
  // connection is open.
  kInvalidHandle = 9,
  // Not the transport's: the upload's own, in the same numbering because the
  // status line shows it as it shows these (ESTALE, the number hosts have
  // seen). The local file is not the one that was hashed any more.
  kLocalFileChanged = 116,
};

const std::error_category& TransportCategory();
inline std::error_code make_error_code(Errc e) {
  return {static_cast<int>(e), TransportCategory()};
}
// Any code as an error_code: errnos keep their own text (strerror's).
inline std::error_code ToErrorCode(Code code) {
  return {static_cast<int>(code), TransportCategory()};
}
// The English text of a code ("" for kOk).
std::string CodeText(Code code);

inline constexpr std::uint32_t kTimeout = static_cast<std::uint32_t>(Errc::kTimeout);
inline constexpr std::uint32_t kExtendedError = static_cast<std::uint32_t>(Errc::kExtendedError);
inline constexpr std::uint32_t kNameNotResolved = static_cast<std::uint32_t>(Errc::kNameNotResolved);
inline constexpr std::uint32_t kCancelled = static_cast<std::uint32_t>(Errc::kCancelled);
inline constexpr std::uint32_t kLoginRefused = static_cast<std::uint32_t>(Errc::kLoginRefused);
inline constexpr std::uint32_t kCannotConnect = static_cast<std::uint32_t>(Errc::kCannotConnect);
inline constexpr std::uint32_t kConnectionAborted =
    static_cast<std::uint32_t>(Errc::kConnectionAborted);
inline constexpr std::uint32_t kTransferInProgress =
    static_cast<std::uint32_t>(Errc::kTransferInProgress);
inline constexpr std::uint32_t kCertDateInvalid = static_cast<std::uint32_t>(Errc::kCertDateInvalid);
inline constexpr std::uint32_t kCertNameInvalid = static_cast<std::uint32_t>(Errc::kCertNameInvalid);
inline constexpr std::uint32_t kInvalidCa = static_cast<std::uint32_t>(Errc::kInvalidCa);
inline constexpr std::uint32_t kTlsNotOffered = static_cast<std::uint32_t>(Errc::kTlsNotOffered);
inline constexpr std::uint32_t kDigestMismatch = static_cast<std::uint32_t>(Errc::kDigestMismatch);
inline constexpr std::uint32_t kTlsFailed = static_cast<std::uint32_t>(Errc::kTlsFailed);
inline constexpr std::uint32_t kCertInvalid = static_cast<std::uint32_t>(Errc::kCertInvalid);
inline constexpr std::uint32_t kCertRevoked = static_cast<std::uint32_t>(Errc::kCertRevoked);
// The errno values used besides: EINVAL an argument holding CR, LF or NUL (or
// a null pointer, a malformed pin), ENOENT no entry listed for a path (or a
// CA file that does not load), EPROTO a reply that breaks the protocol.
inline constexpr std::uint32_t kSizeMismatch = static_cast<std::uint32_t>(Errc::kSizeMismatch);
inline constexpr std::uint32_t kInvalidHandle = static_cast<std::uint32_t>(Errc::kInvalidHandle);
inline constexpr std::uint32_t kLocalFileChanged =
    static_cast<std::uint32_t>(Errc::kLocalFileChanged);

// FTPS: off; required (explicit, RFC 4217: AUTH TLS before USER, the data
// connections protected too; a server that cannot is not used at all); or
// implicit (TLS from the connection's first byte, the old port 990 way,
// data connections as with required).
enum class TlsMode { kOff, kRequired, kImplicit };

struct TlsOptions {
  TlsMode mode = TlsMode::kOff;
  // Trusted certificates in PEM; empty: the system's CA store.
  std::string ca_file;
  // The SHA-256 of the server's certificate (DER), as ParsePin reads it:
  // trusted instead of a chain, for a self-signed server.
  std::string pin_sha256;
};

using Sha256 = std::array<unsigned char, 32>;

// The one form of a pin: "ab:CD:..." or "abcd...", 64 hexadecimal digits,
// single colons allowed between pairs; nullopt for anything else.
std::optional<Sha256> ParsePin(const std::string& text);

// Who opens the data connection: we listen (active: PORT/EPRT) or the server
// does (passive: EPSV, then PASV).
enum class DataMode { kActive, kPassive };

// What servers said of their capabilities, shared by the connections of one
// upload (see CapabilityMemo in ftp_client.h).
class CapabilityMemo;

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
  // Asked about every 100 ms while an upload waits on a server that takes
  // no bytes (the wait for room in the data connection), so that the caller
  // can run its message loop and see a cancel; true ends the wait and the
  // transfer with kCancelled, whose close then waits no longer than a
  // moment for the server. Never called while the bytes flow.
  std::function<bool()> interrupt;
  // When set, a connection asks FEAT only if no earlier connection with the
  // same memo asked the same server as the same user; it also passes on
  // what refusals taught (no MDTM, no SIZE). One memo per upload: a server's
  // capabilities do not change in seconds.
  std::shared_ptr<CapabilityMemo> capabilities;
  // Called on the login's thread once the control connection is made,
  // before the greeting: the moment from which a login that must reach the
  // server after this one may connect.
  std::function<void()> connected;
  // Called on the login's thread between the USER's 331 and the PASS; false
  // ends the login with kCancelled, the password never sent: a login made
  // ahead waits here until the one before it has proved the password.
  std::function<bool()> before_password;
  // Called on the login's thread just before the control connection's TLS
  // handshake; false ends the login with kCancelled. A login made ahead
  // waits here for a session of the login before it, to resume.
  std::function<bool()> before_handshake;
};

// Ends, from another thread, every wait of the transport calls that one
// thread makes (inet::AbortWaitsOn): a login made ahead of its turn, which a
// cancel must stop at once. Once raised it stays raised.
class WaitAbort {
 public:
  WaitAbort();
  ~WaitAbort();
  WaitAbort(const WaitAbort&) = delete;
  WaitAbort& operator=(const WaitAbort&) = delete;
  // Any thread: the waits end with kCancelled, now and from then on.
  void Raise();
  [[nodiscard]] bool raised() const { return raised_.load(); }
  // Readable once raised; -1 when none could be made (waits then poll the flag).
  [[nodiscard]] int fd() const { return fd_; }

 private:
  std::atomic<bool> raised_{false};
  int fd_ = -1;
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

// Why a data connection did not open, where the transport can tell: the
// user's remedy differs (passive mode, or a firewall's passive ports).
enum class DataFault {
  kNone,
  kNotConnectedBack,  // active: the server did not reach our port (425, 426, or silence)
  kPortUnreachable,   // passive: the port that the server named did not answer
};

// The last failure on this thread, for a host that wants to say more than
// the code: never a password. The one record of a failure, from the layer
// that saw it up to the control's detail.
struct FailureDetail {
  Phase phase = Phase::kNone;
  Code code = kOk;         // what GetLastError gives
  int reply_code = 0;      // the server's last reply, 0 when none came
  std::string reply_text;  // its text, the lines joined
  int system_error = 0;    // the errno behind the failure, 0 when none
  // The last command sent on the connection before it failed ("STOR a.mp4",
  // "PASS ****"), empty when none was.
  std::string command;
  DataFault data_fault = DataFault::kNone;
};

// What the server said of the last upload (STOR) on a connection.
struct UploadState {
  // It took up the STOR: a 1xx, or a 2xx from a server that sends none.
  bool accepted = false;
  // One of its replies to the STOR names a file other than the path sent
  // ("150 FILE: clip.mp4.1"): it may have stored ours elsewhere.
  bool other_name = false;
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
  bool sized = false;  // an MLST size fact gave `size` (a file's, not a directory's sizd)
};

enum class TransferType : std::uint32_t { kAscii = 1, kBinary = 2 };

}  // namespace ovix::inet

template <>
struct std::is_error_code_enum<ovix::inet::Errc> : std::true_type {};
