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


// The line on standard output that tells a script why the exit status is 3.
constexpr char kCancelledLine[] = "{\"event\":\"Cancelled\"}\n";

// The signal that asked for a cancel, 0 while none did.
volatile sig_atomic_t g_interrupted = 0;
// Set at the transfer's first yield: from then on a Ctrl-C, SIGTERM or
// SIGHUP is a click on Cancel, which the control acts on at its next yield
// (after a chunk, or inside a write that the server holds up).
volatile sig_atomic_t g_transferring = 0;
volatile sig_atomic_t g_stderr_terminal = 0;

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

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  // One handler at a time: a second signal waits for the first's to end.
  sigemptyset(&action.sa_mask);
  for (const SignalTexts& t : kSignalTexts) sigaddset(&action.sa_mask, t.number);
  for (const SignalTexts& t : kSignalTexts) sigaction(t.number, &action, nullptr);
}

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

// The status that the control shows for a name already on the server.
constexpr std::u16string_view kRemoteExists = u"服务器上已经存在同名的文件";

bool Mentions(std::u16string_view text, std::initializer_list<std::u16string_view> words) {
  std::u16string lower(text);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  for (std::u16string_view word : words)
    if (lower.find(word) != std::u16string::npos) return true;
  return false;
}

// "host:port" as the Para names the server, for the user to check; the
// password stays where it is.
std::string ServerOf(const std::u16string& para, bool with_port = true) {
  ConnectionSettings settings;
  AssignPara(settings, para);
  if (settings.mPara.empty()) return "the server";
  std::string text = "'" + EscapeForTerminal(ToUtf8(settings.mHost));
  const int port = settings.mPort < 0 ? settings.mPort + 65536 : settings.mPort;
  if (port != 0 && with_port) text += ":" + std::to_string(port);
  return text + "'";
}

std::string ReplyOf(const ErrorDetail& d) {
  return d.reply_code != 0 ? " (reply " + std::to_string(d.reply_code) + ")" : "";
}

std::string CodeOf(const ErrorDetail& d) {
  std::u16string why = !d.system_error_text.empty() ? d.system_error_text : d.code_text;
  while (!why.empty() && (why.back() == u' ' || why.back() == u':')) why.pop_back();
  return why.empty() ? "" : " (" + EscapeForTerminal(ToUtf8(why)) + ")";
}

std::string ParaProblemOf(const std::u16string& para) {
  std::u16string plain;
  try {
    plain = DecodePara(para);
  } catch (const Error& e) {
    return "the Para does not decode (error " + std::to_string(e.number()) + ": " + e.what() +
           "): make it with 'ovixupload para encode --check TEXT'";
  }
  int number = 0;
  const std::string problem = SettingsProblem(plain, number);
  return "the Para's settings are wrong: " +
         (problem.empty() ? std::string("the control does not take them") : problem) +
         "; check them with 'ovixupload para encode --check TEXT'";
}

}  // namespace

Failure ExplainFailure(const std::u16string& message, const std::optional<ErrorDetail>& detail,
                       const std::u16string& para, bool tls) {
  if (!detail) return {kExitFailure, "the upload failed: run again with --verbose to see why"};
  const ErrorDetail& d = *detail;
  const std::string server = ServerOf(para);
  switch (d.step) {
    case ErrorStep::kConfiguration:
      return {kExitFailure, ParaProblemOf(para)};
    case ErrorStep::kSelection:
    case ErrorStep::kLocalFile:
    case ErrorStep::kDigest:
      return {kExitFailure, "the local file cannot be uploaded" + CodeOf(d) +
                                ": check its name and type (--filter) and that it can be read"};
    case ErrorStep::kResolve:
      return {kExitConnection, "the server's name " + ServerOf(para, false) +
                                   " does not resolve: check the host field of the Para "
                                   "('ovixupload para decode' shows it)"};
    case ErrorStep::kConnect:
      if (d.system_error == ECONNREFUSED)
        return {kExitConnection, "nothing takes connections at " + server +
                                     " (connection refused): check the port field of the Para and "
                                     "that the FTP server runs"};
      if (d.code == error_code::kTimeout || d.system_error == ETIMEDOUT)
        return {kExitConnection, server + " did not answer in time: check the host and port of "
                                          "the Para, and any firewall between"};
      return {kExitConnection, "cannot connect to " + server + CodeOf(d) + ReplyOf(d) +
                                   ": check the host and port of the Para"};
    case ErrorStep::kTls:
      return {kExitTls, "TLS with " + server + " failed" + CodeOf(d) + ReplyOf(d) +
                            ": check the server's certificate, or trust it with --ca-file or --pin"};
    case ErrorStep::kLogin:
      // Servers that refuse a login in clear say so in words, not in a code.
      if (!tls && (d.reply_code == 534 ||
                   Mentions(d.reply_text, {u"tls", u"ssl", u"encrypt", u"cleartext", u"secure"})))
        return {kExitTls, "the server requires TLS" + ReplyOf(d) + ": add --tls (or --implicit-tls)"};
      return {kExitLogin, "the server refused the login" + ReplyOf(d) +
                              ": check the user name and password in the Para"};
    case ErrorStep::kDirectory:
      return {kExitFailure, "the server's directory cannot be used" + ReplyOf(d) +
                                ": check the directory field of the Para and the account's rights"};
    case ErrorStep::kExistence:
      if (message == kRemoteExists)
        return {kExitExists, "a file of that name is already on the server: rename the local "
                             "file, or remove the server's copy"};
      break;
    default:
      break;
  }
  if (d.code == error_code::kDigestMismatch)
    return {kExitTransfer, "the server's MD5 of the uploaded file is not the local file's: its "
                           "copy is damaged and was removed; upload it again"};
  if (d.code == error_code::kLocalFileChanged)
    return {kExitTransfer, "the local file changed while it was sent: upload it again once it is "
                           "complete"};
  if (d.step == ErrorStep::kTransfer && d.reply_code >= 500 && d.hint.empty())
    return {kExitTransfer, "the server refused to store the file" + ReplyOf(d) +
                               ": check that the account may write to the directory"};
  std::string text = "the transfer failed" + CodeOf(d) + ReplyOf(d) + ": ";
  text += !d.hint.empty() ? EscapeForTerminal(ToUtf8(d.hint))
                          : std::string("try again; run with --verbose to see the conversation");
  return {kExitTransfer, text};
}

namespace {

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
  } catch (const Error& e) {
    std::fprintf(stderr, "ovixupload: %s\n", e.what());
    return kExitUsage;
  }
  StatusDisplay display(options.quiet ? nullptr : stderr, g_stderr_terminal != 0, LengthOrZero(path));
  if (options.verbose) {
    // The control masks the password in these lines.
    // The server's bytes reach the terminal only as text: its control
    // sequences could retitle or clear it, or hide what it said.
    environment.ftp_options.transcript = [&display](std::string_view line) {
      display.Clear();
      const std::string shown = EscapeForTerminal(line);
      std::fprintf(stderr, "%s\n", shown.c_str());
      std::fflush(stderr);
    };
  }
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
