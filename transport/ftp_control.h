// The FTP control connection: commands out, complete replies in. Any failure
// (timeout, dropped connection, malformed reply) leaves the conversation out
// of step, so the connection closes itself and every later call fails with
// kConnectionAborted.
//
//   ControlConnection c(io_timeout);
//   c.Open(host, port, connect_deadline);
//   Reply r; Code code = c.Command("CWD " + dir, &r);
#pragma once

#include <chrono>
#include <string>

#include "transport/ftp_reply.h"
#include "transport/ftp_socket.h"

namespace ovix::inet {

class ControlConnection {
 public:
  explicit ControlConnection(std::chrono::milliseconds io_timeout) : io_timeout_(io_timeout) {}

  Code Open(const std::string& host, std::uint16_t port, Deadline deadline);
  // One command; CR LF is added. The caller has checked it for CR, LF, NUL.
  Code Send(const std::string& command);
  // The next complete reply within the I/O timeout.
  Code Read(Reply* reply) { return Read(reply, Clock::now() + io_timeout_); }
  Code Read(Reply* reply, Deadline deadline);
  Code Command(const std::string& command, Reply* reply);

  // A complete reply (or a malformed one, which Read reports) has come and
  // waits to be read. Takes in what was received without waiting for more:
  // bytes that make no reply yet (a partial line, a stray line end) mean
  // that the socket is to be watched.
  bool ReplyReady();
  [[nodiscard]] bool open() const { return socket_.valid(); }
  [[nodiscard]] const Socket& socket() const { return socket_; }
  [[nodiscard]] Deadline IoDeadline() const { return Clock::now() + io_timeout_; }
  [[nodiscard]] std::chrono::milliseconds io_timeout() const { return io_timeout_; }
  void Close() { socket_.Close(); }

 private:
  Code Fail(Code code);

  std::chrono::milliseconds io_timeout_;
  Socket socket_;
  ReplyParser parser_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The last reply read on this thread, for diagnostics.
const std::string& ThreadLastResponse();
// Puts back a reply that explains a failure better than the ones after it.
void RestoreThreadLastResponse(std::string text);

}  // namespace ovix::inet
