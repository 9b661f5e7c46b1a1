#include "host/cli/native_framing.h"

#include <cstdint>
#include <cstring>

namespace ovix::cli {
namespace {

constexpr std::size_t kHeaderBytes = 4;

std::uint32_t HeaderLength(const std::string& buffer) {
  std::uint32_t length = 0;
  std::memcpy(&length, buffer.data(), kHeaderBytes);  // the machine's byte order
  return length;
}

}  // namespace

void NativeFraming::Append(std::string_view bytes) {
  if (failed_ || ended_) return;
  buffer_.append(bytes);
}

void NativeFraming::Finish() { ended_ = true; }

std::optional<Framing::Message> NativeFraming::Next() {
  if (failed_) return std::nullopt;
  Message message;
  if (buffer_.size() >= kHeaderBytes) {
    std::uint32_t length = HeaderLength(buffer_);
    if (length > kMaxNativeInput) {
      // The frame's bytes are not taken: a length this large is more likely
      // a stream out of step than a message.
      message.error = "a message of " + std::to_string(length) + " bytes; at most " +
                      std::to_string(kMaxNativeInput) + " are taken";
      message.fatal = true;
      failed_ = true;
      buffer_.clear();
      return message;
    }
    if (buffer_.size() >= kHeaderBytes + length) {
      message.text.assign(buffer_, kHeaderBytes, length);
      buffer_.erase(0, kHeaderBytes + length);
      return message;
    }
  }
  if (ended_ && !buffer_.empty()) {
    message.error = "the input ended inside a message";
    message.fatal = true;
    failed_ = true;
    buffer_.clear();
    return message;
  }
  return std::nullopt;
}

void NativeFraming::Wrap(std::string_view json, std::string& out) const {
  auto length = static_cast<std::uint32_t>(json.size());
  char header[kHeaderBytes];
  std::memcpy(header, &length, kHeaderBytes);
  out.append(header, kHeaderBytes);
  out.append(json);
}

}  // namespace ovix::cli
