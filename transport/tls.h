// TLS for the FTP connections (explicit FTPS, RFC 4217) over OpenSSL. One
// context per control connection: it verifies the server as the options say
// (the system's CA store or a CA file, with the host name or address; or the
// certificate's SHA-256 pin) and keeps the control connection's session, so
// that every data connection resumes it (servers insist on that).
//
//   std::unique_ptr<TlsContext> tls;
//   Code c = TlsContext::Create(options.tls, host, &tls);
//   c = tls->Handshake(std::move(socket), deadline, TlsContext::kControl, &stream);
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "transport/stream.h"
#include "transport/types.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;
typedef struct ssl_st SSL;

namespace ovix::inet {

// The client's side of one handshake, taken in steps that never block, for
// a caller that waits on other sockets meanwhile (the data connection's
// handshake runs while the reply to its command is awaited).
class TlsHandshake {
 public:
  virtual ~TlsHandshake() = default;
  // As far as it goes without waiting: kOk with *want 0 once done, or with
  // *want the events (POLLIN, POLLOUT) the socket must be ready for first.
  virtual Code Step(short* want) = 0;
  // Once done: the server verified, the stream.
  virtual Code Finish(std::unique_ptr<Stream>* out) = 0;
  [[nodiscard]] virtual int fd() const = 0;
};

class TlsContext {
 public:
  enum Role { kControl, kData };

  // EINVAL for a malformed pin, ENOENT when the CA file does not load.
  static Code Create(const TlsOptions& options, const std::string& host,
                     std::unique_ptr<TlsContext>* out);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // The client's side of the handshake on a connected socket, within the
  // deadline. A data connection resumes the control connection's session.
  Code Handshake(Socket socket, Deadline deadline, Role role, std::unique_ptr<Stream>* out);
  // The same handshake, in steps.
  Code Begin(Socket socket, Role role, std::unique_ptr<TlsHandshake>* out);

 private:
  TlsContext() = default;
  static int OnNewSession(SSL* ssl, SSL_SESSION* session);
  Code Verify(SSL* ssl) const;
  friend class PendingHandshake;

  SSL_CTX* ctx_ = nullptr;
  std::string host_;
  bool host_is_address_ = false;
  std::optional<Sha256> pin_;
  SSL_SESSION* session_ = nullptr;  // the control connection's latest
};

}  // namespace ovix::inet
