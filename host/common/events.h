// The control's two events as the JSON lines that the containers write to
// their standard output, one object per line.
//
//   std::puts(ovix::UCErrorJson(u"指定文件不存在。").c_str());
//   // {"event":"UCError","Msg":"指定文件不存在。"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "control/error_detail.h"

namespace ovix {

struct UploadSuccessArgs {
  std::int16_t MediafileId = 0;
  std::u16string FileName;
  std::u16string ModifyTime;
  std::int64_t FileSize = 0;  // the real size: beyond 32 bits for a large file
  std::u16string CrcString;
  std::u16string Duration;
  // Beside the event's arguments, with the VerifyOnServer setting only:
  // "Verified" after them (UC_FtpUpload::ServerVerified).
  std::optional<bool> Verified;
};

[[nodiscard]] nlohmann::ordered_json UploadSuccessObject(const UploadSuccessArgs& args);
[[nodiscard]] nlohmann::ordered_json UCErrorObject(const std::u16string& msg);
// With "Detail": what failed, every key always present (0 or "" for none):
// {"Step","Code","CodeText","Command","ReplyCode","ReplyText","SystemError",
//  "SystemErrorText","Hint"}.
[[nodiscard]] nlohmann::ordered_json UCErrorObject(const std::u16string& msg,
                                                   const ErrorDetail& detail);
[[nodiscard]] nlohmann::ordered_json ErrorDetailObject(const ErrorDetail& detail);

// One line of JSON without the line end; texts in UTF-8.
[[nodiscard]] std::string UploadSuccessJson(const UploadSuccessArgs& args);
[[nodiscard]] std::string UCErrorJson(const std::u16string& msg);
[[nodiscard]] std::string UCErrorJson(const std::u16string& msg, const ErrorDetail& detail);

// Compact JSON text, keys in insertion order. Ill-formed UTF-8 (from a lone
// surrogate) is replaced rather than thrown at the writer.
[[nodiscard]] std::string JsonLine(const nlohmann::ordered_json& value);

}  // namespace ovix
