// What the last failure on this thread was (inet::LastFailure): where it
// happened, the code, the server's last reply and the errno behind it. Each
// handle operation begins afresh; the layer that knows best records first,
// and a later, coarser record of the same failure does not replace it.
#pragma once

#include <string>

#include "transport/ftp_reply.h"
#include "transport/types.h"

namespace ovix::inet {

// A new operation: the reply and errno noted for the last one are forgotten.
void BeginFailureScope();
// The errno of a failed system call, for the detail of the failure it causes.
void NoteSystemError(int error);
// A reply that came during this operation; the last one is the detail's.
void NoteReply(const Reply& reply);

// The failure, with `last` (or the last reply noted) and `system_error` (or
// the last errno noted, when 0). Ignored when this operation recorded one.
void RecordFailure(Phase phase, Code code, const Reply* last = nullptr, int system_error = 0);

// The command behind the failure just recorded, unless it names one already.
void NoteFailedCommand(const std::string& command);

FailureDetail ThreadLastFailure();

}  // namespace ovix::inet
