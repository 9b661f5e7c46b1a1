// How `ovixupload upload` takes Ctrl-C, SIGTERM and SIGHUP: before the
// transfer they end the program (nothing of the file is on the server yet);
// during it the first one is a click on Cancel, seen at the control's next
// yield, and a second one ends the program at once.
#pragma once

#include <signal.h>

namespace ovix::cli {

// The line on standard output that tells a script why the exit status is 3.
inline constexpr char kCancelledLine[] = "{\"event\":\"Cancelled\"}\n";

// The signal that asked for a cancel, 0 while none did.
extern volatile sig_atomic_t g_interrupted;
// Set once the STOR goes out (or at the transfer's first yield): from then
// on a signal is a Cancel.
extern volatile sig_atomic_t g_transferring;
// Standard error is a terminal: the progress line is cleared before a message.
extern volatile sig_atomic_t g_stderr_terminal;

void CatchInterrupt();

}  // namespace ovix::cli
