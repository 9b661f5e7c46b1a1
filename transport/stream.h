// A byte stream over a connected non-blocking socket: plain TCP here, TLS
// over it in tls.h. Its calls never block; the waits, each bounded by its
// deadline, are the free functions below, so that a caller can also watch
// other sockets while it waits (the upload watches the control connection).
//
//   std::unique_ptr<Stream> s = std::make_unique<TcpStream>(std::move(socket));
//   Code c = SendAll(*s, bytes.data(), bytes.size(), deadline);
#pragma once

#include <cstddef>
#include <memory>

#include "transport/ftp_socket.h"
#include "transport/types.h"

namespace ovix::inet {

class Stream {
 public:
  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Sends what goes without waiting: *sent bytes; 0 when the socket must
  // first become ready for *want (POLLIN or POLLOUT: TLS may have to read
  // before it can write).
  virtual Code TrySend(const void* data, std::size_t size, std::size_t* sent, short* want) = 0;
  // Takes what has come: *got bytes; 0 with *want 0 at the peer's end of
  // stream, 0 with *want set when nothing has come yet.
  virtual Code TryReceive(void* buffer, std::size_t size, std::size_t* got, short* want) = 0;
  // Received bytes that wait inside the stream, where poll cannot see them.
  [[nodiscard]] virtual bool Buffered() const { return false; }
  // No more bytes from us (TLS: close_notify first, and the peer's within
  // the deadline, so that it has read everything before we close).
  virtual Code Shutdown(Deadline deadline) = 0;
  // TLS: close_notify, as far as it goes without waiting, for a stream that
  // is dropped before its end. A session whose connection ends without it
  // cannot be resumed, and servers want the data connections that follow to
  // resume it.
  virtual void CloseNotify() {}

  [[nodiscard]] int fd() const { return socket_.fd(); }
  [[nodiscard]] const Socket& socket() const { return socket_; }
  // The socket back from a plain stream, for TLS to take over.
  Socket ReleaseSocket() { return std::move(socket_); }

 protected:
  explicit Stream(Socket socket) : socket_(std::move(socket)) {}
  Socket socket_;
};

class TcpStream final : public Stream {
 public:
  explicit TcpStream(Socket socket) : Stream(std::move(socket)) {}
  Code TrySend(const void* data, std::size_t size, std::size_t* sent, short* want) override;
  Code TryReceive(void* buffer, std::size_t size, std::size_t* got, short* want) override;
  Code Shutdown(Deadline deadline) override;
};

// Until the stream can go on with `events`, or kTimeout at the deadline.
Code WaitReady(const Stream& s, short events, Deadline deadline);

// Every byte, or a failure: kTimeout, kConnectionAborted, ...
Code SendAll(Stream& s, const void* data, std::size_t size, Deadline deadline);

// Some bytes (at least 1), 0 in *got at the peer's end of stream.
Code ReceiveSome(Stream& s, void* buffer, std::size_t size, Deadline deadline, std::size_t* got);

}  // namespace ovix::inet
