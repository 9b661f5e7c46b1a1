// The commands of a host program to one control, whatever carries them: each
// message is one JSON object in, and every reply and event is one JSON object
// out, handed to the output callback as compact text. `ovixupload host`
// carries them as lines, `ovixupload native-host` in the browser's native
// messaging frames. The commands are described in the README.
//
//   HostProtocol protocol([](std::string_view json) { Send(json); });
//   protocol.OnYield([&] { while (auto m = NextWaitingMessage()) protocol.Handle(*m); });
//   protocol.Handle(R"({"id":1,"cmd":"describe"})");
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control/uc_ftpupload.h"
#include "host/cli/hooked_face.h"
#include "face/face.h"
#include "face/headless/headless_face.h"

namespace ovix::cli {

struct ProtocolOptions {
  // The dialog that answers Browse. nullptr: the headless dialog, which
  // answers with what `select` chose. With a dialog of its own, `select` is
  // refused: only the user picks the file.
  OpenFileDialog* dialog = nullptr;
  // The largest reply or event, in bytes of JSON; 0: no limit. A reply that
  // would be longer becomes an error reply; an event, a short notice.
  std::size_t max_message = 0;
  // The control's environment (code page, FTP timeouts).
  ControlEnvironment environment;
  // The commands come from a web page: settings that name a local file
  // (CaFile) are refused.
  bool from_page = false;
};

class HostProtocol : public UC_FtpUploadExtendedEvents {
 public:
  // Gets one serialised JSON object, without a line end.
  using Output = std::function<void(std::string_view json)>;
  // Runs at each yield of a transfer; the framing reads its input there and
  // passes complete messages to Handle, which may thus be re-entered.
  using YieldHook = std::function<void()>;

  // How often state events go out while a transfer runs.
  static constexpr std::chrono::milliseconds kStateInterval{100};

  explicit HostProtocol(Output output, ProtocolOptions options = {});
  ~HostProtocol() override;
  HostProtocol(const HostProtocol&) = delete;
  HostProtocol& operator=(const HostProtocol&) = delete;

  // One message: a JSON text that should hold an object. Never throws.
  void Handle(std::string_view message);
  // A message that the framing could not take in (too long, cut off): an
  // error reply with a null id.
  void Reject(const std::string& why);
  void OnYield(YieldHook hook);

  // "quit" was handled.
  [[nodiscard]] bool QuitAsked() const { return quit_; }
  // An Upload click is running.
  [[nodiscard]] bool Busy() const { return control_.Busy(); }
  // What a click on Cancel does, when an upload runs: the host has gone.
  void CancelUpload();

 private:
  using Json = nlohmann::ordered_json;
  using Clock = std::chrono::steady_clock;

  void UploadSuccess(std::int16_t MediafileId, const std::u16string& FileName,
                     const std::u16string& ModifyTime, std::int32_t FileSize,
                     const std::u16string& CrcString, const std::u16string& Duration) override;
  void UCError(const std::u16string& Msg) override;
  void UCErrorDetail(const std::u16string& Msg, const ErrorDetail& Detail) override;
  void UploadSuccessLarge(std::int16_t MediafileId, const std::u16string& FileName,
                          const std::u16string& ModifyTime, std::int64_t FileSize,
                          const std::u16string& CrcString, const std::u16string& Duration) override;
  // Sent only after the host set ExtraEvents.
  void UploadProgress(std::int16_t Percent, std::int64_t BytesSent, std::int64_t Total) override;
  void FileChosen(const std::u16string& Path) override;
  void UploadCancelled() override;
  // The progress that was held back because its percent had been sent
  // already: before the event that ends the transfer, so that the last
  // count is always told.
  void FlushProgress();
  void SendProgress(std::int16_t percent, std::int64_t sent, std::int64_t total);
  // The host's own settings beside the surface (none of them is in Para):
  // set and get take them by name. False when the request names none.
  bool SetSetting(const Json& request);
  bool GetSetting(const Json& request, Json* reply);

  Json Dispatch(const Json& request);
  Json Set(const Json& request);
  Json Get(const Json& request);
  Json Call(const Json& request);
  Json Select(const Json& request);
  Json Click(const Json& request);
  Json Watch(const Json& request);
  Json State();
  static Json Describe();

  void AtYield();
  // The face changed: a state event now, or when the transfer's interval
  // has passed.
  void FaceChanged();
  // Sends the state if it changed since the last one (and is watched).
  void FlushState();
  void Emit(const Json& message, bool reply);

  Output output_;
  ProtocolOptions options_;
  HeadlessFace headless_;
  HookedFace face_{headless_};
  UC_FtpUpload control_;
  YieldHook yield_hook_;
  bool quit_ = false;
  // Of the running transfer: the last percent sent (-1 none), and a later
  // count held back (no JSON is built for a chunk that sends nothing).
  int progress_percent_ = -1;
  bool progress_held_ = false;
  std::int16_t held_percent_ = 0;
  std::int64_t held_sent_ = 0;
  std::int64_t held_total_ = 0;
  bool in_yield_ = false;
  bool watch_status_ = false;
  bool watch_state_ = false;
  bool state_changed_ = false;
  bool sent_uploading_ = false;  // in the last state event
  Clock::time_point last_state_{};
};

}  // namespace ovix::cli
