// The control's own texts, as its users read them (Simplified Chinese), and
// the numbers in them.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovix::texts {

inline constexpr std::u16string_view kNotConfigured = u"无法获取配置参数，不能进行上传。";
inline constexpr std::u16string_view kChooseFile = u"请选择一个媒体文件";
inline constexpr std::u16string_view kVerifying = u"正在验证...";
inline constexpr std::u16string_view kConnecting = u"连接服务器...";
inline constexpr std::u16string_view kCannotConnectReport = u"无法连接媒体服务器，不能进行上传。";
inline constexpr std::u16string_view kCannotConnectStatus = u"无法连接媒体服务器";
inline constexpr std::u16string_view kRemoteExists = u"服务器上已经存在同名的文件";
inline constexpr std::u16string_view kNoRemoteFolder = u"无法访问服务器上的文件夹";
inline constexpr std::u16string_view kUploadFailed = u"无法进行上传文件";
inline constexpr std::u16string_view kFileMissing = u"指定文件不存在。";
inline constexpr std::u16string_view kFileUnreadable = u"无法读取指定文件。";
inline constexpr std::u16string_view kFileTooLarge = u"文件太大，不能上传。";
inline constexpr std::u16string_view kTypeRefused = u"不允许上传此类文件。";
inline constexpr std::u16string_view kUploaded = u" 上传成功";
inline constexpr std::u16string_view kCancelled = u"已取消";
inline constexpr std::u16string_view kProgress = u"进度：";
inline constexpr std::u16string_view kBrowseFailed = u"无法选择文件。";
inline constexpr std::u16string_view kInitialFilter = u"???|*.err";
inline constexpr std::u16string_view kDialogTitle = u"请选择要上传的媒体文件";

// A number as the texts show it: decimal, a "-" before a negative one.
inline std::u16string Decimal(std::int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::u16string(digits, end);
}

}  // namespace ovix::texts
