// Conversion between the control's UTF-16 texts and the bytes that the
// operating system and the FTP server see (the "ANSI" code page).
//
// The default codeset is the one of the process locale, so a program calls
// setlocale(LC_ALL, "") before its first use of CodePage::System(). A
// character that the codeset lacks becomes "?"; the Exact forms refuse it
// instead, for texts such as paths where "?" would name something else.
//
//   ovix::CodePage gbk("CP936");
//   std::string bytes = gbk.ToAnsi(u"上传");   // 4 bytes
#pragma once

#include <iconv.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ovix {

class CodePage {
 public:
  // Throws ovix::Error(kInvalidCall) when iconv does not know the codeset.
  explicit CodePage(std::string codeset);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  // The codeset of the process locale, fixed at the first call.
  static const CodePage& System();
  static const CodePage& Utf8();

  [[nodiscard]] const std::string& codeset() const { return codeset_; }
  [[nodiscard]] bool IsUtf8() const { return utf8_; }

  [[nodiscard]] std::string ToAnsi(std::u16string_view text) const;
  // Bytes that do not form a character of the codeset become "?".
  [[nodiscard]] std::u16string FromAnsi(std::string_view bytes) const;

  // Nothing unless every unit (or byte) converts and converting the result
  // back gives the input unchanged.
  [[nodiscard]] std::optional<std::string> ToAnsiExact(std::u16string_view text) const;
  [[nodiscard]] std::optional<std::u16string> FromAnsiExact(std::string_view bytes) const;

  // The same text after a round trip through the codeset, as a server sees it.
  [[nodiscard]] std::u16string RoundTrip(std::u16string_view text) const {
    return FromAnsi(ToAnsi(text));
  }

 private:
  // Both expect mutex_ held; without exact they always give a value.
  std::optional<std::string> Encode(std::u16string_view text, bool exact) const;
  std::optional<std::u16string> Decode(std::string_view bytes, bool exact) const;

  std::string codeset_;
  bool utf8_;
  mutable std::mutex mutex_;  // iconv descriptors carry state between calls
  iconv_t to_ansi_;
  iconv_t from_ansi_;
};

// UTF-8 is the text of terminals, JSON and Qt at the edges of the program.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view bytes);

}  // namespace ovix
