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
#include "host/common/input.h"

namespace ovix::cli {

// How messages are cut from the input and wrapped for the output.
class Framing {
 public:
  struct Message {
    std::string text;
    // Not empty: the input held no usable message here; `text` is unset.
    std::string error;
    // After this error the input cannot be followed any further.
    bool fatal = false;
  };

  virtual ~Framing() = default;
  virtual void Append(std::string_view bytes) = 0;
  // The end of the input.
  virtual void Finish() = 0;
  [[nodiscard]] virtual std::optional<Message> Next() = 0;
  // Once the complete messages are taken: part of one has arrived, the
  // rest not yet.
  [[nodiscard]] virtual bool Partial() const = 0;
  // Appends the bytes that carry one JSON text to `out`.
  virtual void Wrap(std::string_view json, std::string& out) const = 0;
};

// One JSON text per line; a line longer than kMaxInputBytes is refused.
class LineFraming final : public Framing {
 public:
  void Append(std::string_view bytes) override { lines_.Append(bytes); }
  void Finish() override { lines_.Finish(); }
  std::optional<Message> Next() override;
  bool Partial() const override { return false; }
  void Wrap(std::string_view json, std::string& out) const override;

 private:
  LineBuffer lines_;
};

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
