// ovixupload upload: one upload with the control on a headless face, for
// people and scripts.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "control/uc_ftpupload.h"
#include "host/cli/commands.h"
#include "host/cli/hooked_face.h"
#include "host/cli/status_display.h"
#include "host/common/events.h"
#include "host/common/input.h"
#include "host/common/media_filter.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/headless/headless_face.h"

namespace ovix::cli {
namespace {

// The transfer yields after each full chunk of this many bytes, so the
// yields count the bytes sent.
constexpr std::int64_t kChunkBytes = 1000;

volatile sig_atomic_t g_interrupted = 0;

// The first Ctrl-C asks for a cancel; SA_RESETHAND lets the second one end
// the program the default way.
extern "C" void OnInterrupt(int) { g_interrupted = 1; }

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// Takes the large-file event as well: the command uploads files of any size.
class EventPrinter : public UC_FtpUploadEvents, public UC_FtpUploadLargeEvents {
 public:
  explicit EventPrinter(StatusDisplay& display) : display_(display) {}

  void UploadSuccessLarge(std::int16_t MediafileId, const std::u16string& FileName,
                          const std::u16string& ModifyTime, std::int64_t FileSize,
                          const std::u16string& CrcString, const std::u16string& Duration) override {
    succeeded = true;
    Print(UploadSuccessJson({MediafileId, FileName, ModifyTime, FileSize, CrcString, Duration}));
  }

  void UploadSuccess(std::int16_t MediafileId, const std::u16string& FileName,
                     const std::u16string& ModifyTime, std::int32_t FileSize,
                     const std::u16string& CrcString, const std::u16string& Duration) override {
    succeeded = true;
    Print(UploadSuccessJson({MediafileId, FileName, ModifyTime, FileSize, CrcString, Duration}));
  }
  void UCError(const std::u16string& Msg) override {
    failed = true;
    Print(UCErrorJson(Msg));
  }

  bool succeeded = false;
  bool failed = false;

 private:
  void Print(const std::string& line) {
    display_.Clear();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  StatusDisplay& display_;
};

std::int64_t LengthOrZero(const std::u16string& path) {
  try {
    return FileLength(path);
  } catch (const Error&) {
    return 0;  // the control reports it
  }
}

}  // namespace

int Upload(const UploadOptions& options) {
  std::u16string para;
  try {
    para = options.para ? TextFromArgument(*options.para) : ReadParaFile(*options.para_file);
  } catch (const Error& e) {
    PrintError(e.number(), e.what());
    return kExitFailure;
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(options.file, ec);
  if (ec) {
    PrintError(kInvalidCall, "cannot make the path absolute: " + ec.message());
    return kExitFailure;
  }
  const auto converted = PathFromArgument(absolute.string());
  if (!converted) {
    std::fprintf(stderr, "%s\n", UnreadablePathMessage(absolute.string()).c_str());
    return kExitUsage;
  }
  const std::u16string& path = *converted;

  HeadlessFace headless;
  HookedFace face(headless);
  ControlEnvironment environment;
  environment.large_files = true;
  UC_FtpUpload control(face, environment);
  StatusDisplay display(stderr, ::isatty(STDERR_FILENO) == 1, LengthOrZero(path));
  EventPrinter events(display);
  control.Advise(&events);

  try {
    control.SetFilter(options.filter ? TextFromArgument(*options.filter)
                                     : std::u16string(kDefaultMediaFilter));
  } catch (const Error& e) {
    PrintError(e.number(), std::string("the dialog refuses the filter: ") + e.what());
    return kExitFailure;
  }
  if (options.mediafile_id) control.SetMediafileId(*options.mediafile_id);
  control.SetPara(para);

  bool cancel_clicked = false;
  unsigned long long transfer_start = 0;  // the yield count when the Upload click began
  face.OnStatus([&](const std::u16string& text) { display.Status(text); });
  face.OnYield([&] {
    if (g_interrupted && !cancel_clicked) {
      cancel_clicked = true;
      headless.CancelButton().Click();
    }
    display.Progress((face.Yields() - transfer_start) * kChunkBytes,
                     face.ProgressBar1().Value());
  });
  CatchInterrupt();

  headless.Dialog().Choose(path);
  headless.BrowseButton().Click();
  // Browse keeps a path that it refused as missing; only a path that it
  // accepted without a word goes on to the Upload click.
  if (!events.failed && !face.Text1().Text().empty() && !g_interrupted) {
    transfer_start = face.Yields();
    headless.UploadButton().Click();
  }
  if (events.succeeded) display.Progress(LengthOrZero(path), face.ProgressBar1().Value());
  display.Finish();

  // A UCError after UploadSuccess (the file grew while it was sent: the
  // server's copy is not what the success described) is the last word.
  if (events.failed) return kExitFailure;
  if (events.succeeded) return kExitOk;
  if (cancel_clicked || g_interrupted) return kExitCancelled;
  // The control reports every failure that it detects; an upload that ends
  // without any event is not one that the caller may take as done.
  PrintError(kInvalidCall, "the upload ended without a result");
  return kExitFailure;
}

}  // namespace ovix::cli
