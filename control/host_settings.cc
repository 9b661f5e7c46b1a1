#include "control/host_settings.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/error.h"
#include "transport/types.h"

namespace ovix {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view KnownName(std::string_view name) {
  if (auto known = HostSettingName(name)) return *known;
  throw Error(kSubscriptOutOfRange, "no host setting is named " + std::string(name));
}

bool BoolOf(std::string_view name, const SettingValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  // As Automation hosts write a boolean.
  if (const std::int64_t* n = std::get_if<std::int64_t>(&value)) return *n != 0;
  throw Error(kTypeMismatch, std::string(name) + " takes true or false");
}

const std::string& TextOf(std::string_view name, const SettingValue& value) {
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  throw Error(kTypeMismatch, std::string(name) + " takes a text");
}

}  // namespace

std::optional<std::string_view> HostSettingName(std::string_view name) {
  for (std::string_view known : kHostSettingNames)
    if (SameName(name, known)) return known;
  return std::nullopt;
}

std::string_view TlsModeText(TlsMode mode) {
  switch (mode) {
    case TlsMode::kOff: return "off";
    case TlsMode::kRequired: return "required";
    case TlsMode::kImplicit: return "implicit";
  }
  return "off";
}

std::optional<TlsMode> TlsModeFromText(std::string_view text) {
  for (TlsMode mode : {TlsMode::kOff, TlsMode::kRequired, TlsMode::kImplicit})
    if (SameName(text, TlsModeText(mode))) return mode;
  return std::nullopt;
}

std::optional<std::string> PinFromText(std::string_view text) {
  const auto pin = inet::ParsePin(std::string(text));
  if (!pin) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  digits.reserve(64);
  for (unsigned char byte : *pin) {
    digits += kDigits[byte >> 4];
    digits += kDigits[byte & 0xF];
  }
  return digits;
}

void SetHostSetting(HostSettings& s, std::string_view name, const SettingValue& value) {
  const std::string_view known = KnownName(name);
  if (known == "LargeFiles") {
    s.large_files = BoolOf(known, value);
  } else if (known == "Tls") {
    if (const bool* on = std::get_if<bool>(&value)) {
      s.tls = *on ? TlsMode::kRequired : TlsMode::kOff;
    } else if (auto mode = TlsModeFromText(TextOf(known, value))) {
      s.tls = *mode;
    } else {
      throw Error(kTypeMismatch, "Tls is \"off\", \"required\", \"implicit\" or a boolean");
    }
  } else if (known == "CaFile") {
    s.ca_file = TextOf(known, value);
  } else if (known == "Pin") {
    const std::string& text = TextOf(known, value);
    if (text.empty()) {
      s.pin.clear();
    } else if (auto pin = PinFromText(text)) {
      s.pin = *pin;
    } else {
      throw Error(kInvalidCall, "a Pin is 64 hexadecimal digits (single colons between pairs "
                                "allowed), or \"\" for none");
    }
  } else if (known == "Passive") {
    s.passive = BoolOf(known, value);
  } else if (known == "ErrorDetail") {
    s.error_detail = BoolOf(known, value);
  } else if (known == "ExtraEvents") {
    s.extra_events = BoolOf(known, value);
  } else if (known == "VerifyOnServer") {
    s.verify_on_server = BoolOf(known, value);
  } else if (known == "TempName") {
    s.temp_name = BoolOf(known, value);
  } else if (known == "Retries") {
    const std::int64_t* n = std::get_if<std::int64_t>(&value);
    if (n == nullptr) throw Error(kTypeMismatch, "Retries takes a whole number");
    if (*n < 0 || *n > kMaxRetries)
      throw Error(kInvalidCall, "Retries is from 0 to " + std::to_string(kMaxRetries));
    s.retries = static_cast<int>(*n);
  }
}

SettingValue GetHostSetting(const HostSettings& s, std::string_view name) {
  const std::string_view known = KnownName(name);
  if (known == "LargeFiles") return s.large_files;
  if (known == "Tls") return std::string(TlsModeText(s.tls));
  if (known == "CaFile") return s.ca_file;
  if (known == "Pin") return s.pin;
  if (known == "Passive") return s.passive;
  if (known == "ErrorDetail") return s.error_detail;
  if (known == "VerifyOnServer") return s.verify_on_server;
  if (known == "ExtraEvents") return s.extra_events;
  if (known == "Retries") return static_cast<std::int64_t>(s.retries);
  return s.temp_name;
}

}  // namespace ovix
