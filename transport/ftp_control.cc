#include "transport/ftp_control.h"

#include <cerrno>
#include <vector>

#include <poll.h>

#include "transport/failure.h"
#include "transport/tls.h"
#include "transport/types.h"

namespace ovix::inet {
std::string TranscriptLine(const std::string& command) {
  // Commands are case-insensitive (RFC 959 5.3): "pass x" is a password too.
  if (command.size() >= 4) {
    std::string verb = command.substr(0, 4);
    for (char& c : verb) c = static_cast<char>(c & ~0x20);
    if (verb == "PASS" && (command.size() == 4 || command[4] == ' ')) return "> PASS ****";
  }
  return "> " + command;
}

const Socket& ControlConnection::socket() const {
  static const Socket none;
  return stream_ ? stream_->socket() : none;
}

Code ControlConnection::Fail(Code code) {
  stream_.reset();
  return code;
}

Code ControlConnection::Open(const std::vector<Address>& addresses, Deadline deadline) {
  Socket s;
  if (Code c = ConnectTo(addresses, deadline, &s); c != kOk) return c;
  stream_ = std::make_unique<TcpStream>(std::move(s));
  parser_ = ReplyParser{};
  begin_ = end_ = 0;
  return kOk;
}

Code ControlConnection::StartTls(TlsContext& tls, Deadline deadline) {
  if (!stream_) return kConnectionAborted;
  // Whatever came after the 234 and before the handshake would be a
  // plaintext reply injected ahead of the protected ones.
  if (begin_ < end_) return Fail(EPROTO);
  Socket s = stream_->ReleaseSocket();
  stream_.reset();
  std::unique_ptr<Stream> protected_stream;
  if (Code c = tls.Handshake(std::move(s), deadline, TlsContext::kControl, &protected_stream);
      c != kOk)
    return c;
  stream_ = std::move(protected_stream);
  return kOk;
}

Code ControlConnection::Send(const std::string& command) {
  return Send(std::vector<std::string>{command});
}

Code ControlConnection::Send(const std::vector<std::string>& commands) {
  if (!stream_) return kConnectionAborted;
  if (commands.empty()) return kOk;
  queued_.clear();
  answered_ = false;
  std::string lines;
  for (const std::string& command : commands) {
    std::string shown = TranscriptLine(command).substr(2);
    if (transcript_) transcript_("> " + shown);
    if (lines.empty()) {
      last_command_ = std::move(shown);
    } else {
      queued_.push_back(std::move(shown));
    }
    lines += command + "\r\n";
  }
  if (Code c = SendAll(*stream_, lines.data(), lines.size(), IoDeadline()); c != kOk)
    return Fail(c);
  return kOk;
}

void ControlConnection::Transcribe(const Reply& reply) const {
  for (const std::string& line : reply.lines) transcript_("< " + line);
}

Code ControlConnection::Read(Reply* reply, Deadline deadline) {
  if (!stream_) return kConnectionAborted;
  if (answered_ && !queued_.empty()) {
    last_command_ = std::move(queued_.front());
    queued_.pop_front();
    answered_ = false;
  }
  for (;;) {
    ReplyReady();
    if (parser_.state() == ReplyParser::kComplete) {
      *reply = parser_.Take();
      answered_ = !reply->preliminary();
      if (!dropping_) HeardReply(*reply);
      if (transcript_) Transcribe(*reply);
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
    if (Code c = ReceiveSome(*stream_, buffer_, sizeof buffer_, deadline, &got); c != kOk)
      return Fail(c);
    if (got == 0) return Fail(kConnectionAborted);
    begin_ = 0;
    end_ = got;
  }
}

bool ControlConnection::ReplyReady() {
  if (!stream_) return false;  // nothing more will be read
  for (;;) {
    if (begin_ < end_ && parser_.state() == ReplyParser::kPartial)
      begin_ += parser_.Feed(buffer_ + begin_, end_ - begin_);
    if (parser_.state() != ReplyParser::kPartial) return true;
    // TLS may hold decrypted bytes that poll cannot show.
    if (begin_ < end_ || !stream_->Buffered()) return false;
    std::size_t got = 0;
    short want = 0;
    if (stream_->TryReceive(buffer_, sizeof buffer_, &got, &want) != kOk || got == 0) return false;
    begin_ = 0;
    end_ = got;
  }
}

bool ControlConnection::TakeIn() {
  if (ReplyReady()) return true;
  if (!stream_) return true;
  std::size_t got = 0;
  short want = 0;
  if (stream_->TryReceive(buffer_, sizeof buffer_, &got, &want) != kOk) return true;
  if (got == 0) return want == 0;  // the end of the stream, or nothing after all
  begin_ = 0;
  end_ = got;
  return ReplyReady();
}

Code ControlConnection::Drop(Reply* reply) {
  std::string failed = last_command_;
  dropping_ = true;
  Code c = Read(reply);
  dropping_ = false;
  last_command_ = std::move(failed);
  return c;
}

Code ControlConnection::Command(const std::string& command, Reply* reply) {
  if (Code c = Send(command); c != kOk) return c;
  return Read(reply);
}

}  // namespace ovix::inet
