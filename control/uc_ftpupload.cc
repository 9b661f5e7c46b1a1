#include "control/uc_ftpupload.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <charconv>
#include <exception>
#include <string_view>

#include "control/media_filter.h"
#include "control/texts.h"
#include "ftp/mftpapi.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "face/face.h"
#include "platform/files.h"

namespace ovix {
namespace {

using namespace texts;

// The surface's 32-bit FileSize of a size that may not fit.
std::int32_t ClassicSize(std::int64_t size) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

UC_FtpUpload::UC_FtpUpload(Face& face, ControlEnvironment environment)
    : mFace(face), mEnvironment(environment) {
  mFace.SetBackColor(kFaceBackground);
  mFace.Text1().SetBackColor(kFaceBackground);
  mFace.Label1().SetBackColor(kFaceBackground);
  mFace.LabelFname().SetBackColor(kFaceBackground);
  mFace.Browse().SetBackColor(kFaceBackground);
  mFace.Upload().SetBackColor(kFaceBackground);
  mFace.Cancel().SetBackColor(kFaceBackground);
  mFace.SelectFile().SetTitle(std::u16string(kDialogTitle));
  SetFilter(std::u16string(kInitialFilter));

  mFace.Browse().OnClick([this] { comd1_Browse(); });
  mFace.Upload().OnClick([this] { comd1_Upload(); });
  mFace.Cancel().OnClick([this] { comd1_Cancel(); });
}

UC_FtpUpload::~UC_FtpUpload() {
  // The face may outlive the control: its buttons must not call back.
  mFace.Browse().OnClick({});
  mFace.Upload().OnClick({});
  mFace.Cancel().OnClick({});
}

std::u16string UC_FtpUpload::Filter() const { return mFilter; }

void UC_FtpUpload::SetFilter(const std::u16string& filter) {
  mFace.SelectFile().SetFilter(filter);
  mFilter = filter;
}

std::u16string UC_FtpUpload::Para() const { return mSettings.mPara; }

void UC_FtpUpload::SetPara(const std::u16string& encoded) {
  if (mEnvironment.codepage != nullptr) {
    AssignPara(mSettings, encoded, *mEnvironment.codepage);
  } else {
    AssignPara(mSettings, encoded);
  }
}

std::int16_t UC_FtpUpload::MediafileId() const {
  // The stored text is always a 16-bit decimal once set; empty is no number.
  std::string narrow(mMediafileId.begin(), mMediafileId.end());
  std::int16_t value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (narrow.empty() || error != std::errc() || end != narrow.data() + narrow.size()) {
    throw Error(kTypeMismatch, "MediafileId has not been set");
  }
  return value;
}

void UC_FtpUpload::SetMediafileId(std::int16_t value) { mMediafileId = Decimal(value); }

// During an Upload click the host's choice waits until the click ends.
void UC_FtpUpload::SetComdBrowseEnabled(bool vNewValue) {
  mBrowseWanted = vNewValue;
  if (!Busy()) mFace.Browse().SetEnabled(vNewValue);
}
void UC_FtpUpload::SetComdUploadEnabled(bool vNewValue) {
  mUploadWanted = vNewValue;
  if (!Busy()) mFace.Upload().SetEnabled(vNewValue);
}

void UC_FtpUpload::ShowBusy(bool busy) {
  mFace.Browse().SetEnabled(!busy && mBrowseWanted);
  mFace.Upload().SetEnabled(!busy && mUploadWanted);
}

void UC_FtpUpload::SetComdCancelEnabled(bool vNewValue) { mFace.Cancel().SetEnabled(vNewValue); }

void UC_FtpUpload::Advise(UC_FtpUploadEvents* sink) {
  mSink = sink;
  mExtended = nullptr;
}

void UC_FtpUpload::Advise(UC_FtpUploadExtendedEvents* sink) {
  mSink = sink;
  mExtended = sink;
}

void UC_FtpUploadExtendedEvents::UploadSuccessLarge(std::int16_t MediafileId,
                                                    const std::u16string& FileName,
                                                    const std::u16string& ModifyTime,
                                                    std::int64_t FileSize,
                                                    const std::u16string& CrcString,
                                                    const std::u16string& Duration) {
  UploadSuccess(MediafileId, FileName, ModifyTime, ClassicSize(FileSize), CrcString, Duration);
}

void UC_FtpUploadExtendedEvents::UCErrorDetail(const std::u16string& Msg, const ErrorDetail&) {
  UCError(Msg);
}

void UC_FtpUpload::RaiseError(const std::u16string& text, const ErrorDetail& detail) {
  if (mExtended != nullptr) {
    mExtended->UCErrorDetail(text, detail);
  } else if (mSink != nullptr) {
    mSink->UCError(text);
  }
}

void UC_FtpUpload::Report(const std::u16string& text, const ErrorDetail& detail) {
  mFace.Label1().SetCaption(text);
  mFace.Label1().Refresh();
  RaiseError(text, detail);
}

void UC_FtpUpload::RunFailed(const std::u16string& text, const ErrorDetail& detail) {
  RaiseError(text, detail);
}

void UC_FtpUpload::RunProgress(std::int16_t percent, std::int64_t sent, std::int64_t total) {
  if (mExtended != nullptr) mExtended->UploadProgress(percent, sent, total);
}

void UC_FtpUpload::RunCancelled() {
  if (mExtended != nullptr) mExtended->UploadCancelled();
}

void UC_FtpUpload::RunSucceeded(const UploadReport& report) {
  std::int16_t id = 0;
  try {
    id = MediafileId();
  } catch (const Error&) {
    // Never set by the host: the event still carries the other five values.
  }
  const std::u16string time = FormatOleDate(report.modify_time);
  mServerVerified = report.verified;
  struct Reset {
    std::optional<bool>& verified;
    ~Reset() { verified.reset(); }
  } reset{mServerVerified};
  if (mExtended != nullptr) {
    mExtended->UploadSuccessLarge(id, report.file_name, time, report.file_size, report.crc, u"0");
  } else if (mSink != nullptr) {
    // The run sends files of 2^31 bytes or more only to an extended sink.
    mSink->UploadSuccess(id, report.file_name, time, ClassicSize(report.file_size), report.crc,
                         u"0");
  }
}

// ---- Browse -------------------------------------------------------------

void UC_FtpUpload::comd1_Browse() {
  if (Busy()) return;
  try {
    if (!Configured()) {
      Report(std::u16string(kNotConfigured), StepOnly(ErrorStep::kConfiguration));
      return;
    }
    OpenFileDialog& dialog = mFace.SelectFile();
    TextBox& text1 = mFace.Text1();
    const std::u16string shown_before = text1.Text();
    dialog.ShowOpen();
    text1.SetText(dialog.FileName());
    const std::u16string path = text1.Text();
    if (path.empty()) return;
    if (!PathExists(path)) {
      ErrorDetail detail = StepOnly(ErrorStep::kSelection);
      detail.system_error = ENOENT;
      detail.system_error_text = FromUtf8(SystemErrorText(ENOENT));
      RaiseError(std::u16string(kFileMissing), detail);
      return;
    }
    // No "." anywhere: no extension, so no type the filter could allow.
    if (!FilterAllows(dialog.Filter(), Extension(path))) {
      text1.SetText(u"");
      ErrorDetail detail = StepOnly(ErrorStep::kSelection);
      detail.code_text = u"the dialog's filter does not allow this type of file";
      RaiseError(std::u16string(kTypeRefused), detail);
      return;
    }
    // A dialog closed without a choice leaves the same path: nothing new.
    if (path != shown_before) {
      if (mExtended != nullptr) mExtended->FileChosen(path);
    }
  } catch (const std::exception& e) {
    ErrorDetail detail = StepOnly(ErrorStep::kSelection);
    detail.code_text = FromUtf8(e.what());
    Report(std::u16string(kBrowseFailed), detail);
  }
}

// ---- Upload -------------------------------------------------------------

inet::Options UC_FtpUpload::FtpOptions() const {
  inet::Options options = mEnvironment.ftp_options;
  const HostSettings& host = mEnvironment.host;
  options.tls.mode = host.tls == TlsMode::kImplicit   ? inet::TlsMode::kImplicit
                     : host.tls == TlsMode::kRequired ? inet::TlsMode::kRequired
                                                      : inet::TlsMode::kOff;
  options.tls.ca_file = host.ca_file;
  options.tls.pin_sha256 = host.pin;
  options.data = host.passive ? inet::DataMode::kPassive : inet::DataMode::kActive;
  return options;
}

void UC_FtpUpload::comd1_Upload() {
  // A click inside the running transfer's yields would take its cFTP object.
  if (Busy()) return;
  // Clicks on these two inside the transfer's yields would be refused
  // anyway; the face says so instead of looking ready.
  mBrowseWanted = mFace.Browse().Enabled();
  mUploadWanted = mFace.Upload().Enabled();
  ShowBusy(true);
  UploadRun run({mFace, mSettings, mEnvironment.codepage, FtpOptions(), TakesLargeFiles(),
                 mEnvironment.host.verify_on_server, mEnvironment.host.temp_name,
                 mEnvironment.host.retries},
                *this);
  struct Restore {
    UC_FtpUpload& control;
    ~Restore() {
      control.mRun = nullptr;
      control.ShowBusy(false);
    }
  } restore{*this};
  mRun = &run;
  run.Run();
}

// ---- Cancel -------------------------------------------------------------

void UC_FtpUpload::comd1_Cancel() {
  try {
    if (!Configured()) {
      Report(std::u16string(kNotConfigured), StepOnly(ErrorStep::kConfiguration));
      return;
    }
    if (mRun != nullptr) mRun->Cancel();
  } catch (const std::exception&) {
    // Cancel only sets a flag; nothing here is worth a report.
  }
}

}  // namespace ovix
