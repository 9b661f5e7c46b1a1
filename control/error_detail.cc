#include "control/error_detail.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/files.h"

namespace ovix {

std::string_view StepName(ErrorStep step) {
  switch (step) {
    case ErrorStep::kNone: return "";
    case ErrorStep::kConfiguration: return "configuration";
    case ErrorStep::kSelection: return "selection";
    case ErrorStep::kLocalFile: return "local-file";
    case ErrorStep::kDigest: return "digest";
    case ErrorStep::kResolve: return "resolve";
    case ErrorStep::kConnect: return "connect";
    case ErrorStep::kTls: return "tls";
    case ErrorStep::kLogin: return "login";
    case ErrorStep::kDirectory: return "directory";
    case ErrorStep::kExistence: return "existence";
    case ErrorStep::kDataConnection: return "data-connection";
    case ErrorStep::kTransfer: return "transfer";
    case ErrorStep::kConfirmation: return "confirmation";
    case ErrorStep::kRemoteTime: return "remote-time";
    case ErrorStep::kReading: return "reading";
  }
  return "";
}

namespace {

constexpr std::u16string_view kActiveModeHint =
    u"The server could not open the data connection back to this machine (active mode): "
    u"a firewall or NAT between them blocks it. Try passive mode (--passive, or the Passive "
    u"setting or property).";
constexpr std::u16string_view kPassiveModeHint =
    u"The server's passive data port could not be reached (passive mode): a firewall between "
    u"this machine and the server blocks it. The server's administrator must open its passive "
    u"port range, or try active mode (without --passive, or the Passive setting or property off).";

}  // namespace

ErrorDetail StepOnly(ErrorStep step) {
  ErrorDetail detail;
  detail.step = step;
  return detail;
}

ErrorDetail FtpFailureDetail(ErrorStep step, const inet::FailureDetail& failure,
                             const CodePage& page) {
  ErrorDetail detail;
  detail.step = step;
  detail.code = failure.code;
  detail.code_text = FromUtf8(inet::CodeText(detail.code));
  // The command of the failure itself, not one sent after it (a QUIT).
  detail.command = page.FromAnsi(failure.command);
  detail.reply_code = failure.reply_code;
  // The reply's line ends are the protocol's, not the text's.
  std::string_view reply = failure.reply_text;
  while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.remove_suffix(1);
  detail.reply_text = page.FromAnsi(reply);
  detail.system_error = failure.system_error;
  detail.system_error_text = FromUtf8(SystemErrorText(failure.system_error));
  if (step == ErrorStep::kDataConnection) {
    switch (failure.data_fault) {
      case inet::DataFault::kPortUnreachable: detail.hint = std::u16string(kPassiveModeHint); break;
      case inet::DataFault::kNotConnectedBack: detail.hint = std::u16string(kActiveModeHint); break;
      case inet::DataFault::kNone: break;
    }
  }
  return detail;
}

// A local file's failure: the file services' ovix::Error carries 53 for
// "no file to read there" and the errno otherwise. 53 stands for a
// directory, a FIFO or a hidden file as well as for nothing: the detail
// names which.
ErrorDetail LocalFileDetail(ErrorStep step, const Error& error, std::u16string_view path) {
  ErrorDetail detail;
  detail.step = step;
  detail.code_text = FromUtf8(error.what());
  detail.system_error = error.system_error();
  if (error.kind() == ErrorKind::kControl && error.number() == kFileNotFound) {
    switch (KindOfPath(path)) {
      case PathKind::kNothing:
        detail.system_error = ENOENT;
        break;
      case PathKind::kDirectory:
        detail.system_error = EISDIR;
        break;
      case PathKind::kOther:
        detail.system_error = 0;
        detail.code_text = u"not a regular file (a FIFO, a device or a socket): ";
        detail.code_text += path;
        break;
      case PathKind::kRegularFile:
        detail.system_error = 0;
        detail.code_text = u"a hidden file (its name begins with \".\"): ";
        detail.code_text += path;
        break;
    }
  }
  detail.system_error_text = FromUtf8(SystemErrorText(detail.system_error));
  return detail;
}

std::string SystemErrorText(int number) {
  if (number == 0) return {};
  return std::generic_category().message(number);
}

ErrorStep ConnectStep(const inet::FailureDetail& failure) {
  switch (failure.phase) {
    case inet::Phase::kResolve: return ErrorStep::kResolve;
    case inet::Phase::kConnect: return ErrorStep::kConnect;
    case inet::Phase::kTls: return ErrorStep::kTls;
    case inet::Phase::kLogin: return ErrorStep::kLogin;
    default: break;
  }
  if (failure.code == inet::kNameNotResolved) return ErrorStep::kResolve;
  if (failure.code == inet::kLoginRefused || failure.reply_code == 530) return ErrorStep::kLogin;
  return ErrorStep::kConnect;
}

ErrorStep TransferStep(const inet::FailureDetail& failure) {
  switch (failure.phase) {
    case inet::Phase::kDataConnection: return ErrorStep::kDataConnection;
    case inet::Phase::kConfirmation: return ErrorStep::kConfirmation;
    default: return ErrorStep::kTransfer;
  }
}

ErrorStep ExistenceStep(const inet::FailureDetail& failure) {
  switch (failure.phase) {
    case inet::Phase::kDataConnection: return ErrorStep::kDataConnection;
    case inet::Phase::kTls: return ErrorStep::kTls;
    default: return ErrorStep::kExistence;
  }
}

}  // namespace ovix
