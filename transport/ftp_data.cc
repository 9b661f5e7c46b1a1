#include "transport/ftp_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include "transport/tls.h"
#include "transport/types.h"

namespace ovix::inet {

Code DataListener::Open(const Socket& control) {
  Address local = LocalAddress(control);
  if (local.family() == AF_INET)
    reinterpret_cast<sockaddr_in*>(&local.storage)->sin_port = 0;
  else if (local.family() == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&local.storage)->sin6_port = 0;
  else
    return kConnectionAborted;
  Socket s(::socket(local.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!s.valid()) return static_cast<Code>(errno);
  if (::bind(s.fd(), local.get(), local.length) != 0 || ::listen(s.fd(), 4) != 0)
    return static_cast<Code>(errno);
  address_ = LocalAddress(s);
  socket_ = std::move(s);
  return kOk;
}

std::string DataListener::Command() const {
  std::uint16_t port = address_.port();
  if (address_.family() == AF_INET6) return "EPRT |2|" + address_.host() + "|" + std::to_string(port) + "|";
  std::string host = address_.host();
  for (char& c : host)
    if (c == '.') c = ',';
  return "PORT " + host + "," + std::to_string(port >> 8) + "," + std::to_string(port & 0xff);
}

namespace {

// A server that cannot connect back tries for as long as we wait for it
// (vsftpd's connect_timeout and our I/O timeout are both 60 s by default),
// and starts a moment after us: its 425 comes just after our deadline. It
// names the cause and keeps the control connection in step, so it is worth
// this much more.
constexpr std::chrono::milliseconds kVerdictGrace{5'000};

// After the deadline of an active wait: the server's refusal, if it comes
// within the grace, as AwaitDataConnection's; otherwise kTimeout.
Code AwaitVerdict(ControlConnection& control, DataOpening* out) {
  const Deadline grace = std::min(Clock::now() + kVerdictGrace, control.IoDeadline());
  Reply r;
  do {
    if (!control.ReplyReady() && WaitFor(control.socket().fd(), POLLIN, grace) != kOk)
      return kTimeout;
    if (control.Read(&r, grace) != kOk) return kTimeout;
  } while (r.preliminary());
  if (!r.negative()) return kTimeout;  // done without our connection: nothing to trust
  out->final = std::move(r);
  out->final_seen = true;
  return kExtendedError;
}

// Takes one pending connection: true when it came from the server.
Code AcceptOne(const DataListener& listener, const Address& server, Socket* out) {
  Address peer;
  peer.length = sizeof peer.storage;
  Socket s(::accept4(listener.socket().fd(), peer.get(), &peer.length,
                     SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!s.valid()) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
      return kOk;
    return static_cast<Code>(errno);
  }
  // A foreign peer is dropped (the destructor closes it) and the wait goes on.
  if (peer.SameHost(server)) *out = std::move(s);
  return kOk;
}

}  // namespace

Code AwaitDataConnection(ControlConnection& control, DataListener* listener,
                         const Address& server, DataOpening* out, TlsContext* tls) {
  if (!out->data.valid() && listener == nullptr) return EINVAL;
  Deadline deadline = control.IoDeadline();
  std::unique_ptr<TlsHandshake> handshake;
  short handshake_wants = 0;
  // Once connected: begins, or takes, the handshake's next step.
  auto advance = [&]() -> Code {
    if (!handshake) {
      if (Code c = tls->Begin(std::move(out->data), TlsContext::kData, &handshake); c != kOk)
        return c;
    }
    Code c = handshake->Step(&handshake_wants);
    if (c == kOk && handshake_wants == 0) c = handshake->Finish(&out->stream);
    if (c != kOk) out->tls_failed = true;
    return c;
  };
  auto connected = [&] { return out->data.valid() || handshake || out->stream; };
  auto secured = [&] { return tls == nullptr || out->stream != nullptr; };
  if (tls && out->data.valid())
    if (Code c = advance(); c != kOk) return c;
  // Ours ran out while the server may still be trying to connect back.
  auto timed_out = [&] {
    return listener != nullptr && !connected() && !out->final_seen ? AwaitVerdict(control, out)
                                                                   : kTimeout;
  };
  while (!connected() || !secured() || (!out->preliminary && !out->final_seen)) {
    if (Clock::now() >= deadline) return timed_out();  // however many 1xx came meanwhile
    bool reply_ready = control.ReplyReady();
    bool accept_ready = false;
    bool handshake_ready = false;
    if (!reply_ready) {
      pollfd fds[3];
      nfds_t n = 0;
      int listen_at = -1, control_at = -1, handshake_at = -1;
      if (!connected()) {
        listen_at = static_cast<int>(n);
        fds[n++] = {listener->socket().fd(), POLLIN, 0};
      }
      if (!out->final_seen) {
        control_at = static_cast<int>(n);
        fds[n++] = {control.socket().fd(), POLLIN, 0};
      }
      if (handshake && !out->stream) {
        handshake_at = static_cast<int>(n);
        fds[n++] = {handshake->fd(), handshake_wants, 0};
      }
      int got = ::poll(fds, n, MillisecondsLeft(deadline));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return static_cast<Code>(errno);
      if (got == 0) return timed_out();
      accept_ready = listen_at >= 0 && fds[listen_at].revents != 0;
      reply_ready = control_at >= 0 && fds[control_at].revents != 0;
      handshake_ready = handshake_at >= 0 && fds[handshake_at].revents != 0;
    }
    if (accept_ready) {
      if (Code c = AcceptOne(*listener, server, &out->data); c != kOk) return c;
      if (tls && out->data.valid())
        if (Code c = advance(); c != kOk) return c;
    }
    if (handshake_ready)
      if (Code c = advance(); c != kOk) return c;
    if (reply_ready) {
      Reply r;
      if (Code c = control.Read(&r, deadline); c != kOk) return c;
      if (r.preliminary()) {
        out->preliminary = true;
        out->preliminary_text += r.text();
      } else if (r.negative()) {
        out->final = std::move(r);
        out->final_seen = true;
        return kExtendedError;
      } else if (!r.positive()) {
        return EPROTO;  // a 3xx has no place here
      } else {
        // 2xx: the transfer is over on the server's side; its connection is
        // still waiting in the listener's queue.
        out->final = std::move(r);
        out->final_seen = true;
      }
    }
  }
  return kOk;
}

namespace {

// Digits from `at` as a number no greater than `max`; nullopt when there are
// none or too many.
std::optional<unsigned> Number(const std::string& text, std::size_t* at, unsigned max) {
  std::size_t begin = *at;
  unsigned value = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[*at] - '0');
    if (value > max) return std::nullopt;
    ++*at;
  }
  if (*at == begin) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint16_t> EpsvPort(const Reply& reply) {
  if (reply.code != 229 || reply.lines.empty()) return std::nullopt;
  const std::string& text = reply.lines.back();
  auto open = text.find('(');
  if (open == std::string::npos || open + 5 > text.size()) return std::nullopt;
  // RFC 2428 3: any printable delimiter but a digit, three times, the port,
  // the delimiter again.
  char d = text[open + 1];
  if (d < 33 || d > 126 || (d >= '0' && d <= '9')) return std::nullopt;
  if (text[open + 2] != d || text[open + 3] != d) return std::nullopt;
  std::size_t at = open + 4;
  auto port = Number(text, &at, 65535);
  if (!port || *port == 0 || at + 1 >= text.size() || text[at] != d || text[at + 1] != ')')
    return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::optional<std::uint16_t> PasvPort(const Reply& reply) {
  if (reply.code != 227 || reply.lines.empty()) return std::nullopt;
  const std::string& text = reply.lines.back();
  // The six numbers start at the first digit after the code.
  for (std::size_t start = 4; start < text.size(); ++start) {
    if (text[start] < '0' || text[start] > '9') continue;
    std::size_t at = start;
    unsigned n[6];
    int got = 0;
    for (; got < 6; ++got) {
      auto v = Number(text, &at, 255);
      if (!v) break;
      n[got] = *v;
      if (got < 5) {
        if (at >= text.size() || text[at] != ',') break;
        ++at;
      }
    }
    if (got != 6) {
      start = at;  // past the digits that made no address
      continue;
    }
    unsigned port = n[4] * 256 + n[5];
    if (port == 0) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }
  return std::nullopt;
}

Code ConnectPassive(const Address& server, std::uint16_t port, Deadline deadline, Socket* out) {
  Address target = server;
  if (target.family() == AF_INET)
    reinterpret_cast<sockaddr_in*>(&target.storage)->sin_port = htons(port);
  else if (target.family() == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&target.storage)->sin6_port = htons(port);
  else
    return kConnectionAborted;
  return ConnectTo({target}, deadline, out);
}

}  // namespace ovix::inet
