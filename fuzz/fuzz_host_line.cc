// The host protocol's command handling, in-process: the input is cut into
// lines as `ovixupload host` cuts them, and each line goes to a HostProtocol.
// Every non-blank line gets exactly one reply (events aside), every output is
// one JSON object, and none is longer than the output limit when one is set.
//
// Input: byte 0 picks the output limit (none, 256 bytes, 4 KiB); the rest is
// the command lines.
//
// An Upload click would hash a local file (any path, /dev/zero included) and
// connect to whatever host a Para names, so inputs holding one are skipped;
// the FTP timeouts are short as well, should one get through. Browse only
// tests that a path exists; Cancel outside an upload only shows a text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/check.h"
#include "host/cli/host_protocol.h"
#include "host/cli/line_framing.h"

namespace {

using Json = nlohmann::ordered_json;  // as the protocol reads, duplicate keys included

constexpr std::size_t kLimits[] = {0, 256, 4096};

// The protocol's own JSON reading, so that no spelling of the click (escapes,
// duplicate keys) gets past.
bool ClicksUpload(std::string_view message) {
  Json request = Json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return false;
  auto cmd = request.find("cmd");
  auto button = request.find("button");
  if (cmd == request.end() || button == request.end()) return false;
  return *cmd == "click" && (*button == "Upload" || *button == "comd1_Upload");
}

bool Blank(std::string_view message) {
  return message.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t limit = kLimits[data[0] % 3];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<ovix::cli::Framing::Message> messages;
  ovix::cli::LineFraming framing;
  framing.Append(input);
  framing.Finish();
  while (auto message = framing.Next()) {
    if (message->error.empty() && ClicksUpload(message->text)) return 0;
    messages.push_back(std::move(*message));
  }

  std::size_t replies = 0;
  ovix::cli::ProtocolOptions options;
  options.max_message = limit;
  options.environment.ftp_options.connect_timeout = std::chrono::milliseconds(100);
  options.environment.ftp_options.io_timeout = std::chrono::milliseconds(100);
  ovix::cli::HostProtocol protocol(
      [&](std::string_view json) {
        FUZZ_CHECK(limit == 0 || json.size() <= limit);
        Json out = Json::parse(json, nullptr, /*allow_exceptions=*/false);
        FUZZ_CHECK(out.is_object());
        FUZZ_CHECK(out.contains("ok") || out.contains("event"));
        replies += out.contains("ok");
      },
      options);

  for (const auto& message : messages) {
    if (protocol.QuitAsked()) break;
    const std::size_t before = replies;
    if (!message.error.empty()) {
      protocol.Reject(message.error);
      FUZZ_CHECK(replies == before + 1);
    } else {
      protocol.Handle(message.text);
      FUZZ_CHECK(replies == before + (Blank(message.text) ? 0 : 1));
    }
  }
  return 0;
}
