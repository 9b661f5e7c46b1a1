// para encode / para decode / md5.

#include <cstdio>
#include <string>

#include "digest/mhashfile.h"
#include "host/cli/commands.h"
#include "host/common/arguments.h"
#include "host/common/para_file.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "settings/common.h"

namespace ovix::cli {
namespace {

std::string Units(std::u16string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 5);
  for (char16_t unit : text) {
    if (!out.empty()) out += ' ';
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
  }
  return out;
}

int PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void PrintError(int number, const std::string& message) {
  std::fprintf(stderr, "error %d: %s\n", number, message.c_str());
}

int ParaEncode(const std::string& text) {
  try {
    return PrintLine(ToUtf8(EncodePara(TextOperand(text))));
  } catch (const Error& e) {
    PrintError(e.number(), e.what());
    return kExitFailure;
  }
}

int ParaDecode(const std::string& text, bool units) {
  try {
    std::u16string plain = DecodePara(TextOperand(text));
    return PrintLine(units ? Units(plain) : ToUtf8(plain));
  } catch (const Error& e) {
    PrintError(e.number(), e.what());
    return kExitFailure;
  }
}

int Md5(const std::string& file) {
  auto path = PathFromArgument(file);
  if (!path) {
    std::fprintf(stderr, "%s\n", UnreadablePathMessage(file).c_str());
    return kExitUsage;
  }
  try {
    return PrintLine(ToUtf8(HashFile(*path, kCalgMd5)));
  } catch (const Error& e) {
    PrintError(e.number(), e.what());
    return kExitFailure;
  }
}

}  // namespace ovix::cli
