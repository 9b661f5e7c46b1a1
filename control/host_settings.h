// What a host may set beyond Para: opt-ins that the specified surface does
// not have, each off by default and each taken at the next Upload click.
// Every host names them alike (`host`/`native-host` settings, the Qt
// widget's properties, `ovixupload upload`'s flags), and reads them back in
// the same form.
//
//   HostSettings s;
//   SetHostSetting(s, "Tls", std::string("required"));
//   SetHostSetting(s, "Pin", std::string("AB:CD:..."));   // or Error(5)
//   control.SetHostSettings(s);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ovix {

// FTPS: off; explicit (AUTH TLS, data connections protected too; a server
// that cannot is not used); implicit (TLS from the first byte, port 990).
enum class TlsMode { kOff, kRequired, kImplicit };

struct HostSettings {
  bool large_files = false;  // files of 2^31 bytes and more, with UploadSuccessLarge
  TlsMode tls = TlsMode::kOff;
  std::string ca_file;  // trusted certificates (PEM); empty: the system's store
  std::string pin;      // the server certificate's SHA-256, 64 lower-case digits; empty: none
  bool passive = false;       // the server opens no data connection to us
  bool error_detail = false;  // failures carry the detail (containers that report it)
  bool extra_events = false;  // progress, file chosen, cancelled (containers that send them)
  // After the confirmed size, the server's MD5 of the file (HASH or XMD5,
  // where offered) must agree with CrcString.
  bool verify_on_server = false;
  bool temp_name = false;     // sent under a hidden name of our own, renamed once whole
  // A transfer that a broken connection ends is continued from where the
  // server's copy ends, on a new login, up to this many times; 0: never.
  int retries = 0;
};

// A setting's value as hosts give it.
using SettingValue = std::variant<bool, std::string, std::int64_t>;

// The most that Retries takes.
inline constexpr int kMaxRetries = 100;

// The settings' names, as hosts write them; case does not matter.
inline constexpr std::string_view kHostSettingNames[] = {
    "LargeFiles", "Tls", "CaFile", "Pin", "Passive", "ErrorDetail", "ExtraEvents",
    "VerifyOnServer", "TempName", "Retries"};

// The name as listed above, or nullopt for a name that is no setting.
[[nodiscard]] std::optional<std::string_view> HostSettingName(std::string_view name);

// Sets one by name. Throws ovix::Error: 13 for a value of the wrong kind
// or a Tls text of no known mode, 5 for a Pin of no known form, 9 for a
// name that is no setting. Retries takes a whole number from 0 to
// kMaxRetries (5 for another). Tls takes "off", "required", "implicit" or a boolean (true is
// required); Pin takes "" (none) or 64 hexadecimal digits, single colons
// allowed between pairs.
void SetHostSetting(HostSettings& settings, std::string_view name, const SettingValue& value);
// Reads one back: Tls as its text, Pin as the 64 digits, the others as set.
[[nodiscard]] SettingValue GetHostSetting(const HostSettings& settings, std::string_view name);

[[nodiscard]] std::string_view TlsModeText(TlsMode mode);
[[nodiscard]] std::optional<TlsMode> TlsModeFromText(std::string_view text);
// A pin in the one form above, as the 64 digits, lower-case; nullopt otherwise.
[[nodiscard]] std::optional<std::string> PinFromText(std::string_view text);

}  // namespace ovix
