#include "host/cli/native_host.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/cli/commands.h"
#include "platform/codepage.h"
#include "platform/error.h"

#ifdef OVIX_HAVE_FILE_CHOOSER
#include "face/qt/file_chooser.h"
#endif

namespace ovix::cli {
namespace {

constexpr std::size_t kHeaderBytes = 4;

// A browser writes a whole message at once; bytes that stop coming in the
// middle of one mean the writer is stuck or gone.
constexpr std::chrono::seconds kPartialTimeout{5};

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

void UserFileDialog::ShowOpen() {
  if (const char* test_file = std::getenv(kTestFileVariable); test_file != nullptr && *test_file != '\0') {
    if (test_file[0] != '/') throw Error(kInvalidCall, std::string(kTestFileVariable) + " is not an absolute path");
    file_name_ = FromUtf8(test_file);
    return;
  }
#ifdef OVIX_HAVE_FILE_CHOOSER
  if (std::optional<std::u16string> chosen = ChooseFileToOpen(title_, filter_, file_name_)) file_name_ = *chosen;
#else
  throw Error(kInvalidCall, "this build has no file dialog");
#endif
}

int NativeHost() {
  UserFileDialog dialog;
  SessionOptions options;
  options.protocol.dialog = &dialog;
  options.protocol.max_message = kMaxNativeOutput;
  options.protocol.from_page = true;
  // The browser closes the port when the page goes away: nobody is left to
  // see the upload end.
  options.cancel_when_input_ends = true;
  options.partial_timeout = kPartialTimeout;
  options.write_timeout = std::chrono::seconds(10);
  NativeFraming frames;
  HostSession session(STDIN_FILENO, STDOUT_FILENO, frames, options);
  return session.Run();
}

}  // namespace ovix::cli
