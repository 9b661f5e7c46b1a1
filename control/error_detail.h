// What failed behind a UCError, for hosts that want more than the message:
// the step of the upload, the server's last reply, the system error and the
// transport's code with its text, and a hint where one helps. Never a
// password.
//
//   ErrorDetail d = ...;  // from UC_FtpUploadExtendedEvents::UCErrorDetail
//   log(StepName(d.step), d.reply_code, d.reply_text);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/types.h"

namespace ovix {

class CodePage;
class Error;

enum class ErrorStep {
  kNone,
  kConfiguration,   // no Para
  kSelection,       // no file chosen, the dialog failed, a type the filter refuses
  kLocalFile,       // the local file's name and length
  kDigest,          // reading the local file for its digest
  kResolve,         // the server's name
  kConnect,         // the control connection
  kTls,             // AUTH TLS, the handshake, the certificate
  kLogin,           // USER, PASS
  kDirectory,       // CWD, MKD of the remote directory
  kExistence,       // the test for a remote file of the same name
  kDataConnection,  // PORT/EPRT, EPSV/PASV, the data connection's opening
  kTransfer,        // STOR and the file's bytes
  kConfirmation,    // the server's word that it stored the file
  kRemoteTime,      // the completion: reconnect, the remote file's time
  kReading,         // reading the local file while it is sent
};

// The step's name as hosts see it: "login", "data-connection", ...
[[nodiscard]] std::string_view StepName(ErrorStep step);

// The transport's codes that a host tells apart in ErrorDetail::code; the
// numbers are the transport's.
namespace error_code {
inline constexpr std::uint32_t kTimeout = inet::kTimeout;
inline constexpr std::uint32_t kLocalFileChanged = inet::kLocalFileChanged;
inline constexpr std::uint32_t kDigestMismatch = inet::kDigestMismatch;
}  // namespace error_code

struct ErrorDetail {
  ErrorStep step = ErrorStep::kNone;
  // The transport's code (the number on the status line), 0 when none, and
  // its English text.
  std::uint32_t code = 0;
  std::u16string code_text;
  // The last command sent ("PASS ****" masked) and the server's last reply;
  // empty / 0 when none is known.
  std::u16string command;
  int reply_code = 0;
  std::u16string reply_text;
  // The errno behind the failure, 0 when none, and its text.
  int system_error = 0;
  std::u16string system_error_text;
  // What to try, in English; empty when nothing specific.
  std::u16string hint;
};

[[nodiscard]] std::string SystemErrorText(int number);

// A detail that says only where the upload stopped.
[[nodiscard]] ErrorDetail StepOnly(ErrorStep step);

// What a failure of the FTP transport says, for this step of the upload: its
// code and text, the command, the reply (texts in the page's code set), the
// errno, and the hint that fits a data connection that did not open.
[[nodiscard]] ErrorDetail FtpFailureDetail(ErrorStep step, const inet::FailureDetail& failure,
                                           const CodePage& page);

// A local file that could not be taken or read: the error's errno, or, for
// the file services' 53 ("no file to read there"), what the path holds
// instead.
[[nodiscard]] ErrorDetail LocalFileDetail(ErrorStep step, const Error& error,
                                          std::u16string_view path);

// The step of a failed connect by the transport's phase, or by its code when
// the transport did not say.
[[nodiscard]] ErrorStep ConnectStep(const inet::FailureDetail& failure);
// The step of a failed transfer: data connection, transfer or confirmation.
[[nodiscard]] ErrorStep TransferStep(const inet::FailureDetail& failure);
// The step of a failed existence test: its data connection, its TLS, or the
// search itself.
[[nodiscard]] ErrorStep ExistenceStep(const inet::FailureDetail& failure);

}  // namespace ovix
