#include "host/cli/interrupt.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "host/cli/commands.h"

namespace ovix::cli {

volatile sig_atomic_t g_interrupted = 0;
// From the STOR on, a Ctrl-C, SIGTERM or SIGHUP is a click on Cancel, which
// the control acts on at its next yield (after a chunk, or inside a write
// that the server holds up).
volatile sig_atomic_t g_transferring = 0;
volatile sig_atomic_t g_stderr_terminal = 0;

namespace {

void WriteAll(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

template <std::size_t N>
void WriteText(int fd, const char (&text)[N]) {
  WriteAll(fd, text, N - 1);
}

// Each line is whole in the handler, which cannot format text.
struct SignalTexts {
  int number;
  const char* before;  // before the transfer began
  const char* again;   // a second signal
};
constexpr SignalTexts kSignalTexts[] = {
    {SIGINT,
     "ovixupload: interrupted (Ctrl-C) before the transfer began; nothing was uploaded\n",
     "ovixupload: interrupted again (Ctrl-C): ending at once; the partial file may stay on the "
     "server\n"},
    {SIGTERM,
     "ovixupload: interrupted (SIGTERM) before the transfer began; nothing was uploaded\n",
     "ovixupload: interrupted again (SIGTERM): ending at once; the partial file may stay on the "
     "server\n"},
    {SIGHUP,
     "ovixupload: interrupted (SIGHUP) before the transfer began; nothing was uploaded\n",
     "ovixupload: interrupted again (SIGHUP): ending at once; the partial file may stay on the "
     "server\n"},
};

void WriteLine(const char* line) {
  std::size_t size = 0;
  while (line[size] != '\0') ++size;
  // The progress line is cleared first, so that the message stands alone.
  if (g_stderr_terminal) WriteText(STDERR_FILENO, "\r\033[K");
  WriteAll(STDERR_FILENO, line, size);
}

// Before the transfer the control waits without yielding (the digest, the
// connection, the server's replies), so nothing would see a flag: the
// program ends here, with nothing of the file on the server yet. During the
// transfer the first signal asks for a cancel, which also removes the
// partial copy; a second one ends the program at once, the default way.
extern "C" void OnInterrupt(int number) {
  const SignalTexts* texts = &kSignalTexts[0];
  for (const SignalTexts& t : kSignalTexts)
    if (t.number == number) texts = &t;
  if (g_interrupted) {
    WriteLine(texts->again);
    ::signal(number, SIG_DFL);
    ::raise(number);  // delivered once the handler returns
    return;
  }
  if (g_transferring) {
    g_interrupted = number;
    return;
  }
  WriteLine(texts->before);
  WriteText(STDOUT_FILENO, kCancelledLine);
  ::_exit(kExitCancelled);
}

}  // namespace

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  // One handler at a time: a second signal waits for the first's to end.
  sigemptyset(&action.sa_mask);
  for (const SignalTexts& t : kSignalTexts) sigaddset(&action.sa_mask, t.number);
  for (const SignalTexts& t : kSignalTexts) sigaction(t.number, &action, nullptr);
}

}  // namespace ovix::cli
