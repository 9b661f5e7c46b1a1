#include "platform/codepage.h"

#include <langinfo.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cctype>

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

std::string CodePage::ToAnsi(std::u16string_view text) const {
  std::lock_guard lock(mutex_);
  iconv(to_ansi_, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(text.size() * 4 + 16);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  size_t in_left = text.size() * sizeof(char16_t);
  char* dst = out.data();
  size_t dst_left = out.size();
  while (in_left > 0) {
    if (iconv(to_ansi_, &in, &in_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {  // cannot happen with 4 bytes a unit, but stay safe
      size_t used = out.size() - dst_left;
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    // EILSEQ: the codeset lacks the character (or it is a lone surrogate);
    // EINVAL: a high surrogate ends the text. Either way one "?" stands for it.
    auto pos = (text.size() * sizeof(char16_t) - in_left) / sizeof(char16_t);
    size_t units = (errno == EILSEQ && IsHigh(text[pos]) && pos + 1 < text.size() &&
                    IsLow(text[pos + 1]))
                       ? 2
                       : 1;
    if (dst_left == 0) {
      size_t used = out.size();
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
    }
    *dst++ = '?';
    --dst_left;
    in += units * sizeof(char16_t);
    in_left -= units * sizeof(char16_t);
    iconv(to_ansi_, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - dst_left);
  return out;
}

std::u16string CodePage::FromAnsi(std::string_view bytes) const {
  std::lock_guard lock(mutex_);
  iconv(from_ansi_, nullptr, nullptr, nullptr, nullptr);
  // Every byte gives at most one UTF-16 code unit (a 4-byte UTF-8 sequence
  // gives two), so the input length bounds the output.
  std::u16string out(bytes.size() + 1, u'\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* dst = reinterpret_cast<char*>(out.data());
  size_t dst_left = out.size() * sizeof(char16_t);
  while (in_left > 0) {
    if (iconv(from_ansi_, &in, &in_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;  // bounded above; not reached
    // A byte that starts no character of the codeset.
    std::char_traits<char16_t>::assign(*reinterpret_cast<char16_t*>(dst), u'?');
    dst += sizeof(char16_t);
    dst_left -= sizeof(char16_t);
    ++in;
    --in_left;
    iconv(from_ansi_, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - dst_left / sizeof(char16_t));
  return out;
}

std::string ToUtf8(std::u16string_view text) { return CodePage::Utf8().ToAnsi(text); }
std::u16string FromUtf8(std::string_view bytes) { return CodePage::Utf8().FromAnsi(bytes); }

}  // namespace ovix
