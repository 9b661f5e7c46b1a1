#include "transport/ftp_data.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>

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

Code AwaitDataConnection(ControlConnection& control, DataListener& listener,
                         const Address& server, DataOpening* out) {
  Deadline deadline = control.IoDeadline();
  while (!out->data.valid() || (!out->preliminary && !out->final_seen)) {
    if (Clock::now() >= deadline) return kTimeout;  // however many 1xx came meanwhile
    bool reply_ready = control.ReplyReady();
    bool accept_ready = false;
    if (!reply_ready) {
      pollfd fds[2];
      nfds_t n = 0;
      int listen_at = -1, control_at = -1;
      if (!out->data.valid()) {
        listen_at = static_cast<int>(n);
        fds[n++] = {listener.socket().fd(), POLLIN, 0};
      }
      if (!out->final_seen) {
        control_at = static_cast<int>(n);
        fds[n++] = {control.socket().fd(), POLLIN, 0};
      }
      int got = ::poll(fds, n, MillisecondsLeft(deadline));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return static_cast<Code>(errno);
      if (got == 0) return kTimeout;
      accept_ready = listen_at >= 0 && fds[listen_at].revents != 0;
      reply_ready = control_at >= 0 && fds[control_at].revents != 0;
    }
    if (accept_ready)
      if (Code c = AcceptOne(listener, server, &out->data); c != kOk) return c;
    if (reply_ready) {
      Reply r;
      if (Code c = control.Read(&r, deadline); c != kOk) return c;
      if (r.preliminary()) {
        out->preliminary = true;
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

}  // namespace ovix::inet
