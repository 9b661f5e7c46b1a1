#include "transport/ftp_control.h"

#include <cerrno>
#include <vector>

#include "transport/types.h"

namespace ovix::inet {
namespace {

thread_local std::string last_response;

}  // namespace

const std::string& ThreadLastResponse() { return last_response; }

void RestoreThreadLastResponse(std::string text) { last_response = std::move(text); }

Code ControlConnection::Fail(Code code) {
  socket_.Close();
  return code;
}

Code ControlConnection::Open(const std::string& host, std::uint16_t port, Deadline deadline) {
  std::vector<Address> addresses;
  if (Code c = Resolve(host, port, deadline, &addresses); c != kOk) return c;
  return ConnectTo(addresses, deadline, &socket_);
}

Code ControlConnection::Send(const std::string& command) {
  if (!socket_.valid()) return kConnectionAborted;
  std::string line = command + "\r\n";
  if (Code c = SendAll(socket_, line.data(), line.size(), IoDeadline()); c != kOk) return Fail(c);
  return kOk;
}

Code ControlConnection::Read(Reply* reply, Deadline deadline) {
  if (!socket_.valid()) return kConnectionAborted;
  for (;;) {
    ReplyReady();
    if (parser_.state() == ReplyParser::kComplete) {
      *reply = parser_.Take();
      last_response = reply->text();
      return kOk;
    }
    if (parser_.state() == ReplyParser::kMalformed) {
      parser_ = ReplyParser{};
      begin_ = end_ = 0;
      return Fail(EPROTO);
    }
    // A server that never stops sending never makes the receive wait: the
    // deadline is checked here, however many bytes keep coming.
    if (Clock::now() >= deadline) return Fail(kTimeout);
    std::size_t got = 0;
    if (Code c = ReceiveSome(socket_, buffer_, sizeof buffer_, deadline, &got); c != kOk)
      return Fail(c);
    if (got == 0) return Fail(kConnectionAborted);
    begin_ = 0;
    end_ = got;
  }
}

bool ControlConnection::ReplyReady() {
  if (!socket_.valid()) return false;  // nothing more will be read
  if (begin_ < end_ && parser_.state() == ReplyParser::kPartial)
    begin_ += parser_.Feed(buffer_ + begin_, end_ - begin_);
  return parser_.state() != ReplyParser::kPartial;
}

Code ControlConnection::Command(const std::string& command, Reply* reply) {
  if (Code c = Send(command); c != kOk) return c;
  return Read(reply);
}

}  // namespace ovix::inet
