#include "transport/ftp_socket.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "transport/failure.h"
#include "transport/types.h"

namespace ovix::inet {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int Socket::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::Close() {
  if (fd_ < 0) return;
  // Never retried on EINTR: on Linux the descriptor is gone whatever close
  // returns, and a retry could close a descriptor another thread just got.
  ::close(fd_);
  fd_ = -1;
}

std::uint16_t Address::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

std::string Address::host() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text,
              sizeof text);
  else if (family() == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text,
              sizeof text);
  return text;
}

namespace {

// The 16 bytes of an IPv6 address, IPv4 addresses in their mapped form.
bool HostBytes(const Address& a, unsigned char out[16]) {
  if (a.family() == AF_INET) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, &reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr, 4);
    return true;
  }
  if (a.family() == AF_INET6) {
    std::memcpy(out, &reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr, 16);
    return true;
  }
  return false;
}

// getaddrinfo has no timeout of its own: a name is resolved on a helper
// thread that the caller stops waiting for at the deadline. The state is
// shared, so a late answer lands in memory that is still alive.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  int rc = 0;
  std::vector<Address> addresses;
};

void RunLookup(const std::shared_ptr<Lookup>& lookup, const std::string& host,
               const std::string& service, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  std::vector<Address> found;
  for (addrinfo* ai = list; rc == 0 && ai; ai = ai->ai_next) {
    if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
        ai->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    Address a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    found.push_back(a);
  }
  if (list) freeaddrinfo(list);
  std::lock_guard lock(lookup->mutex);
  lookup->rc = rc;
  lookup->addresses = std::move(found);
  lookup->done = true;
  lookup->done_cv.notify_all();
}

}  // namespace

Code SocketFailure(int error) {
  NoteSystemError(error);
  switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
      return kConnectionAborted;
    default:
      return static_cast<Code>(error);
  }
}

bool Address::SameHost(const Address& other) const {
  unsigned char a[16], b[16];
  return HostBytes(*this, a) && HostBytes(other, b) && std::memcmp(a, b, 16) == 0;
}

Address LocalAddress(const Socket& s) {
  Address a;
  a.length = sizeof a.storage;
  if (getsockname(s.fd(), a.get(), &a.length) != 0) a = Address{};
  return a;
}

Address PeerAddress(const Socket& s) {
  Address a;
  a.length = sizeof a.storage;
  if (getpeername(s.fd(), a.get(), &a.length) != 0) a = Address{};
  return a;
}

int MillisecondsLeft(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

namespace {

// The abort that ends this thread's waits; nullptr: none.
thread_local const WaitAbort* thread_abort = nullptr;

bool Aborted() { return thread_abort != nullptr && thread_abort->raised(); }

}  // namespace

WaitAbort::WaitAbort() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaitAbort::~WaitAbort() {
  if (fd_ >= 0) ::close(fd_);
}

void WaitAbort::Raise() {
  raised_.store(true);
  // The eventfd wakes a poll at once; without one, waits see the flag
  // within a slice.
  if (fd_ >= 0) (void)!::eventfd_write(fd_, 1);
}

void AbortWaitsOn(const WaitAbort* abort) { thread_abort = abort; }

Code WaitFor(int fd, short events, Deadline deadline) {
  constexpr std::chrono::milliseconds kSlice{50};
  for (;;) {
    if (Aborted()) return kCancelled;
    const int abort_fd = thread_abort != nullptr ? thread_abort->fd() : -1;
    pollfd p[2] = {{fd, events, 0}, {abort_fd, POLLIN, 0}};
    int wait = MillisecondsLeft(deadline);
    if (thread_abort != nullptr && abort_fd < 0) wait = std::min<int>(wait, kSlice.count());
    int n = poll(p, 2, wait);
    if (Aborted()) return kCancelled;
    if (n > 0 && p[0].revents != 0) return kOk;  // an error or hang-up shows in the call that follows
    if (n == 0 && Clock::now() >= deadline) return kTimeout;
    if (n < 0 && errno != EINTR) return SocketFailure(errno);
  }
}

Code Resolve(const std::string& host, std::uint16_t port, Deadline deadline,
             std::vector<Address>* addresses) {
  std::string service = std::to_string(port);
  auto lookup = std::make_shared<Lookup>();
  // A numeric address needs no name service and returns at once.
  RunLookup(lookup, host, service, AI_NUMERICHOST | AI_NUMERICSERV);
  if (lookup->rc != 0) {
    lookup = std::make_shared<Lookup>();
    try {
      std::thread(RunLookup, lookup, host, service, AI_NUMERICSERV).detach();
    } catch (const std::system_error& e) {
      return static_cast<Code>(e.code().value());
    }
    std::unique_lock lock(lookup->mutex);
    // In slices, so that an abort from another thread is seen.
    for (;;) {
      if (Aborted()) return kCancelled;
      const Deadline slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
      if (lookup->done_cv.wait_until(lock, slice, [&] { return lookup->done; })) break;
      if (Clock::now() >= deadline) return kTimeout;
    }
  }
  if (lookup->rc != 0 || lookup->addresses.empty()) return kNameNotResolved;
  *addresses = std::move(lookup->addresses);
  return kOk;
}

namespace {

Code ConnectOne(const Address& address, Deadline deadline, Socket* out) {
  Socket s(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!s.valid()) return SocketFailure(errno);
  if (::connect(s.fd(), address.get(), address.length) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      NoteSystemError(errno);
      return kCannotConnect;
    }
    if (Code c = WaitFor(s.fd(), POLLOUT, deadline); c != kOk) return c;
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) {
      NoteSystemError(error);
      return kCannotConnect;
    }
  }
  *out = std::move(s);
  return kOk;
}

}  // namespace

Code ConnectTo(const std::vector<Address>& addresses, Deadline deadline, Socket* out) {
  Code last = kCannotConnect;
  for (const Address& a : addresses) {
    last = ConnectOne(a, deadline, out);
    if (last == kOk || last == kTimeout) return last;
  }
  return last;
}

}  // namespace ovix::inet
