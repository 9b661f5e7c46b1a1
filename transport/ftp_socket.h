// Sockets for the FTP transport: a move-only owner of a descriptor, socket
// addresses, and the waits that every socket call goes through, each bounded
// by a deadline so that a silent peer never hangs the caller.
//
//   Socket s;
//   std::uint32_t code = ConnectTo(address, deadline, &s);
//   code = WaitFor(s.fd(), POLLOUT, deadline);   // reads and writes: stream.h
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "transport/types.h"

namespace ovix::inet {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;


class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int Release();
  void Close();

 private:
  int fd_ = -1;
};

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  [[nodiscard]] int family() const { return storage.ss_family; }
  [[nodiscard]] const sockaddr* get() const {
    return reinterpret_cast<const sockaddr*>(&storage);
  }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  [[nodiscard]] std::uint16_t port() const;
  // The numeric host ("127.0.0.1", "::1").
  [[nodiscard]] std::string host() const;
  // The same host, whatever the ports (an IPv4-mapped IPv6 address equals
  // its IPv4 form).
  [[nodiscard]] bool SameHost(const Address& other) const;
};

Address LocalAddress(const Socket& s);
Address PeerAddress(const Socket& s);

// Milliseconds left until the deadline, for poll (0 once it has passed).
int MillisecondsLeft(Deadline deadline);


// The code for a failed socket call's errno: a peer that went away is
// kConnectionAborted, anything else the errno itself. The errno is noted for
// the failure's detail.
Code SocketFailure(int error);

// The waits of the calling thread end with kCancelled once `abort` is
// raised; nullptr: no abort. The caller keeps `abort` alive meanwhile.
void AbortWaitsOn(const WaitAbort* abort);

// Waits until `fd` has `events` (POLLIN / POLLOUT); kTimeout at the deadline,
// kCancelled once this thread's abort is raised.
Code WaitFor(int fd, short events, Deadline deadline);

// The addresses for a host name or numeric address. Resolving a name does
// not block past the deadline.
Code Resolve(const std::string& host, std::uint16_t port, Deadline deadline,
             std::vector<Address>* addresses);

// Connects to the first address that answers.
Code ConnectTo(const std::vector<Address>& addresses, Deadline deadline, Socket* out);

}  // namespace ovix::inet
