#include "host/cli/native_host.h"

#include <unistd.h>

#include <chrono>
#include <optional>

#include "host/cli/commands.h"
#include "host/cli/native_framing.h"
#include "platform/error.h"

#ifdef OVIX_HAVE_FILE_CHOOSER
#include "face/qt/file_chooser.h"
#endif

namespace ovix::cli {
namespace {

// A browser writes a whole message at once; bytes that stop coming in the
// middle of one mean the writer is stuck or gone.
constexpr std::chrono::seconds kPartialTimeout{5};

}  // namespace

void UserFileDialog::ShowOpen() {
#ifdef OVIX_HAVE_FILE_CHOOSER
  if (std::optional<std::u16string> chosen = ChooseFileToOpen(title_, filter_, file_name_)) file_name_ = *chosen;
#else
  throw Error(kInvalidCall, "this build has no file dialog");
#endif
}

int NativeHost() {
  const std::unique_ptr<OpenFileDialog> dialog = NativeHostDialog();
  SessionOptions options;
  options.protocol.dialog = dialog.get();
  options.protocol.max_message = kMaxNativeOutput;
  options.protocol.from_page = true;
  // The browser closes the port when the page goes away: nobody is left to
  // see the upload end.
  options.cancel_when_input_ends = true;
  options.partial_timeout = kPartialTimeout;
  options.write_timeout = std::chrono::seconds(10);
  NativeFraming frames;
  HostSession session(STDIN_FILENO, STDOUT_FILENO, frames, options);
  return session.Run();
}

}  // namespace ovix::cli
