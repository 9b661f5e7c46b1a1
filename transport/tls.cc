#include "transport/tls.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include "transport/failure.h"

namespace ovix::inet {
namespace {

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when
// the peer has gone; ours sends with MSG_NOSIGNAL and keeps the errno.
struct BioState {
  int fd = -1;
  int error = 0;
};

int BioWrite(BIO* bio, const char* data, int size) {
  auto* state = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::send(state->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_write(bio);
    } else {
      state->error = errno;
    }
    return -1;
  }
}

int BioRead(BIO* bio, char* buffer, int size) {
  auto* state = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    ssize_t n = ::recv(state->fd, buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
    } else {
      state->error = errno;
    }
    return -1;
  }
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ovix socket");
    if (m) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioControl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

class TlsStream final : public Stream {
 public:
  TlsStream(Socket socket, SSL* ssl) : Stream(std::move(socket)), ssl_(ssl) {
    state_.fd = socket_.fd();
  }
  ~TlsStream() override { SSL_free(ssl_); }

  // Gives the SSL its transport; false when OpenSSL is out of memory.
  bool Attach() {
    BIO* bio = SocketMethod() ? BIO_new(SocketMethod()) : nullptr;
    if (!bio) return false;
    BIO_set_data(bio, &state_);
    SSL_set_bio(ssl_, bio, bio);
    return true;
  }

  [[nodiscard]] SSL* ssl() const { return ssl_; }

  Code TrySend(const void* data, std::size_t size, std::size_t* sent, short* want) override {
    *sent = 0;
    *want = 0;
    if (size == 0) return kOk;
    ERR_clear_error();
    int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0) {
      *sent = static_cast<std::size_t>(n);
      return kOk;
    }
    return Failure(n, want);
  }

  Code TryReceive(void* buffer, std::size_t size, std::size_t* got, short* want) override {
    *got = 0;
    *want = 0;
    ERR_clear_error();
    int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return kOk;
    }
    if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) return kOk;  // close_notify: the end
    return Failure(n, want);
  }

  [[nodiscard]] bool Buffered() const override { return SSL_pending(ssl_) > 0; }

  void CloseNotify() override {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);
    ERR_clear_error();
  }

  Code Shutdown(Deadline deadline) override {
    // close_notify tells the server that the data ended here and was not
    // cut off; then the TCP end.
    for (;;) {
      ERR_clear_error();
      int r = SSL_shutdown(ssl_);
      if (r >= 0) break;
      short want = 0;
      if (Code c = Failure(r, &want); c != kOk || want == 0) return c;
      if (Code c = WaitFor(fd(), want, deadline); c != kOk) return c;
    }
    ::shutdown(fd(), SHUT_WR);
    // The server may have sent records we never read (session tickets):
    // closing on unread bytes would reset the connection, and a reset can
    // throw away data the server has not read yet. Read to its end.
    char sink[512];
    for (;;) {
      std::size_t got = 0;
      short want = 0;
      if (TryReceive(sink, sizeof sink, &got, &want) != kOk) return kOk;
      if (got > 0) continue;
      if (want == 0) return kOk;
      if (WaitFor(fd(), want, deadline) != kOk) return kOk;
    }
  }

 private:
  Code Failure(int result, short* want) {
    switch (SSL_get_error(ssl_, result)) {
      case SSL_ERROR_WANT_READ:
        *want = POLLIN;
        return kOk;
      case SSL_ERROR_WANT_WRITE:
        *want = POLLOUT;
        return kOk;
      case SSL_ERROR_ZERO_RETURN:
        return kConnectionAborted;
      case SSL_ERROR_SYSCALL:
        return state_.error != 0 ? SocketFailure(state_.error) : kConnectionAborted;
      default:
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
          return kConnectionAborted;
        return kTlsFailed;
    }
  }

  SSL* ssl_;
  BioState state_;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a connection is, kept on its SSL.
constexpr std::intptr_t kControlFlag = 1;   // a control connection: its sessions go to the cache
constexpr std::intptr_t kVerifiedFlag = 2;  // its server passed Verify
constexpr std::intptr_t kSharedFlag = 4;    // one of its sessions is in the cache

int FlagsIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::intptr_t Flags(SSL* ssl) {
  return reinterpret_cast<std::intptr_t>(SSL_get_ex_data(ssl, FlagsIndex()));
}

void AddFlags(SSL* ssl, std::intptr_t flags) {
  SSL_set_ex_data(ssl, FlagsIndex(), reinterpret_cast<void*>(Flags(ssl) | flags));
}

Code FromVerifyResult(long result) {
  switch (result) {
    case X509_V_OK:
      return kOk;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kCertNameInvalid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kCertDateInvalid;
    case X509_V_ERR_CERT_REVOKED:
      return kCertRevoked;
    default:
      return kInvalidCa;
  }
}

}  // namespace

std::optional<Sha256> ParsePin(const std::string& text) {
  Sha256 pin{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ':' && i > 0 && i + 1 < text.size() && text[i - 1] != ':') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || n == pin.size()) return std::nullopt;
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    pin[n++] = static_cast<unsigned char>(hi << 4 | lo);
    i += 2;
  }
  if (n != pin.size()) return std::nullopt;
  return pin;
}

Code TlsContext::Create(const TlsOptions& options, const std::string& host,
                        std::unique_ptr<TlsContext>* out) {
  std::unique_ptr<TlsContext> t(new TlsContext);
  if (!options.pin_sha256.empty()) {
    t->pin_ = ParsePin(options.pin_sha256);
    if (!t->pin_) return EINVAL;
  }
  t->host_ = host;
  t->trust_ = t->pin_ ? "pin" : "ca " + options.ca_file;
  unsigned char address[16];
  t->host_is_address_ = inet_pton(AF_INET, host.c_str(), address) == 1 ||
                        inet_pton(AF_INET6, host.c_str(), address) == 1;
  t->ctx_ = SSL_CTX_new(TLS_client_method());
  if (!t->ctx_) return kTlsFailed;
  SSL_CTX_set_min_proto_version(t->ctx_, TLS1_2_VERSION);
  SSL_CTX_set_mode(t->ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // TLS 1.3 hands out sessions after the handshake: the callback keeps the
  // control connection's for the data connections.
  SSL_CTX_set_session_cache_mode(t->ctx_,
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(t->ctx_, &TlsContext::OnNewSession);
  if (!t->pin_) {
    // A pinned certificate is trusted by itself; anything else by a chain.
    SSL_CTX_set_verify(t->ctx_, SSL_VERIFY_PEER, nullptr);
    int loaded = options.ca_file.empty()
                     ? SSL_CTX_set_default_verify_paths(t->ctx_)
                     : SSL_CTX_load_verify_locations(t->ctx_, options.ca_file.c_str(), nullptr);
    if (loaded != 1) {
      ERR_clear_error();
      return ENOENT;
    }
  }
  *out = std::move(t);
  return kOk;
}

TlsContext::~TlsContext() {
  if (session_) SSL_SESSION_free(session_);
  SSL_CTX_free(ctx_);
}

TlsSessionCache::~TlsSessionCache() {
  for (auto& [key, session] : sessions_) SSL_SESSION_free(session);
}

// Copies: OpenSSL marks a session it resumed unresumable once a new ticket
// replaces it, and that must not reach the copy that another login takes.
SSL_SESSION* TlsSessionCache::Find(const std::string& key) {
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->first != key) continue;
    // Also a TLS 1.3 ticket, which RFC 8446 C.4 would have used once: the
    // click's logins start close together (the completion's may begin its
    // handshake before the one ahead of it has a ticket of its own), and
    // their connections, one user's to one server, tell a watcher nothing
    // that reuse would add. A server that takes a ticket only once makes
    // the next use a full handshake.
    return SSL_SESSION_dup(it->second);
  }
  return nullptr;
}

bool TlsSessionCache::empty() const {
  std::lock_guard lock(mutex_);
  return sessions_.empty();
}

void TlsSessionCache::Keep(const std::string& key, SSL_SESSION* session) {
  SSL_SESSION* copy = SSL_SESSION_dup(session);
  if (!copy) return;
  std::lock_guard lock(mutex_);
  for (auto& [k, kept] : sessions_)
    if (k == key) {
      SSL_SESSION_free(kept);
      kept = copy;
      return;
    }
  sessions_.emplace_back(key, copy);
}

void TlsContext::ShareSessions(std::shared_ptr<TlsSessionCache> cache, const std::string& server) {
  cache_ = std::move(cache);
  cache_key_ = server + ' ' + trust_;
}

void TlsContext::Share(SSL_SESSION* session) const {
  if (cache_ && session && SSL_SESSION_is_resumable(session) == 1) cache_->Keep(cache_key_, session);
}

int TlsContext::OnNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* self = static_cast<TlsContext*>(SSL_get_app_data(ssl));
  if (!self) return 0;
  // TLS 1.2 gives the session during the handshake, before Verify: Finish
  // shares that one. TLS 1.3's tickets come later, with the replies, two
  // as a rule: servers may take each only once, so the first goes to the
  // later logins and the newest to this login's data connections.
  const std::intptr_t flags = Flags(ssl);
  if ((flags & kControlFlag) && (flags & kVerifiedFlag) && !(flags & kSharedFlag)) {
    self->Share(session);
    AddFlags(ssl, kSharedFlag);
  }
  if (self->session_) SSL_SESSION_free(self->session_);
  self->session_ = session;
  return 1;
}

Code TlsContext::Verify(SSL* ssl) const {
  if (!pin_) return FromVerifyResult(SSL_get_verify_result(ssl));
  X509* leaf = SSL_get0_peer_certificate(ssl);
  if (!leaf) return kCertInvalid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(leaf, EVP_sha256(), digest, &length) != 1 || length != pin_->size())
    return kCertInvalid;
  return CRYPTO_memcmp(digest, pin_->data(), length) == 0 ? kOk : kCertInvalid;
}

class PendingHandshake final : public TlsHandshake {
 public:
  PendingHandshake(TlsContext& context, std::unique_ptr<TlsStream> stream)
      : context_(context), stream_(std::move(stream)) {}

  Code Step(short* want) override {
    *want = 0;
    ERR_clear_error();
    SSL* ssl = stream_->ssl();
    int r = SSL_connect(ssl);
    if (r == 1) return kOk;
    int error = SSL_get_error(ssl, r);
    *want = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (*want != 0) return kOk;
    Code verified = context_.pin_ ? kOk : FromVerifyResult(SSL_get_verify_result(ssl));
    ERR_clear_error();
    return verified != kOk ? verified : kTlsFailed;
  }

  Code Finish(std::unique_ptr<Stream>* out) override {
    // A resumed session is verified too: its certificate is the session's.
    SSL* ssl = stream_->ssl();
    const bool control = Flags(ssl) & kControlFlag;
    if (control) context_.control_resumed_ = SSL_session_reused(ssl) == 1;
    if (Code c = context_.Verify(ssl); c != kOk) return c;
    if (control) {
      AddFlags(ssl, kVerifiedFlag);
      if (SSL_version(ssl) < TLS1_3_VERSION) context_.Share(SSL_get0_session(ssl));
    }
    *out = std::move(stream_);
    return kOk;
  }

  [[nodiscard]] int fd() const override { return stream_->fd(); }

 private:
  TlsContext& context_;
  std::unique_ptr<TlsStream> stream_;
};

Code TlsContext::Begin(Socket socket, Role role, std::unique_ptr<TlsHandshake>* out) {
  SSL* ssl = SSL_new(ctx_);
  if (!ssl) return kTlsFailed;
  auto stream = std::make_unique<TlsStream>(std::move(socket), ssl);
  if (!stream->Attach()) return kTlsFailed;
  if (!host_is_address_) SSL_set_tlsext_host_name(ssl, host_.c_str());
  if (!pin_) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int set = host_is_address_ ? X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str())
                               : X509_VERIFY_PARAM_set1_host(param, host_.c_str(), 0);
    if (set != 1) return kTlsFailed;
  }
  // A TLS 1.3 session resumes once (servers keep stateful tickets for one
  // use): every connection's newest session is kept for the next one.
  SSL_set_app_data(ssl, this);
  if (role == kData && session_) SSL_set_session(ssl, session_);
  if (role == kControl) {
    AddFlags(ssl, kControlFlag);
    // An earlier login's session; a server that will not resume it makes
    // this a full handshake.
    if (SSL_SESSION* earlier = cache_ ? cache_->Find(cache_key_) : nullptr) {
      SSL_set_session(ssl, earlier);
      SSL_SESSION_free(earlier);
    }
  }
  *out = std::make_unique<PendingHandshake>(*this, std::move(stream));
  return kOk;
}

Code TlsContext::Handshake(Socket socket, Deadline deadline, Role role,
                           std::unique_ptr<Stream>* out) {
  std::unique_ptr<TlsHandshake> handshake;
  if (Code c = Begin(std::move(socket), role, &handshake); c != kOk) return c;
  for (;;) {
    short want = 0;
    if (Code c = handshake->Step(&want); c != kOk) return c;
    if (want == 0) break;
    if (Code c = WaitFor(handshake->fd(), want, deadline); c != kOk) return c;
  }
  return handshake->Finish(out);
}

}  // namespace ovix::inet
