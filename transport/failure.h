// What this thread last failed and last heard: the failure (inet::LastFailure,
// whose code is GetLastError) with where it happened, the server's reply and
// the errno behind it, and the server's last reply of all (LastResponse).
// Each handle operation begins afresh; the layer that knows best records
// first, and a later, coarser record of the same failure keeps its detail
// and gives only the code.
#pragma once

#include <string>

#include "transport/ftp_reply.h"
#include "transport/types.h"

namespace ovix::inet {

// A new operation: the reply and errno noted for the last one are forgotten.
void BeginFailureScope();
// The errno of a failed system call, for the detail of the failure it causes.
void NoteSystemError(int error);
// A reply read from the server: the thread's last response, and this
// operation's last reply, which the detail takes.
void HeardReply(const Reply& reply);
// A reply for the detail only (one heard before, that explains this failure).
void NoteReply(const Reply& reply);
// Why this operation's data connection did not open.
void NoteDataFault(DataFault fault);

// The failure, with `last` (or the last reply noted) and `system_error` (or
// the last errno noted, when 0). Ignored when this operation recorded one.
void RecordFailure(Phase phase, Code code, const Reply* last = nullptr, int system_error = 0);

// The command behind the failure just recorded, unless it names one already.
void NoteFailedCommand(const std::string& command);

FailureDetail ThreadLastFailure();

// The server's last reply on this thread, and a way to put back one that
// says more than the replies after it (the failed upload's, not QUIT's 221).
const std::string& ThreadLastResponse();
void RestoreThreadLastResponse(std::string text);

}  // namespace ovix::inet
