// UC_FtpUpload: the upload control as its host sees it — three properties,
// three enabling methods and two events — and the handlers of its three
// buttons, working on the face that the host gives it.
//
// Everything runs on the thread that created the control. Events are raised
// synchronously to the registered sink, also from inside a transfer's yields.
//
//   ovix::UC_FtpUpload control(face);
//   control.Advise(&sink);
//   control.SetPara(encoded);            // never throws
//   face.Browse() click, then face.Upload() click -> sink.UploadSuccess(...)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/error_detail.h"
#include "control/host_settings.h"
#include "control/surface.h"
#include "control/upload_run.h"
#include "transport/inet.h"
#include "settings/common.h"

namespace ovix {

class CodePage;
class Error;
class Face;

// The host's receiver of the control's events (the event interface).
class UC_FtpUploadEvents {
 public:
  virtual ~UC_FtpUploadEvents() = default;
  virtual void UploadSuccess(std::int16_t MediafileId, const std::u16string& FileName,
                             const std::u16string& ModifyTime, std::int32_t FileSize,
                             const std::u16string& CrcString,
                             const std::u16string& Duration) = 0;
  virtual void UCError(const std::u16string& Msg) = 0;
};

// The events beside the specified ones, for hosts that want more. A sink
// that derives from this class, and is advised as one, gets them; each has
// a default, so a host overrides only what it wants. The two that stand in
// for a specified event raise that event by default.
class UC_FtpUploadExtendedEvents : public UC_FtpUploadEvents {
 public:
  // In place of UploadSuccess, for every upload: the real size, also of a
  // file of 2^31 bytes or more (which the control sends only with the host
  // setting LargeFiles, to a sink that overrides this). By default
  // UploadSuccess, the size clamped to 2^31 - 1.
  virtual void UploadSuccessLarge(std::int16_t MediafileId, const std::u16string& FileName,
                                  const std::u16string& ModifyTime, std::int64_t FileSize,
                                  const std::u16string& CrcString,
                                  const std::u16string& Duration);
  // In place of UCError, for every failure: the same Msg with what failed.
  // By default UCError.
  virtual void UCErrorDetail(const std::u16string& Msg, const ErrorDetail& Detail);
  // After each chunk of the transfer that moved the count: the percent that
  // the bar shows, and the bytes handed to the server of the total. 100
  // comes before the upload's UploadSuccess (or its UCError, when the
  // server did not confirm the file).
  virtual void UploadProgress(std::int16_t /*Percent*/, std::int64_t /*BytesSent*/,
                              std::int64_t /*Total*/) {}
  // A Browse click accepted a file (it exists and the filter allows its
  // type), and Text1 now shows this path where it showed another.
  virtual void FileChosen(const std::u16string& /*Path*/) {}
  // A Cancel click stopped the transfer: no UploadSuccess and no UCError
  // follows for it. A click too late to stop it raises none: that upload
  // ends in UploadSuccess.
  virtual void UploadCancelled() {}
};

// What the control needs from its surroundings beyond the face.
struct ControlEnvironment {
  const CodePage* codepage = nullptr;  // nullptr: CodePage::System(); must outlive the control
  // The host's opt-ins beyond Para.
  HostSettings host;
  // The transport's tuning (timeouts) and a transcript of the conversation;
  // TLS and the data connection's mode come from `host`.
  inet::Options ftp_options;
};

class UC_FtpUpload : private UploadRunEvents {
 public:
  // Runs the creation steps (colours, dialog title, the initial Filter) and
  // wires the three buttons' clicks. The face must outlive the control.
  // Do not destroy the control while Busy(): the Upload click is still on
  // the stack, under the yield that runs the host's action.
  explicit UC_FtpUpload(Face& face, ControlEnvironment environment = {});
  ~UC_FtpUpload() override;
  UC_FtpUpload(const UC_FtpUpload&) = delete;
  UC_FtpUpload& operator=(const UC_FtpUpload&) = delete;

  [[nodiscard]] std::u16string Filter() const;
  // The dialog first, then mFilter: when the dialog refuses the text, its
  // ovix::Error goes to the caller and mFilter keeps its old value.
  void SetFilter(const std::u16string& filter);

  // The decoded settings text; empty: not configured.
  [[nodiscard]] std::u16string Para() const;
  // Decodes, splits and stores the settings. Never throws.
  void SetPara(const std::u16string& encoded);

  // Throws ovix::Error(13) before any SetMediafileId.
  [[nodiscard]] std::int16_t MediafileId() const;
  void SetMediafileId(std::int16_t value);

  void SetComdBrowseEnabled(bool vNewValue);
  void SetComdUploadEnabled(bool vNewValue);
  void SetComdCancelEnabled(bool vNewValue);

  // The receiver of the events; nullptr: none. Not owned. One advised as
  // UC_FtpUploadExtendedEvents gets those too.
  void Advise(UC_FtpUploadEvents* sink);
  void Advise(UC_FtpUploadExtendedEvents* sink);
  void Advise(std::nullptr_t) { Advise(static_cast<UC_FtpUploadEvents*>(nullptr)); }

  // The host's opt-ins after creating the control; they apply from the
  // next Upload click. Files of 2^31 bytes and more are sent only to a sink
  // advised as UC_FtpUploadExtendedEvents.
  void SetHostSettings(const HostSettings& settings) { mEnvironment.host = settings; }
  [[nodiscard]] const HostSettings& GetHostSettings() const { return mEnvironment.host; }
  // Every line of the FTP conversation ("> " sent, "< " received), the
  // password never in it; an empty function: none.
  void SetTranscript(std::function<void(std::string_view line)> transcript) {
    mEnvironment.ftp_options.transcript = std::move(transcript);
  }

  // With the VerifyOnServer setting, read inside UploadSuccess: whether the
  // server's MD5 of the file agreed with CrcString (false: the server gave
  // none, and only its size confirmed the copy). nullopt without the
  // setting, and outside a success.
  [[nodiscard]] std::optional<bool> ServerVerified() const { return mServerVerified; }

  // An Upload click is running (its transfer yields are where host actions run).
  [[nodiscard]] bool Busy() const { return mRun != nullptr; }
  // The running click holds an FTP object; false between uploads.
  [[nodiscard]] bool HoldsFtp() const { return mRun != nullptr && mRun->HoldsFtp(); }

  // The identifiers and members of the surface, for containers that dispatch
  // by name or by dispatch id.
  static const Surface& Describe() { return ControlSurface(); }

 private:
  void comd1_Browse();
  void comd1_Upload();
  void comd1_Cancel();
  // Browse and Upload unavailable while an Upload click runs; afterwards as
  // the host last set them.
  void ShowBusy(bool busy);
  [[nodiscard]] bool TakesLargeFiles() const {
    return mEnvironment.host.large_files && mExtended != nullptr;
  }
  // The run's reports, raised as the control's events.
  void RunFailed(const std::u16string& text, const ErrorDetail& detail) override;
  void RunSucceeded(const UploadReport& report) override;
  void RunProgress(std::int16_t percent, std::int64_t sent, std::int64_t total) override;
  void RunCancelled() override;
  // Shows the text, then raises UCError with it.
  void Report(const std::u16string& text, const ErrorDetail& detail);
  void RaiseError(const std::u16string& text, const ErrorDetail& detail);
  [[nodiscard]] bool Configured() const { return !mSettings.mPara.empty(); }
  // The transport's options for a click: the host's tuning with its settings.
  [[nodiscard]] inet::Options FtpOptions() const;

  Face& mFace;
  ControlEnvironment mEnvironment;
  UC_FtpUploadEvents* mSink = nullptr;
  UC_FtpUploadExtendedEvents* mExtended = nullptr;  // mSink, when advised as one

  ConnectionSettings mSettings;  // mHost, mPort, mUid, mPwd, mDir, mPara
  std::u16string mFilter;
  std::u16string mMediafileId;

  // The running Upload click; Upload and Browse clicks inside its yields
  // are refused.
  UploadRun* mRun = nullptr;
  // The enabled states that the host set last, shown again after a transfer.
  bool mBrowseWanted = true;
  bool mUploadWanted = true;
  std::optional<bool> mServerVerified;  // of the UploadSuccess being raised
};

}  // namespace ovix
