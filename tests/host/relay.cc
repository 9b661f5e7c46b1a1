#include "tests/host/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace ovix::testing {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

ControlRelay::ControlRelay(std::uint16_t target_port, std::function<void()> on_first_client)
    : target_port_(target_port), on_first_client_(std::move(on_first_client)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("relay: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("relay: no pipe");
  stop_read_ = stop[0];
  stop_write_ = stop[1];
  thread_ = std::thread([this] { Run(); });
}

ControlRelay::~ControlRelay() {
  (void)::write(stop_write_, "x", 1);
  thread_.join();
  ::close(stop_read_);
  ::close(stop_write_);
  ::close(listener_);
}

void ControlRelay::Run() {
  // Each pair forwards in both directions; a side that ends closes the pair.
  struct Pair {
    int client;
    int server;
  };
  std::vector<Pair> pairs;
  bool first = true;
  std::array<char, 16384> buffer;
  for (;;) {
    std::vector<pollfd> fds{{stop_read_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    // Until the destructor writes to the stop pipe.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    std::vector<Pair> open;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const Pair& p = pairs[i];
      bool ended = false;
      for (int side = 0; side < 2 && !ended; ++side) {
        const pollfd& f = fds[2 + 2 * i + side];
        if (f.revents == 0) continue;
        const int from = side == 0 ? p.client : p.server;
        const int to = side == 0 ? p.server : p.client;
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got <= 0 || ::send(to, buffer.data(), static_cast<std::size_t>(got), MSG_NOSIGNAL) != got)
          ended = true;
      }
      if (ended) {
        ::close(p.client);
        ::close(p.server);
      } else {
        open.push_back(p);
      }
    }
    pairs = std::move(open);
    // After the pairs that the poll covered, so that their entries line up.
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        if (first) {
          first = false;
          on_first_client_();
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(target_port_);
        if (server >= 0 &&
            ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          pairs.push_back({client, server});
        } else {
          if (server >= 0) ::close(server);
          ::close(client);
        }
      }
    }
  }
  for (const Pair& p : pairs) {
    ::close(p.client);
    ::close(p.server);
  }
}

}  // namespace ovix::testing
