#include "host/common/events.h"

#include "platform/codepage.h"

namespace ovix {

nlohmann::ordered_json UploadSuccessObject(const UploadSuccessArgs& args) {
  // Keys in the order of the event's arguments.
  nlohmann::ordered_json object;
  object["event"] = "UploadSuccess";
  object["MediafileId"] = args.MediafileId;
  object["FileName"] = ToUtf8(args.FileName);
  object["ModifyTime"] = ToUtf8(args.ModifyTime);
  object["FileSize"] = args.FileSize;
  object["CrcString"] = ToUtf8(args.CrcString);
  object["Duration"] = ToUtf8(args.Duration);
  if (args.Verified) object["Verified"] = *args.Verified;
  return object;
}

nlohmann::ordered_json UCErrorObject(const std::u16string& msg) {
  nlohmann::ordered_json object;
  object["event"] = "UCError";
  object["Msg"] = ToUtf8(msg);
  return object;
}

nlohmann::ordered_json ErrorDetailObject(const ErrorDetail& detail) {
  nlohmann::ordered_json object;
  object["Step"] = std::string(StepName(detail.step));
  object["Code"] = detail.code;
  object["CodeText"] = ToUtf8(detail.code_text);
  object["Command"] = ToUtf8(detail.command);
  object["ReplyCode"] = detail.reply_code;
  object["ReplyText"] = ToUtf8(detail.reply_text);
  object["SystemError"] = detail.system_error;
  object["SystemErrorText"] = ToUtf8(detail.system_error_text);
  object["Hint"] = ToUtf8(detail.hint);
  return object;
}

nlohmann::ordered_json UCErrorObject(const std::u16string& msg, const ErrorDetail& detail) {
  nlohmann::ordered_json object = UCErrorObject(msg);
  object["Detail"] = ErrorDetailObject(detail);
  return object;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string UploadSuccessJson(const UploadSuccessArgs& args) {
  return JsonLine(UploadSuccessObject(args));
}

std::string UCErrorJson(const std::u16string& msg) { return JsonLine(UCErrorObject(msg)); }

std::string UCErrorJson(const std::u16string& msg, const ErrorDetail& detail) {
  return JsonLine(UCErrorObject(msg, detail));
}

}  // namespace ovix
