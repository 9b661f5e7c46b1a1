#include "platform/codepage.h"

#include <langinfo.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cctype>
#include <cstring>

#include "platform/error.h"

namespace ovix {
namespace {

constexpr const char* kUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

bool IsUtf8Name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name == "utf8";
}

iconv_t Open(const std::string& to, const std::string& from) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw Error(kInvalidCall, "unknown codeset: " + (to == kUtf16 ? from : to));
  }
  return cd;
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

constexpr size_t kFailed = static_cast<size_t>(-1);

// One conversion through a descriptor into an output that grows as iconv
// asks: no codeset bounds how many bytes one input byte or unit gives (TSCII
// turns one byte into up to four UTF-16 units, a stateful codeset adds shift
// sequences).
class Conversion {
 public:
  Conversion(iconv_t cd, size_t estimate) : cd_(cd), out_(estimate + 16, '\0') {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  }

  // Converts until the input is used up (0) or iconv stops at input that it
  // cannot convert (EILSEQ, or EINVAL for an incomplete sequence at the end);
  // *in then points at it.
  int Feed(char** in, size_t* left) {
    while (*left > 0) {
      char* dst = out_.data() + used_;
      size_t room = out_.size() - used_;
      size_t r = iconv(cd_, in, left, &dst, &room);
      int error = errno;
      used_ = out_.size() - room;
      if (r != kFailed) break;
      if (error == E2BIG) {
        out_.resize(out_.size() * 2);
        continue;
      }
      return error == EINVAL ? EINVAL : EILSEQ;
    }
    return 0;
  }

  void Append(std::string_view bytes) {
    while (out_.size() - used_ < bytes.size()) out_.resize(out_.size() * 2);
    std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += bytes.size();
  }

  // Writes what returns a stateful codeset to its initial state.
  std::string Finish() {
    for (;;) {
      char* dst = out_.data() + used_;
      size_t room = out_.size() - used_;
      size_t r = iconv(cd_, nullptr, nullptr, &dst, &room);
      int error = errno;
      used_ = out_.size() - room;
      if (r != kFailed || error != E2BIG) break;
      out_.resize(out_.size() * 2);
    }
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  iconv_t cd_;
  std::string out_;
  size_t used_ = 0;
};

std::u16string ToUnits(const std::string& bytes) {
  std::u16string units(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
  return units;
}

}  // namespace

CodePage::CodePage(std::string codeset)
    : codeset_(std::move(codeset)), utf8_(IsUtf8Name(codeset_)) {
  to_ansi_ = Open(codeset_, kUtf16);
  try {
    from_ansi_ = Open(kUtf16, codeset_);
  } catch (...) {
    iconv_close(to_ansi_);
    throw;
  }
}

CodePage::~CodePage() {
  iconv_close(to_ansi_);
  iconv_close(from_ansi_);
}

const CodePage& CodePage::System() {
  static const CodePage system(nl_langinfo(CODESET));
  return system;
}

const CodePage& CodePage::Utf8() {
  static const CodePage utf8("UTF-8");
  return utf8;
}

// Without exact, a character that the codeset lacks (or a lone surrogate)
// becomes "?", itself converted, so that a stateful codeset gets it in its
// own shift state.
std::optional<std::string> CodePage::Encode(std::u16string_view text, bool exact) const {
  Conversion run(to_ansi_, text.size() * 4);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  size_t left = text.size() * sizeof(char16_t);
  while (int error = run.Feed(&in, &left)) {
    if (exact) return std::nullopt;
    auto pos = (text.size() * sizeof(char16_t) - left) / sizeof(char16_t);
    size_t units = (error == EILSEQ && IsHigh(text[pos]) && pos + 1 < text.size() &&
                    IsLow(text[pos + 1]))
                       ? 2
                       : 1;
    in += units * sizeof(char16_t);
    left -= units * sizeof(char16_t);
    char16_t question = u'?';
    char* q = reinterpret_cast<char*>(&question);
    size_t q_left = sizeof question;
    (void)run.Feed(&q, &q_left);  // a codeset without "?" just drops it
  }
  return run.Finish();
}

// Without exact, each byte that starts no character of the codeset becomes
// "?" and the next byte is tried; the shift state stays as it was.
std::optional<std::u16string> CodePage::Decode(std::string_view bytes, bool exact) const {
  Conversion run(from_ansi_, bytes.size() * sizeof(char16_t));
  char* in = const_cast<char*>(bytes.data());
  size_t left = bytes.size();
  while (run.Feed(&in, &left) != 0) {
    if (exact) return std::nullopt;
    const char16_t question = u'?';
    run.Append({reinterpret_cast<const char*>(&question), sizeof question});
    ++in;
    --left;
  }
  return ToUnits(run.Finish());
}

std::string CodePage::ToAnsi(std::u16string_view text) const {
  std::lock_guard lock(mutex_);
  return *Encode(text, false);
}

std::u16string CodePage::FromAnsi(std::string_view bytes) const {
  std::lock_guard lock(mutex_);
  return *Decode(bytes, false);
}

std::optional<std::u16string> CodePage::FromAnsiExact(std::string_view bytes) const {
  std::lock_guard lock(mutex_);
  auto text = Decode(bytes, true);
  if (!text) return std::nullopt;
  auto back = Encode(*text, true);
  if (!back || *back != bytes) return std::nullopt;
  return text;
}

std::optional<std::string> CodePage::ToAnsiExact(std::u16string_view text) const {
  std::lock_guard lock(mutex_);
  auto bytes = Encode(text, true);
  if (!bytes) return std::nullopt;
  auto back = Decode(*bytes, true);
  if (!back || *back != text) return std::nullopt;
  return bytes;
}

std::string ToUtf8(std::u16string_view text) { return CodePage::Utf8().ToAnsi(text); }
std::u16string FromUtf8(std::string_view bytes) { return CodePage::Utf8().FromAnsi(bytes); }

}  // namespace ovix
