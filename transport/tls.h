// TLS for the FTP connections (explicit FTPS, RFC 4217) over OpenSSL. One
// context per control connection: it verifies the server as the options say
// (the system's CA store or a CA file, with the host name or address; or the
// certificate's SHA-256 pin) and keeps the control connection's session, so
// that every data connection resumes it (servers insist on that). With a
// TlsSessionCache shared by an upload's logins, a later login's control
// connection resumes an earlier one's session: a round trip less.
//
//   std::unique_ptr<TlsContext> tls;
//   Code c = TlsContext::Create(options.tls, host, &tls);
//   c = tls->Handshake(std::move(socket), deadline, TlsContext::kControl, &stream);
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The newest session of each server's control connections ("host port" and
// how it is trusted), for the later logins of one upload. Thread-safe: the
// upload may log in on more than one thread.
class TlsSessionCache {
 public:
  TlsSessionCache() = default;
  ~TlsSessionCache();
  TlsSessionCache(const TlsSessionCache&) = delete;
  TlsSessionCache& operator=(const TlsSessionCache&) = delete;

  // A copy of the key's session, the caller's to free; nullptr when none.
  SSL_SESSION* Find(const std::string& key);
  // Keeps a copy; replaces the key's earlier session.
  void Keep(const std::string& key, SSL_SESSION* session);
  [[nodiscard]] bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, SSL_SESSION*>> sessions_;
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

  // The control connection's handshake resumes a session kept in `cache`
  // for `server` ("host port") and keeps its own sessions there.
  void ShareSessions(std::shared_ptr<TlsSessionCache> cache, const std::string& server);
  // The last control connection's handshake resumed a session (whether
  // or not its server then passed the check).
  [[nodiscard]] bool control_resumed() const { return control_resumed_; }

 private:
  TlsContext() = default;
  static int OnNewSession(SSL* ssl, SSL_SESSION* session);
  Code Verify(SSL* ssl) const;
  // A verified control connection's session, for the cache.
  void Share(SSL_SESSION* session) const;
  friend class PendingHandshake;

  SSL_CTX* ctx_ = nullptr;
  std::string host_;
  bool host_is_address_ = false;
  std::optional<Sha256> pin_;
  SSL_SESSION* session_ = nullptr;  // the control connection's latest
  std::shared_ptr<TlsSessionCache> cache_;
  std::string cache_key_;
  std::string trust_;  // how the server is verified, part of the cache's key
  bool control_resumed_ = false;
};

}  // namespace ovix::inet
