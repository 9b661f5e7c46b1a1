#include "control/uc_ftpupload.h"

#include <charconv>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "control/progress.h"
#include "digest/mhashfile.h"
#include "ftp/mftpapi.h"
#include "platform/casefold.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "face/face.h"
#include "platform/files.h"

namespace ovix {
namespace {

constexpr std::u16string_view kNotConfigured = u"无法获取配置参数，不能进行上传。";
constexpr std::u16string_view kChooseFile = u"请选择一个媒体文件";
constexpr std::u16string_view kVerifying = u"正在验证...";
constexpr std::u16string_view kConnecting = u"连接服务器...";
constexpr std::u16string_view kCannotConnectReport = u"无法连接媒体服务器，不能进行上传。";
constexpr std::u16string_view kCannotConnectStatus = u"无法连接媒体服务器";
constexpr std::u16string_view kRemoteExists = u"服务器上已经存在同名的文件";
constexpr std::u16string_view kNoRemoteFolder = u"无法访问服务器上的文件夹";
constexpr std::u16string_view kUploadFailed = u"无法进行上传文件";
constexpr std::u16string_view kFileMissing = u"指定文件不存在。";
constexpr std::u16string_view kFileUnreadable = u"无法读取指定文件。";
constexpr std::u16string_view kFileTooLarge = u"文件太大，不能上传。";
constexpr std::u16string_view kTypeRefused = u"不允许上传此类文件。";
constexpr std::u16string_view kUploaded = u" 上传成功";
constexpr std::u16string_view kCancelled = u"已取消";
constexpr std::u16string_view kProgress = u"进度：";
constexpr std::u16string_view kBrowseFailed = u"无法选择文件。";
constexpr std::u16string_view kInitialFilter = u"???|*.err";
constexpr std::u16string_view kDialogTitle = u"请选择要上传的媒体文件";

// Empty, or U+0020 only.
bool IsBlank(std::u16string_view text) {
  return text.find_first_not_of(u' ') == std::u16string_view::npos;
}

template <typename Integer>
std::u16string Decimal(Integer value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::u16string(digits, end);
}

// The extension of a path or pattern: from its last "." to its end; empty
// when it has none.
std::u16string_view Extension(std::u16string_view text) {
  const auto dot = text.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : text.substr(dot);
}

// The filter's patterns are the fields after each description ("desc|*.mp4;*.avi|...").
// A substring of the filter text alone would let ".a" through "*.avi", so the
// extension must also be one pattern's extension. Both sides lower-cased.
bool FilterAllows(std::u16string_view filter, std::u16string_view extension) {
  if (extension.empty()) return false;
  const std::u16string lower_filter = LowerCase(filter);
  const std::u16string lower_extension = LowerCase(extension);
  if (lower_filter.find(lower_extension) == std::u16string::npos) return false;
  std::u16string_view rest = lower_filter;
  for (bool pattern_field = false;; pattern_field = !pattern_field) {
    const auto bar = rest.find(u'|');
    std::u16string_view field = rest.substr(0, bar);
    while (pattern_field && !field.empty()) {
      const auto semicolon = field.find(u';');
      std::u16string_view pattern = field.substr(0, semicolon);
      while (!pattern.empty() && pattern.front() == u' ') pattern.remove_prefix(1);
      while (!pattern.empty() && pattern.back() == u' ') pattern.remove_suffix(1);
      if (Extension(pattern) == lower_extension) return true;
      if (semicolon == std::u16string_view::npos) break;
      field.remove_prefix(semicolon + 1);
    }
    if (bar == std::u16string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

// Sets the flag for the length of a scope.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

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
  SetFtp(nullptr);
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
  if (!mUploading) mFace.Browse().SetEnabled(vNewValue);
}
void UC_FtpUpload::SetComdUploadEnabled(bool vNewValue) {
  mUploadWanted = vNewValue;
  if (!mUploading) mFace.Upload().SetEnabled(vNewValue);
}

void UC_FtpUpload::ShowBusy(bool busy) {
  mFace.Browse().SetEnabled(!busy && mBrowseWanted);
  mFace.Upload().SetEnabled(!busy && mUploadWanted);
}

UC_FtpUploadLargeEvents* UC_FtpUpload::LargeSink() const {
  return dynamic_cast<UC_FtpUploadLargeEvents*>(mSink);
}
void UC_FtpUpload::SetComdCancelEnabled(bool vNewValue) { mFace.Cancel().SetEnabled(vNewValue); }

void UC_FtpUpload::Advise(UC_FtpUploadEvents* sink) { mSink = sink; }

void UC_FtpUpload::Show(const std::u16string& text) {
  mFace.Label1().SetCaption(text);
  mFace.Label1().Refresh();
}

void UC_FtpUpload::RaiseError(const std::u16string& text) {
  if (mSink != nullptr) mSink->UCError(text);
}

void UC_FtpUpload::Report(const std::u16string& text) {
  Show(text);
  RaiseError(text);
}

void UC_FtpUpload::ReportTransferFailure(std::uint32_t code) {
  Show(std::u16string(kUploadFailed) + u"(" + Decimal(code) + u")");
  RaiseError(std::u16string(kUploadFailed));
}

void UC_FtpUpload::ReportLocalFile(const std::u16string& path) {
  bool exists = false;
  try {
    exists = PathExists(path);
  } catch (const std::exception&) {
  }
  Report(std::u16string(exists ? kFileUnreadable : kFileMissing));
}

std::shared_ptr<cFTP> UC_FtpUpload::NewFtp() const {
  FtpEnvironment environment;
  environment.codepage = mEnvironment.codepage;
  environment.loop = &mFace.Loop();
  environment.box = &mFace.Box();
  environment.options = mEnvironment.ftp_options;
  return cFTP::Create(environment);
}

void UC_FtpUpload::SetFtp(std::shared_ptr<cFTP> ftp) {
  if (cslFtp1) cslFtp1->Connect(nullptr);
  cslFtp1 = std::move(ftp);
  if (cslFtp1) cslFtp1->Connect(this);
}

bool UC_FtpUpload::OpenFtp() {
  return cslFtp1->OpenConnection(mSettings.mHost, mSettings.mPort, mSettings.mUid,
                                 mSettings.mPwd);
}

void UC_FtpUpload::CloseFtp() {
  if (!cslFtp1) return;
  // Released even when closing throws: the next upload starts clean.
  auto ftp = cslFtp1;
  SetFtp(nullptr);
  (void)ftp->CloseConnection();
}

// ---- Browse -------------------------------------------------------------

void UC_FtpUpload::comd1_Browse() {
  if (mUploading) return;
  try {
    if (!Configured()) {
      Report(std::u16string(kNotConfigured));
      return;
    }
    OpenFileDialog& dialog = mFace.SelectFile();
    dialog.ShowOpen();
    TextBox& text1 = mFace.Text1();
    text1.SetText(dialog.FileName());
    const std::u16string path = text1.Text();
    if (path.empty()) return;
    if (!PathExists(path)) {
      RaiseError(std::u16string(kFileMissing));
      return;
    }
    // No "." anywhere: no extension, so no type the filter could allow.
    if (!FilterAllows(dialog.Filter(), Extension(path))) {
      text1.SetText(u"");
      RaiseError(std::u16string(kTypeRefused));
    }
  } catch (const std::exception&) {
    Report(std::u16string(kBrowseFailed));
  }
}

// ---- Upload -------------------------------------------------------------

void UC_FtpUpload::comd1_Upload() {
  // A click inside the running transfer's yields would take its cFTP object.
  if (mUploading) return;
  // Clicks on these two inside the transfer's yields would be refused
  // anyway; the face says so instead of looking ready.
  mBrowseWanted = mFace.Browse().Enabled();
  mUploadWanted = mFace.Upload().Enabled();
  ShowBusy(true);
  FlagScope busy(mUploading);
  struct Restore {
    UC_FtpUpload& control;
    ~Restore() { control.ShowBusy(false); }
  } restore{*this};
  try {
    RunUpload();
  } catch (const std::exception&) {
    // Nothing may reach the host as an error: what failed is told in words.
    try {
      Report(std::u16string(kUploadFailed));
      CloseFtp();
    } catch (const std::exception&) {
      SetFtp(nullptr);
    }
  }
}

void UC_FtpUpload::RunUpload() {
  const std::u16string path = mFace.Text1().Text();
  bool directory_ok = true;
  mFace.ProgressBar1().SetValue(0);
  Show(u"");
  if (!Configured()) {
    Report(std::u16string(kNotConfigured));
    return;
  }
  if (IsBlank(path)) {
    RaiseError(std::u16string(kChooseFile));
    return;
  }
  Show(std::u16string(kVerifying));

  try {
    mFileName = BareName(path);
    const std::int64_t length = FileLength(path);
    if (length > std::numeric_limits<std::int32_t>::max() && !TakesLargeFiles()) {
      mFileSize = 0;
      mCrcString.clear();
      Report(std::u16string(kFileTooLarge));
      return;
    }
    mCrcString = HashFile(path, kCalgMd5, &mHashed);
    // The size that the digest covered is the size that is sent and reported.
    if (mHashed.size > std::numeric_limits<std::int32_t>::max() && !TakesLargeFiles()) {
      mFileSize = 0;
      mCrcString.clear();
      Report(std::u16string(kFileTooLarge));
      return;
    }
    mFileSizeLarge = mHashed.size;
    mFileSize = static_cast<std::int32_t>(
        std::min<std::int64_t>(mHashed.size, std::numeric_limits<std::int32_t>::max()));
  } catch (const Error&) {
    ReportLocalFile(path);
    return;
  }

  SetFtp(NewFtp());
  Show(std::u16string(kConnecting));
  if (!OpenFtp()) {
    RaiseError(std::u16string(kCannotConnectReport));
    Show(std::u16string(kCannotConnectStatus));
    CloseFtp();
    return;
  }

  if (IsBlank(mSettings.mDir)) {
    mRemoteFile = mFileName;
  } else {
    mRemoteFile = mSettings.mDir + u"/" + mFileName;
    directory_ok = cslFtp1->CreateDirectory(mSettings.mDir);
    // The directory step may have left this connection inside mDir; the
    // remote path is resolved from the initial directory of a fresh one.
    (void)cslFtp1->CloseConnection();
    SetFtp(nullptr);
    SetFtp(NewFtp());
    (void)OpenFtp();
  }

  if (cslFtp1->IsExists(mRemoteFile)) {
    Report(std::u16string(kRemoteExists));
    CloseFtp();
    return;
  }
  if (!directory_ok) {
    RaiseError(std::u16string(kNoRemoteFolder));
    Show(std::u16string(kNoRemoteFolder));
    CloseFtp();
    return;
  }
  RunTransfer(path);
}

void UC_FtpUpload::RunTransfer(const std::u16string& path) {
  // Our own reference: the completion takes the object out of cslFtp1 and
  // closes it while PutFile still runs on it.
  const std::shared_ptr<cFTP> transfer = cslFtp1;
  mCancelAsked = false;
  mTransferEnded = false;
  mCompletionFailed = false;
  mUploaded = false;

  bool sent = false;
  try {
    sent = TakesLargeFiles() ? transfer->PutFileLarge(path, mFileSizeLarge, mRemoteFile, &mHashed)
                             : transfer->PutFile(path, mFileSize, mRemoteFile, &mHashed);
  } catch (const Error&) {
    // The local file went away or could not be read while being sent.
    ReportLocalFile(path);
    RemovePartialFile(transfer);
    CloseFtp();
    return;
  }

  if (sent) {
    // Short of 100 % with no cancel: nothing confirmed the upload.
    if (!mTransferEnded && !mCancelAsked) ReportTransferFailure(transfer->LastError());
  } else if (!mCompletionFailed) {
    ReportTransferFailure(transfer->LastError());
  }
  if (!mUploaded) RemovePartialFile(transfer);
  CloseFtp();
}

void UC_FtpUpload::RemovePartialFile(const std::shared_ptr<cFTP>& transfer) {
  if (!transfer->RemoteFileTouched()) return;
  // The name was proved absent just before the transfer, so whatever the
  // server holds under it now is ours. A failure here adds no report: the
  // transfer's own failure has been told.
  try {
    if (transfer->Connected() && transfer->DeleteFile(mRemoteFile)) return;
    // Not cslFtp1: nothing of this object may reach the event handler.
    const std::shared_ptr<cFTP> fresh = NewFtp();
    if (fresh->OpenConnection(mSettings.mHost, mSettings.mPort, mSettings.mUid, mSettings.mPwd))
      (void)fresh->DeleteFile(mRemoteFile);
    (void)fresh->CloseConnection();
  } catch (const std::exception&) {
  }
}

// ---- Progress and completion --------------------------------------------

void UC_FtpUpload::PutFileIng(const std::u16string& FileName, std::int32_t TotalSize,
                              std::int32_t PutSize, bool Cancel) {
  cslFtp1_PutFileIng(FileName, TotalSize, PutSize, Cancel);
}

void UC_FtpUpload::PutFileIngLarge(const std::u16string& FileName, std::int64_t TotalSize,
                                   std::int64_t PutSize, bool Cancel) {
  Progress(FileName, TotalSize, PutSize, Cancel);
}

void UC_FtpUpload::cslFtp1_PutFileIng(const std::u16string& FileName, std::int32_t TotalSize,
                                      std::int32_t PutSize, bool Cancel) {
  Progress(FileName, TotalSize, PutSize, Cancel);
}

void UC_FtpUpload::Progress(const std::u16string& FileName, std::int64_t TotalSize,
                            std::int64_t PutSize, bool Cancel) {
  try {
    // After the last "/", or the whole name: the same rule as a local path's.
    const std::u16string bare_name = BareName(FileName);
    const std::int16_t percent = TransferPercent(PutSize, TotalSize);
    if (Cancel) mCancelAsked = true;
    bool uploaded = false;
    if (percent < 100) {
      mFace.Label1().SetCaption(std::u16string(kProgress) + Decimal(percent) + u"%");
    } else {
      uploaded = Complete(bare_name);
    }
    mFace.ProgressBar1().SetValue(static_cast<float>(percent));
    // A cancel that came too late to stop anything: the upload is done, and
    // the face says so.
    if (Cancel && !uploaded) {
      mFace.Label1().SetCaption(std::u16string(kCancelled));
      mFace.ProgressBar1().SetValue(0);
    }
  } catch (const std::exception&) {
    // Thrown back through PutFile it would end the transfer as a local-file
    // failure; the completion's failure is reported here instead.
    mTransferEnded = true;
    mCompletionFailed = true;
    Report(std::u16string(kUploadFailed));
  }
}

bool UC_FtpUpload::Complete(const std::u16string& bare_name) {
  mTransferEnded = true;
  if (!cslFtp1) return false;
  const std::shared_ptr<cFTP> transfer = cslFtp1;
  // Closing ends the stored file; a server that does not confirm it has no
  // complete copy, so this is no success.
  if (!transfer->CloseConnection()) {
    mCompletionFailed = true;
    SetFtp(nullptr);
    ReportTransferFailure(transfer->LastError());
    return false;
  }
  SetFtp(nullptr);
  SetFtp(NewFtp());
  (void)OpenFtp();
  mModifyTime = cslFtp1->GetLastWriteTime(mRemoteFile);
  // The reconnect gave no time (refused, or the path not listed): the time
  // that the transfer's own connection read beats the zero stamp.
  if (!cslFtp1->LastWriteTimeFound()) {
    if (auto confirmed = transfer->ConfirmedWriteTime()) mModifyTime = *confirmed;
  }
  CloseFtp();
  Show(bare_name + std::u16string(kUploaded));

  std::int16_t id = 0;
  try {
    id = MediafileId();
  } catch (const Error&) {
    // Never set by the host: the event still carries the other five values.
  }
  mUploaded = true;
  if (UC_FtpUploadLargeEvents* large = LargeSink()) {
    large->UploadSuccessLarge(id, bare_name, FormatOleDate(mModifyTime), mFileSizeLarge,
                              mCrcString, u"0");
  } else if (mSink != nullptr) {
    mSink->UploadSuccess(id, bare_name, FormatOleDate(mModifyTime), mFileSize, mCrcString, u"0");
  }
  return true;
}

// ---- Cancel -------------------------------------------------------------

void UC_FtpUpload::comd1_Cancel() {
  try {
    if (!Configured()) {
      Report(std::u16string(kNotConfigured));
      return;
    }
    if (cslFtp1) {
      cslFtp1->Cancel();
      if (mUploading) mCancelAsked = true;
    }
  } catch (const std::exception&) {
    // Cancel only sets a flag; nothing here is worth a report.
  }
}

}  // namespace ovix
