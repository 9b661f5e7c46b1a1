// The FTP control connection: commands out, complete replies in. Any failure
// (timeout, dropped connection, malformed reply) leaves the conversation out
// of step, so the connection closes itself and every later call fails with
// kConnectionAborted. It runs over a plain stream until StartTls.
//
//   ControlConnection c(io_timeout);
//   c.Open(addresses, connect_deadline);
//   Reply r; Code code = c.Command("CWD " + dir, &r);
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/ftp_reply.h"
#include "transport/ftp_socket.h"
#include "transport/stream.h"

namespace ovix::inet {

class TlsContext;

class ControlConnection {
 public:
  using Transcript = std::function<void(std::string_view line)>;

  explicit ControlConnection(std::chrono::milliseconds io_timeout, Transcript transcript = {})
      : io_timeout_(io_timeout), transcript_(std::move(transcript)) {}

  Code Open(const std::vector<Address>& addresses, Deadline deadline);
  // The TLS handshake over the open connection; on failure it is closed.
  Code StartTls(TlsContext& tls, Deadline deadline);
  // One command; CR LF is added. The caller has checked it for CR, LF, NUL.
  Code Send(const std::string& command);
  // Several commands in one write, each to be answered in turn before
  // anything else is sent: their replies are read one by one as usual, and
  // last_command() follows them.
  Code Send(const std::vector<std::string>& commands);
  // The reply just read answered the batch's next command out of turn: that
  // command is answered, and the next reply is still last_command()'s.
  void TookOutOfTurn() {
    if (!queued_.empty()) queued_.pop_front();
    answered_ = false;
  }
  // The next complete reply within the I/O timeout.
  Code Read(Reply* reply) { return Read(reply, Clock::now() + io_timeout_); }
  Code Read(Reply* reply, Deadline deadline);
  Code Command(const std::string& command, Reply* reply);
  // The reply to a batch's next command once the one before it failed, so
  // that its answer no longer counts: read to keep the replies in step and
  // shown in the transcript, while last_command() and the reply heard stay
  // the failed command's.
  Code Drop(Reply* reply);

  // A complete reply (or a malformed one, which Read reports) has come and
  // waits to be read. Takes in what was received without waiting for more:
  // bytes that make no reply yet (a partial line, a stray line end) mean
  // that the socket is to be watched.
  bool ReplyReady();
  // After poll said the socket is readable: takes in what came, without
  // waiting. True when a reply is ready or the connection ended (Read then
  // says how); false for bytes that make no reply yet, such as a TLS record
  // that carries none, so that the caller is not held waiting for one.
  bool TakeIn();
  [[nodiscard]] bool open() const { return stream_ != nullptr; }
  [[nodiscard]] const Socket& socket() const;
  [[nodiscard]] Deadline IoDeadline() const { return Clock::now() + io_timeout_; }
  [[nodiscard]] std::chrono::milliseconds io_timeout() const { return io_timeout_; }
  void set_io_timeout(std::chrono::milliseconds timeout) { io_timeout_ = timeout; }
  void Close() { stream_.reset(); }
  // The last command sent, as the transcript shows it (the password masked).
  [[nodiscard]] const std::string& last_command() const { return last_command_; }

 private:
  Code Fail(Code code);
  void Transcribe(const Reply& reply) const;

  std::chrono::milliseconds io_timeout_;
  Transcript transcript_;
  std::string last_command_;
  // The commands of a batch after the one whose reply is awaited.
  std::deque<std::string> queued_;
  bool answered_ = false;  // the reply to last_command_ was read
  bool dropping_ = false;  // the reply read is not to count as heard
  std::unique_ptr<Stream> stream_;
  ReplyParser parser_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The line that the transcript shows for a command: a password masked.
std::string TranscriptLine(const std::string& command);

}  // namespace ovix::inet
