// ovixupload host: the control in a process of its own, driven by a host
// program through JSON lines (commands on standard input; replies and events
// on standard output). The protocol is described in the README.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "control/uc_ftpupload.h"
#include "host/cli/hooked_face.h"
#include "host/common/input.h"
#include "platform/headless/headless_face.h"

namespace ovix::cli {

class HostSession : private UC_FtpUploadEvents {
 public:
  HostSession(int in_fd, std::FILE* out);
  // Until "quit" or the end of the input. Returns the exit status.
  int Run();

 private:
  using Json = nlohmann::ordered_json;
  using Clock = std::chrono::steady_clock;

  void UploadSuccess(std::int16_t MediafileId, const std::u16string& FileName,
                     const std::u16string& ModifyTime, std::int32_t FileSize,
                     const std::u16string& CrcString, const std::u16string& Duration) override;
  void UCError(const std::u16string& Msg) override;

  // Reads what the input holds now (waiting up to `wait`); false at its end.
  bool ReadInput(std::chrono::milliseconds wait);
  // Handles the complete lines read so far.
  void HandleLines();
  void AtYield();
  void Handle(const LineBuffer::Line& line);
  Json Dispatch(const Json& request);

  Json Set(const Json& request);
  Json Get(const Json& request);
  Json Call(const Json& request);
  Json Select(const Json& request);
  Json Click(const Json& request);
  Json State();
  static Json Describe();

  void Emit(const Json& line);

  int in_fd_;
  std::FILE* out_;
  HeadlessFace headless_;
  HookedFace face_{headless_};
  UC_FtpUpload control_{face_};
  LineBuffer lines_;
  bool input_ended_ = false;
  bool quit_ = false;
  bool watch_status_ = false;
  bool in_yield_ = false;
  Clock::time_point last_poll_{};
};

}  // namespace ovix::cli
