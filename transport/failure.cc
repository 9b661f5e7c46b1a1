#include "transport/failure.h"

namespace ovix::inet {
namespace {

struct Scope {
  bool recorded = false;
  int reply_code = 0;
  std::string reply_text;
  int system_error = 0;
};

thread_local Scope scope;
thread_local FailureDetail last_failure;

}  // namespace

void BeginFailureScope() { scope = Scope{}; }

void NoteSystemError(int error) { scope.system_error = error; }

void NoteReply(const Reply& reply) {
  scope.reply_code = reply.code;
  scope.reply_text = reply.text();
}

void RecordFailure(Phase phase, Code code, const Reply* last, int system_error) {
  if (scope.recorded) return;
  scope.recorded = true;
  // The command comes with NoteFailedCommand, from the session that knows it.
  FailureDetail d;
  d.phase = phase;
  d.code = code;
  if (last) {
    d.reply_code = last->code;
    d.reply_text = last->text();
  } else {
    d.reply_code = scope.reply_code;
    d.reply_text = scope.reply_text;
  }
  d.system_error = system_error != 0 ? system_error : scope.system_error;
  last_failure = std::move(d);
}

void NoteFailedCommand(const std::string& command) {
  if (last_failure.command.empty()) last_failure.command = command;
}

FailureDetail ThreadLastFailure() { return last_failure; }

}  // namespace ovix::inet
