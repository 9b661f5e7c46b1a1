// The subcommands of ovixupload. Each returns the process exit status:
// 0 done, 1 a failure (printed as "error N: message"), 2 a usage error,
// 3 an upload cancelled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovix::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 3;

int ParaEncode(const std::string& text);
// As ParaEncode, once the text splits into the settings that the control
// takes; otherwise the wrong field is named.
int ParaEncodeChecked(const std::string& text);
int ParaDecode(const std::string& text, bool units);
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
  bool verbose = false;
};
int Upload(const UploadOptions& options);

int Host();
// The browser's native messaging host; arguments that browsers pass are ignored.
int NativeHost();

// "error N: message" on standard error.
void PrintError(int number, const std::string& message);

}  // namespace ovix::cli
