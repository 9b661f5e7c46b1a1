// The subcommands of ovixupload. Each returns the process exit status:
// 0 done, 1 a failure (printed as "error N: message"), 2 a usage error,
// 3 an upload cancelled; an upload's failures of the classes below have
// their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "control/error_detail.h"

namespace ovix::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 3;
// The upload's failures that a script can act on differently.
inline constexpr int kExitConnection = 4;  // the server's name or port
inline constexpr int kExitLogin = 5;       // user name or password refused
inline constexpr int kExitTls = 6;         // TLS failed, or the server requires it
inline constexpr int kExitExists = 7;      // the name is already on the server
inline constexpr int kExitTransfer = 8;    // the data connection or the transfer

int ParaEncode(const std::string& text);
// As ParaEncode, once the text splits into the settings that the control
// takes; otherwise the wrong field is named.
int ParaEncodeChecked(const std::string& text);
int ParaDecode(const std::string& text, bool units);
// What is wrong with a settings text, naming the field; empty: nothing.
// `number` gets the error number of the problem.
std::string SettingsProblem(std::u16string_view text, int& number);
int Md5(const std::string& file);

struct UploadOptions {
  std::optional<std::string> para;       // the text, in the locale's bytes
  std::optional<std::string> para_file;  // "-": standard input
  std::optional<std::string> filter;
  std::optional<std::int16_t> mediafile_id;
  std::string file;
  // The FTP connection: FTPS required, its trust, passive data connections,
  // the conversation on standard error.
  bool tls = false;
  bool implicit_tls = false;  // TLS from the first byte
  std::optional<std::string> ca_file;
  std::optional<std::string> pin;  // validated: 64 hex digits, colons allowed
  bool passive = false;
  bool verify = false;  // the server's MD5 of the copy must agree (VerifyOnServer)
  bool temp_name = false;  // a hidden name of our own until the file is whole
  int retries = 0;  // resumes of a transfer that a broken connection ends (Retries)
  bool verbose = false;
  bool quiet = false;  // no status or progress on standard error
};
int Upload(const UploadOptions& options);

// The exit status of a failed upload and the one English line that says
// what failed and what to do; `tls`: FTPS was asked for.
struct Failure {
  int exit = kExitFailure;
  std::string text;
};
Failure ExplainFailure(const std::u16string& message, const std::optional<ErrorDetail>& detail,
                       const std::u16string& para, bool tls);

int Host();
// The browser's native messaging host; arguments that browsers pass are ignored.
int NativeHost();

// "error N: message" on standard error.
void PrintError(int number, const std::string& message);

}  // namespace ovix::cli
