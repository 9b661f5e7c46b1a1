#include "transport/stream.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

namespace ovix::inet {

Code TcpStream::TrySend(const void* data, std::size_t size, std::size_t* sent, short* want) {
  *sent = 0;
  *want = 0;
  for (;;) {
    ssize_t n = ::send(socket_.fd(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      *sent = static_cast<std::size_t>(n);
      if (n == 0 && size > 0) return kConnectionAborted;
      return kOk;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *want = POLLOUT;
      return kOk;
    }
    return SocketFailure(errno);
  }
}

Code TcpStream::TryReceive(void* buffer, std::size_t size, std::size_t* got, short* want) {
  *got = 0;
  *want = 0;
  for (;;) {
    ssize_t n = ::recv(socket_.fd(), buffer, size, MSG_DONTWAIT);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return kOk;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *want = POLLIN;
      return kOk;
    }
    return SocketFailure(errno);
  }
}

Code TcpStream::Shutdown(Deadline) {
  // The end of the data is the end of the file (STOR in stream mode).
  ::shutdown(socket_.fd(), SHUT_WR);
  return kOk;
}

Code WaitReady(const Stream& s, short events, Deadline deadline) {
  if ((events & POLLIN) && s.Buffered()) return kOk;
  return WaitFor(s.fd(), events, deadline);
}

Code SendAll(Stream& s, const void* data, std::size_t size, Deadline deadline) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    std::size_t sent = 0;
    short want = 0;
    if (Code c = s.TrySend(p, size, &sent, &want); c != kOk) return c;
    p += sent;
    size -= sent;
    if (sent == 0)
      if (Code c = WaitReady(s, want, deadline); c != kOk) return c;
  }
  return kOk;
}

Code ReceiveSome(Stream& s, void* buffer, std::size_t size, Deadline deadline, std::size_t* got) {
  for (;;) {
    short want = 0;
    if (Code c = s.TryReceive(buffer, size, got, &want); c != kOk) return c;
    if (*got > 0 || want == 0) return kOk;
    if (Code c = WaitReady(s, want, deadline); c != kOk) return c;
  }
}

}  // namespace ovix::inet
