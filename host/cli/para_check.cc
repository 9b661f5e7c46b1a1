// para encode --check: the settings text split as the control's Para setter
// splits it, with the wrong field named, before it is encoded.

#include <cstdio>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/common/para_file.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "settings/common.h"

namespace ovix::cli {
namespace {

constexpr std::size_t kFields = 5;

std::vector<std::u16string_view> Fields(std::u16string_view text) {
  std::vector<std::u16string_view> fields;
  for (std::size_t begin = 0;;) {
    const std::size_t at = text.find(u'#', begin);
    fields.push_back(text.substr(begin, at == std::u16string_view::npos ? at : at - begin));
    if (at == std::u16string_view::npos) return fields;
    begin = at + 1;
  }
}

// The whole number that a port field of plain digits holds, for the hint
// about ports above 32767; -1 for anything else.
long PlainNumber(std::u16string_view field) {
  while (!field.empty() && field.front() == u' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == u' ') field.remove_suffix(1);
  if (field.empty() || field.size() > 9) return -1;
  long value = 0;
  for (char16_t c : field) {
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + (c - u'0');
  }
  return value;
}

}  // namespace

// In the user's words.
std::string SettingsProblem(std::u16string_view text, int& number) {
  const std::vector<std::u16string_view> fields = Fields(text);
  if (fields.size() < kFields) {
    number = kSubscriptOutOfRange;
    return "the settings text has " + std::to_string(fields.size()) + " field" +
           (fields.size() == 1 ? "" : "s") +
           " separated by '#'; it needs five: host#port#user#password#directory";
  }
  try {
    (void)ParsePort(fields[1]);
  } catch (const Error& e) {
    number = e.number();
    const std::string port = "the port field '" + ToUtf8(fields[1]) + "'";
    if (e.number() != kOverflow) return port + " is not a number";
    std::string message = port + " is outside -32768..32767";
    if (const long plain = PlainNumber(fields[1]); plain >= 32768 && plain <= 65535)
      message += "; a port above 32767 is written as its negative twin: " + std::to_string(plain - 65536);
    return message;
  }
  return {};
}

int ParaEncodeChecked(const std::string& text) {
  try {
    const std::u16string plain = TextOperand(text);
    int number = 0;
    if (std::string problem = SettingsProblem(plain, number); !problem.empty()) {
      PrintError(number, problem);
      return kExitFailure;
    }
    const std::u16string encoded = EncodePara(plain);
    // The setter is the judge: whatever it refuses is not passed as good.
    ConnectionSettings settings;
    AssignPara(settings, encoded);
    if (settings.mPara.empty()) {
      PrintError(kInvalidCall, "the control does not take this settings text");
      return kExitFailure;
    }
    const std::string line = ToUtf8(encoded) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  } catch (const Error& e) {
    PrintError(e.number(), e.what());
    return kExitFailure;
  }
}

}  // namespace ovix::cli
