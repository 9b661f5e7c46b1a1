// ovixupload upload: one upload with the control on a headless face, for
// people and scripts.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <system_error>

#include "control/error_detail.h"
#include "control/host_settings.h"
#include "control/uc_ftpupload.h"
#include "ftp/cftp.h"
#include "host/cli/commands.h"
#include "host/cli/hooked_face.h"
#include "host/cli/interrupt.h"
#include "host/cli/status_display.h"
#include "host/cli/terminal_text.h"
#include "host/common/events.h"
#include "host/common/arguments.h"
#include "host/common/para_file.h"
#include "host/common/media_filter.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/codepage.h"
#include "settings/common.h"
#include "face/headless/headless_face.h"

namespace ovix::cli {
namespace {

// Takes the large-file event as well: the command uploads files of any size;
// and the detail of every failure, which goes with its UCError line.
class EventPrinter : public UC_FtpUploadExtendedEvents {
 public:
  EventPrinter(StatusDisplay& display, const UC_FtpUpload& control)
      : display_(display), control_(control) {}

  void Cancelled() { Print(std::string(kCancelledLine, sizeof kCancelledLine - 2)); }

  void UploadSuccessLarge(std::int16_t MediafileId, const std::u16string& FileName,
                          const std::u16string& ModifyTime, std::int64_t FileSize,
                          const std::u16string& CrcString, const std::u16string& Duration) override {
    succeeded = true;
    Print(UploadSuccessJson({MediafileId, FileName, ModifyTime, FileSize, CrcString, Duration,
                             control_.ServerVerified()}));
  }

  void UploadSuccess(std::int16_t MediafileId, const std::u16string& FileName,
                     const std::u16string& ModifyTime, std::int32_t FileSize,
                     const std::u16string& CrcString, const std::u16string& Duration) override {
    succeeded = true;
    Print(UploadSuccessJson({MediafileId, FileName, ModifyTime, FileSize, CrcString, Duration,
                             control_.ServerVerified()}));
  }
  void UCError(const std::u16string& Msg) override {
    failed = true;
    message = Msg;
    detail.reset();
    Print(UCErrorJson(Msg));
  }
  void UCErrorDetail(const std::u16string& Msg, const ErrorDetail& Detail) override {
    failed = true;
    message = Msg;
    detail = Detail;
    Print(UCErrorJson(Msg, Detail));
  }
  void UploadProgress(std::int16_t Percent, std::int64_t BytesSent, std::int64_t) override {
    sent = BytesSent;
    percent = Percent;
    display_.Progress(sent, percent);
  }

  bool succeeded = false;
  bool failed = false;
  // The last progress event's count, redrawn at the yields between them.
  std::int64_t sent = 0;
  float percent = 0;
  // The last failure, for the English line on standard error.
  std::u16string message;
  std::optional<ErrorDetail> detail;

 private:
  void Print(const std::string& line) {
    display_.Clear();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  StatusDisplay& display_;
  const UC_FtpUpload& control_;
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
  g_stderr_terminal = ::isatty(STDERR_FILENO) == 1 ? 1 : 0;
  CatchInterrupt();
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
  try {
    HostSettings& host = environment.host;
    host.large_files = true;
    if (options.tls) SetHostSetting(host, "Tls", std::string("required"));
    if (options.implicit_tls) SetHostSetting(host, "Tls", std::string("implicit"));
    if (options.ca_file) SetHostSetting(host, "CaFile", *options.ca_file);
    if (options.pin) SetHostSetting(host, "Pin", *options.pin);
    if (options.passive) SetHostSetting(host, "Passive", true);
    if (options.verify) SetHostSetting(host, "VerifyOnServer", true);
    if (options.temp_name) SetHostSetting(host, "TempName", true);
    if (options.retries != 0)
      SetHostSetting(host, "Retries", static_cast<std::int64_t>(options.retries));
  } catch (const Error& e) {
    std::fprintf(stderr, "ovixupload: %s\n", e.what());
    return kExitUsage;
  }
  StatusDisplay display(options.quiet ? nullptr : stderr, g_stderr_terminal != 0, LengthOrZero(path));
  // From the STOR on, the server may hold a file of ours: a signal is then a
  // Cancel, which removes it, and no longer an exit that would leave it to
  // make every retry find the name taken. The first yield acts on it.
  environment.ftp_options.transcript = [&display, verbose = options.verbose](std::string_view line) {
    if (line.starts_with("> STOR ")) g_transferring = 1;
    if (!verbose) return;
    // The control masks the password in these lines.
    // The server's bytes reach the terminal only as text: its control
    // sequences could retitle or clear it, or hide what it said.
    display.Clear();
    const std::string shown = EscapeForTerminal(line);
    std::fprintf(stderr, "%s\n", shown.c_str());
    std::fflush(stderr);
  };
  UC_FtpUpload control(face, environment);
  EventPrinter events(display, control);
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
  face.OnStatus([&](const std::u16string& text) { display.Status(text); });
  // Also inside a write that the server holds up: the line tells a stall.
  face.OnYield([&] {
    g_transferring = 1;
    if (g_interrupted && !cancel_clicked) {
      cancel_clicked = true;
      headless.Cancel().Click();
    }
    display.Progress(events.sent, events.percent);
  });

  headless.SelectFile().Choose(path);
  headless.Browse().Click();
  // Browse keeps a path that it refused as missing; only a path that it
  // accepted without a word goes on to the Upload click.
  if (!events.failed && !face.Text1().Text().empty() && !g_interrupted)
    headless.Upload().Click();
  display.Finish();

  // A UCError after UploadSuccess (the file grew while it was sent: the
  // server's copy is not what the success described) is the last word.
  if (events.failed) {
    const Failure failure =
        ExplainFailure(events.message, events.detail, para, options.tls || options.implicit_tls);
    std::fprintf(stderr, "ovixupload: %s\n", failure.text.c_str());
    return failure.exit;
  }
  if (events.succeeded) return kExitOk;
  if (cancel_clicked || g_interrupted) {
    events.Cancelled();
    return kExitCancelled;
  }
  // The control reports every failure that it detects; an upload that ends
  // without any event is not one that the caller may take as done.
  PrintError(kInvalidCall, "the upload ended without a result");
  return kExitFailure;
}

}  // namespace ovix::cli
