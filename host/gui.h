// The window container: the control in a window of its own, for `ovixupload gui`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovix {

struct ContainerOptions {
  std::u16string para;                       // the encoded Para text
  std::optional<std::u16string> filter;      // default: the common media types
  std::optional<std::int16_t> mediafile_id;
  // The FTP connection, as for `ovixupload upload`.
  bool tls = false;                    // FTPS required (explicit, AUTH TLS)
  std::optional<std::string> ca_file;  // a path, in the file system's bytes
  std::optional<std::string> pin;      // SHA-256, 64 hex digits (colons allowed)
  bool passive = false;
};

// Runs the window until the user closes it; events go to standard output as
// JSON lines. Returns the process exit status.
int RunGui(const ContainerOptions& options, int argc, char** argv);

}  // namespace ovix
