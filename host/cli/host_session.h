// A host protocol session on two file descriptors: the input cut into
// messages by a framing (JSON lines for `ovixupload host`, length-prefixed
// frames for `ovixupload native-host`), the replies and events written back
// in the same framing. The commands themselves are HostProtocol's.
//
//   LineFraming lines;
//   HostSession session(STDIN_FILENO, STDOUT_FILENO, lines);
//   return session.Run();
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host/cli/host_protocol.h"
#include "host/cli/framing.h"

namespace ovix::cli {

struct SessionOptions {
  ProtocolOptions protocol;
  // The end of the input cancels a running upload (else it ends first).
  bool cancel_when_input_ends = false;
  // A message begun and not completed within this time is refused and ends
  // the session; zero: wait as long as it takes.
  std::chrono::milliseconds partial_timeout{0};
  // The longest wait for the reader to take a reply or an event; after it,
  // the output counts as gone.
  std::chrono::milliseconds write_timeout{30'000};
};

class HostSession {
 public:
  HostSession(int in_fd, int out_fd, Framing& framing, SessionOptions options = {});
  // Until "quit", the end of the input, a fatal framing error or the loss of
  // the output; a running upload ends first. Returns the exit status.
  int Run();

 private:
  using Clock = std::chrono::steady_clock;

  // Reads what the input holds now (waiting up to `wait`).
  void ReadInput(std::chrono::milliseconds wait);
  // Handles the complete messages read so far.
  void HandleWaiting();
  void AtYield();
  // After the complete messages were taken: whether one is still coming.
  void NotePartial();
  void CheckPartial(Clock::time_point now);
  void Write(std::string_view json);
  [[nodiscard]] bool Ending() const { return stop_ || output_lost_ || (input_ended_ && !protocol_.Busy()); }

  int in_fd_;
  int out_fd_;
  Framing& framing_;
  SessionOptions options_;
  HostProtocol protocol_;
  std::string out_;  // reused for every message written
  bool input_ended_ = false;
  bool stop_ = false;         // a fatal input error
  bool output_lost_ = false;
  bool cancelled_ = false;
  std::optional<Clock::time_point> partial_since_;
  Clock::time_point last_poll_{};
};

}  // namespace ovix::cli
