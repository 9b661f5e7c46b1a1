#include "host/cli/host_session.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/cli/commands.h"
#include "host/cli/line_framing.h"

namespace ovix::cli {
namespace {

// How often a transfer's yields look at the input: often enough for a
// Cancel to land within a few chunks, rarely enough that the poll costs
// nothing next to the chunks.
constexpr auto kYieldPollInterval = std::chrono::milliseconds(1);
constexpr std::size_t kReadBytes = 65536;

int Milliseconds(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

}  // namespace

HostSession::HostSession(int in_fd, int out_fd, Framing& framing, SessionOptions options)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      framing_(framing),
      options_(options),
      protocol_([this](std::string_view json) { Write(json); }, options_.protocol) {
  protocol_.OnYield([this] { AtYield(); });
}

int HostSession::Run() {
  // A reader that has gone shows as EPIPE, not as a signal that ends us
  // in the middle of an upload.
  ::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    HandleWaiting();
    if (protocol_.QuitAsked() || Ending()) break;
    auto wait = std::chrono::milliseconds(1000);
    if (partial_since_ && options_.partial_timeout.count() > 0)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                *partial_since_ + options_.partial_timeout - Clock::now()) +
                                std::chrono::milliseconds(1));
    ReadInput(std::max(wait, std::chrono::milliseconds(0)));
    CheckPartial(Clock::now());
  }
  return kExitOk;
}

void HostSession::ReadInput(std::chrono::milliseconds wait) {
  if (input_ended_) return;
  pollfd p{in_fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return;  // nothing yet (or EINTR: try again later)
  char buffer[kReadBytes];
  ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return;
    n = 0;  // a broken input ends the session like its end
  }
  if (n == 0) {
    input_ended_ = true;
    framing_.Finish();
    return;
  }
  framing_.Append(std::string_view(buffer, static_cast<std::size_t>(n)));
}

void HostSession::NotePartial() {
  if (input_ended_ || !framing_.Partial())
    partial_since_.reset();
  else if (!partial_since_)
    partial_since_ = Clock::now();
}

void HostSession::CheckPartial(Clock::time_point now) {
  if (stop_ || !partial_since_ || options_.partial_timeout.count() <= 0) return;
  if (now - *partial_since_ < options_.partial_timeout) return;
  partial_since_.reset();
  protocol_.Reject("a message cut off: no more of it for " +
                   std::to_string(options_.partial_timeout.count() / 1000) + " s");
  stop_ = true;
}

void HostSession::HandleWaiting() {
  while (!protocol_.QuitAsked() && !stop_ && !output_lost_) {
    std::optional<Framing::Message> message = framing_.Next();
    if (!message) break;
    if (!message->error.empty()) {
      protocol_.Reject(message->error);
      if (message->fatal) stop_ = true;
      continue;
    }
    protocol_.Handle(message->text);
  }
  NotePartial();
}

void HostSession::AtYield() {
  auto now = Clock::now();
  if (now - last_poll_ >= kYieldPollInterval) {
    last_poll_ = now;
    ReadInput(std::chrono::milliseconds(0));
    CheckPartial(now);
  }
  HandleWaiting();
  bool gone = stop_ || output_lost_ || (input_ended_ && options_.cancel_when_input_ends);
  if (gone && !cancelled_) {
    cancelled_ = true;
    protocol_.CancelUpload();
  }
}

void HostSession::Write(std::string_view json) {
  if (output_lost_) return;
  out_.clear();
  framing_.Wrap(json, out_);
  // Each write takes at most PIPE_BUF bytes after the poll said there is
  // room, so that it cannot block on a pipe whose reader has stalled.
  auto deadline = Clock::now() + options_.write_timeout;
  std::size_t done = 0;
  while (done < out_.size()) {
    pollfd p{out_fd_, POLLOUT, 0};
    int ready = ::poll(&p, 1, Milliseconds(deadline - Clock::now()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      output_lost_ = true;
      return;
    }
    ssize_t n = ::write(out_fd_, out_.data() + done, std::min<std::size_t>(out_.size() - done, PIPE_BUF));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      output_lost_ = true;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

int Host() {
  LineFraming lines;
  HostSession session(STDIN_FILENO, STDOUT_FILENO, lines);
  return session.Run();
}

}  // namespace ovix::cli
