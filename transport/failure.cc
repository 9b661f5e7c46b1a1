#include "transport/failure.h"

namespace ovix::inet {
namespace {

struct Scope {
  bool recorded = false;
  int reply_code = 0;
  std::string reply_text;
  int system_error = 0;
  DataFault data_fault = DataFault::kNone;
};

// Thread-local, as GetLastError is: operations on other threads keep their own.
thread_local Scope scope;
thread_local FailureDetail last_failure;
thread_local std::string last_response;

}  // namespace

void BeginFailureScope() { scope = Scope{}; }

void NoteSystemError(int error) { scope.system_error = error; }

void NoteReply(const Reply& reply) {
  scope.reply_code = reply.code;
  scope.reply_text = reply.text();
}

void HeardReply(const Reply& reply) {
  NoteReply(reply);
  last_response = scope.reply_text;
}

void NoteDataFault(DataFault fault) { scope.data_fault = fault; }

void RecordFailure(Phase phase, Code code, const Reply* last, int system_error) {
  if (scope.recorded) {
    last_failure.code = code;
    return;
  }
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
  d.data_fault = scope.data_fault;
  last_failure = std::move(d);
}

void NoteFailedCommand(const std::string& command) {
  if (last_failure.command.empty()) last_failure.command = command;
}

FailureDetail ThreadLastFailure() { return last_failure; }

const std::string& ThreadLastResponse() { return last_response; }

void RestoreThreadLastResponse(std::string text) { last_response = std::move(text); }

}  // namespace ovix::inet
