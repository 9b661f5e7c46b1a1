#include "control/uc_ftpupload.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// The filter's patterns are the fields after each description
// ("desc|*.mp4;*.avi|..."), separated by ";", "," or white space. A
// substring of the filter text alone would let ".a" through "*.avi", so the
// extension must also be one pattern's whole extension. A wildcard pattern
// counts in any field, so that a filter without descriptions ("*.mp4") or
// with its fields out of step ("v|mp4|*.mp4") still means its patterns; a
// description's plain words ("Clip.avi files") are none. Both sides
// lower-cased.
bool IsPatternSeparator(char16_t c) {
  switch (c) {
    case u';': case u',': case u' ': case u'\t': case u'\n': case u'\r': case u'\v': case u'\f':
    case u'\u3000': case u'\uff1b': case u'\uff0c':  // ideographic space, full-width ; and ,
      return true;
    default:
      return false;
  }
}

bool FilterAllows(std::u16string_view filter, std::u16string_view extension) {
  if (extension.empty()) return false;
  const std::u16string lower_filter = LowerCase(filter);
  const std::u16string lower_extension = LowerCase(extension);
  if (lower_filter.find(lower_extension) == std::u16string::npos) return false;
  std::u16string_view rest = lower_filter;
  for (bool pattern_field = false;; pattern_field = !pattern_field) {
    const auto bar = rest.find(u'|');
    std::u16string_view field = rest.substr(0, bar);
    while (!field.empty()) {
      std::size_t end = 0;
      while (end < field.size() && !IsPatternSeparator(field[end])) ++end;
      const std::u16string_view pattern = field.substr(0, end);
      const bool wildcard = pattern.find_first_of(u"*?") != std::u16string_view::npos;
      if ((pattern_field || wildcard) && Extension(pattern) == lower_extension) return true;
      field.remove_prefix(end == field.size() ? end : end + 1);
    }
    if (bar == std::u16string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

ErrorDetail StepOnly(ErrorStep step) {
  ErrorDetail detail;
  detail.step = step;
  return detail;
}

// A local file's failure: the file services' ovix::Error carries 53 for
// "no file to read there" and the errno otherwise. 53 stands for a
// directory, a FIFO or a hidden file as well as for nothing: the detail
// names which.
ErrorDetail LocalDetail(ErrorStep step, const Error& error, std::u16string_view path) {
  ErrorDetail detail;
  detail.step = step;
  detail.code_text = FromUtf8(error.what());
  detail.system_error = error.system_error();
  if (error.kind() == ErrorKind::kControl && error.number() == kFileNotFound) {
    switch (KindOfPath(path)) {
      case PathKind::kNothing:
        detail.system_error = ENOENT;
        break;
      case PathKind::kDirectory:
        detail.system_error = EISDIR;
        break;
      case PathKind::kOther:
        detail.system_error = 0;
        detail.code_text = u"not a regular file (a FIFO, a device or a socket): ";
        detail.code_text += path;
        break;
      case PathKind::kRegularFile:
        detail.system_error = 0;
        detail.code_text = u"a hidden file (its name begins with \".\"): ";
        detail.code_text += path;
        break;
    }
  }
  detail.system_error_text = FromUtf8(SystemErrorText(detail.system_error));
  return detail;
}

// The longest that each wait of a cleanup may take.
constexpr std::chrono::milliseconds kCleanupTimeout{3'000};

constexpr std::u16string_view kActiveModeHint =
    u"The server could not open the data connection back to this machine (active mode): "
    u"a firewall or NAT between them blocks it. Try passive mode (--passive, or the Passive "
    u"setting or property).";
constexpr std::u16string_view kPassiveModeHint =
    u"The server's passive data port could not be reached (passive mode): a firewall between "
    u"this machine and the server blocks it. The server's administrator must open its passive "
    u"port range, or try active mode (without --passive, or the Passive setting or property off).";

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

UC_FtpUploadDetailEvents* UC_FtpUpload::DetailSink() const {
  return dynamic_cast<UC_FtpUploadDetailEvents*>(mSink);
}

UC_FtpUploadExtraEvents* UC_FtpUpload::ExtraSink() const {
  return dynamic_cast<UC_FtpUploadExtraEvents*>(mSink);
}
void UC_FtpUpload::SetComdCancelEnabled(bool vNewValue) { mFace.Cancel().SetEnabled(vNewValue); }

void UC_FtpUpload::Advise(UC_FtpUploadEvents* sink) { mSink = sink; }

void UC_FtpUpload::Show(const std::u16string& text) {
  mFace.Label1().SetCaption(text);
  mFace.Label1().Refresh();
}

void UC_FtpUpload::RaiseError(const std::u16string& text, const ErrorDetail& detail) {
  if (UC_FtpUploadDetailEvents* with_detail = DetailSink()) {
    with_detail->UCErrorDetail(text, detail);
  } else if (mSink != nullptr) {
    mSink->UCError(text);
  }
}

void UC_FtpUpload::Report(const std::u16string& text, const ErrorDetail& detail) {
  Show(text);
  RaiseError(text, detail);
}

ErrorDetail UC_FtpUpload::FtpDetail(ErrorStep step, const cFTP& ftp) const {
  const CodePage& page =
      mEnvironment.codepage != nullptr ? *mEnvironment.codepage : CodePage::System();
  const inet::FailureDetail& failure = ftp.LastFailure();
  ErrorDetail detail;
  detail.step = step;
  detail.code = ftp.LastError();
  detail.code_text = FromUtf8(inet::CodeText(detail.code));
  // The command of the failure itself, not one sent after it (a QUIT).
  detail.command = page.FromAnsi(failure.command);
  detail.reply_code = failure.reply_code;
  // The reply's line ends are the protocol's, not the text's.
  std::string_view reply = failure.reply_text;
  while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.remove_suffix(1);
  detail.reply_text = page.FromAnsi(reply);
  detail.system_error = failure.system_error;
  detail.system_error_text = FromUtf8(SystemErrorText(failure.system_error));
  if (step == ErrorStep::kDataConnection) {
    switch (failure.data_fault) {
      case inet::DataFault::kPortUnreachable: detail.hint = std::u16string(kPassiveModeHint); break;
      case inet::DataFault::kNotConnectedBack: detail.hint = std::u16string(kActiveModeHint); break;
      case inet::DataFault::kNone: break;
    }
  }
  return detail;
}

void UC_FtpUpload::ReportTransferFailure(const cFTP& transfer) {
  Show(std::u16string(kUploadFailed) + u"(" + Decimal(transfer.LastError()) + u")");
  ErrorDetail detail;
  if (transfer.LastError() == inet::kLocalFileChanged) {
    detail = FtpDetail(ErrorStep::kReading, transfer);
  } else if (mReconnectFailure && !transfer.Connected() && transfer.LastError() == inet::kInvalidHandle) {
    // Nothing could be sent without the connection that the reconnect did
    // not make: that is what failed.
    detail = *mReconnectFailure;
  } else {
    detail = FtpDetail(TransferStep(transfer.LastFailure()), transfer);
  }
  RaiseError(std::u16string(kUploadFailed), detail);
}

void UC_FtpUpload::ReportExistenceFailure(const cFTP& ftp) {
  Show(std::u16string(kUploadFailed) + u"(" + Decimal(ftp.LastError()) + u")");
  // Without the connection that the reconnect did not make, nothing could
  // be asked: that is what failed.
  const ErrorDetail detail = mReconnectFailure && !ftp.Connected()
                                 ? *mReconnectFailure
                                 : FtpDetail(ExistenceStep(ftp.LastFailure()), ftp);
  RaiseError(std::u16string(kUploadFailed), detail);
}

void UC_FtpUpload::ReportLocalFile(const std::u16string& path, ErrorStep step,
                                   const Error& error) {
  bool exists = false;
  try {
    exists = PathExists(path);
  } catch (const std::exception&) {
  }
  Report(std::u16string(exists ? kFileUnreadable : kFileMissing), LocalDetail(step, error, path));
}

inet::Options UC_FtpUpload::ClickOptions() {
  inet::Options options = mEnvironment.ftp_options;
  // The click's connections (up to four: connect, after the directory, the
  // completion's, a removal) ask the server's capabilities once.
  options.capabilities = inet::NewCapabilityMemo();
  if (options.transcript) {
    options.transcript = [host = std::move(options.transcript)](std::string_view line) {
      // Masked here too: whatever the transport writes, no host sees the password.
      constexpr std::string_view kPass = "> PASS ";
      if (line.starts_with(kPass)) line = "> PASS ****";
      host(line);
    };
  }
  return options;
}

std::shared_ptr<cFTP> UC_FtpUpload::NewFtp() const { return NewFtp(mClickOptions); }

std::shared_ptr<cFTP> UC_FtpUpload::NewFtp(const inet::Options& options) const {
  FtpEnvironment environment;
  environment.codepage = mEnvironment.codepage;
  environment.yield = [&face = mFace] { face.Loop().Yield(); };
  environment.show_message = [&face = mFace](const std::u16string& text) { face.Box().Show(text); };
  environment.options = options;
  return cFTP::Create(environment);
}

void UC_FtpUpload::SetFtp(std::shared_ptr<cFTP> ftp) {
  if (cslFtp1) cslFtp1->SetEventSink(nullptr);
  cslFtp1 = std::move(ftp);
  if (cslFtp1) cslFtp1->SetEventSink(this);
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
      if (UC_FtpUploadExtraEvents* extra = ExtraSink()) extra->FileChosen(path);
    }
  } catch (const std::exception& e) {
    ErrorDetail detail = StepOnly(ErrorStep::kSelection);
    detail.code_text = FromUtf8(e.what());
    Report(std::u16string(kBrowseFailed), detail);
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
  mClickOptions = ClickOptions();
  mStep = ErrorStep::kNone;
  mReconnectFailure.reset();
  struct Restore {
    UC_FtpUpload& control;
    ~Restore() { control.ShowBusy(false); }
  } restore{*this};
  try {
    RunUpload();
  } catch (const std::exception& e) {
    // Nothing may reach the host as an error: what failed is told in words.
    try {
      ErrorDetail detail = StepOnly(mStep);
      detail.code_text = FromUtf8(e.what());
      Report(std::u16string(kUploadFailed), detail);
      CloseFtp();
    } catch (const std::exception&) {
      SetFtp(nullptr);
    }
  }
}

void UC_FtpUpload::RunUpload() {
  const std::u16string path = mFace.Text1().Text();
  bool directory_ok = true;
  ErrorDetail directory_failure;
  mFace.ProgressBar1().SetValue(0);
  Show(u"");
  if (!Configured()) {
    Report(std::u16string(kNotConfigured), StepOnly(ErrorStep::kConfiguration));
    return;
  }
  if (IsBlank(path)) {
    RaiseError(std::u16string(kChooseFile), StepOnly(ErrorStep::kSelection));
    return;
  }
  Show(std::u16string(kVerifying));

  ErrorDetail too_large = StepOnly(ErrorStep::kLocalFile);
  too_large.code_text = u"files of 2^31 bytes or more need the host's large-file setting";
  try {
    mStep = ErrorStep::kLocalFile;
    mFileName = BareName(path);
    const std::int64_t length = FileLength(path);
    if (length > std::numeric_limits<std::int32_t>::max() && !TakesLargeFiles()) {
      mFileSize = 0;
      mCrcString.clear();
      Report(std::u16string(kFileTooLarge), too_large);
      return;
    }
    mStep = ErrorStep::kDigest;
    mCrcString = HashFile(path, kCalgMd5, &mHashed);
    // The size that the digest covered is the size that is sent and reported.
    if (mHashed.size > std::numeric_limits<std::int32_t>::max() && !TakesLargeFiles()) {
      mFileSize = 0;
      mCrcString.clear();
      Report(std::u16string(kFileTooLarge), too_large);
      return;
    }
    mFileSizeLarge = mHashed.size;
    mFileSize = static_cast<std::int32_t>(
        std::min<std::int64_t>(mHashed.size, std::numeric_limits<std::int32_t>::max()));
  } catch (const Error& e) {
    ReportLocalFile(path, mStep, e);
    return;
  }

  mStep = ErrorStep::kConnect;
  SetFtp(NewFtp());
  Show(std::u16string(kConnecting));
  if (!OpenFtp()) {
    RaiseError(std::u16string(kCannotConnectReport),
               FtpDetail(ConnectStep(cslFtp1->LastFailure()), *cslFtp1));
    Show(std::u16string(kCannotConnectStatus));
    CloseFtp();
    return;
  }

  if (IsBlank(mSettings.mDir)) {
    mRemoteFile = mFileName;
  } else {
    mRemoteFile = mSettings.mDir + u"/" + mFileName;
    mStep = ErrorStep::kDirectory;
    directory_ok = cslFtp1->CreateDirectory(mSettings.mDir);
    if (!directory_ok) directory_failure = FtpDetail(ErrorStep::kDirectory, *cslFtp1);
    // The directory step may have left this connection inside mDir; the
    // remote path is resolved from the initial directory of a fresh one.
    (void)cslFtp1->CloseConnection();
    SetFtp(nullptr);
    SetFtp(NewFtp());
    mStep = ErrorStep::kConnect;
    if (!OpenFtp()) mReconnectFailure = FtpDetail(ConnectStep(cslFtp1->LastFailure()), *cslFtp1);
  }

  mStep = ErrorStep::kExistence;
  if (cslFtp1->IsExists(mRemoteFile)) {
    ErrorDetail detail = StepOnly(ErrorStep::kExistence);
    detail.code_text = u"the server lists a file of that name";
    Report(std::u16string(kRemoteExists), detail);
    CloseFtp();
    return;
  }
  if (!directory_ok) {
    RaiseError(std::u16string(kNoRemoteFolder), directory_failure);
    Show(std::u16string(kNoRemoteFolder));
    CloseFtp();
    return;
  }
  if (cslFtp1->LastExistence() == Existence::kUnknown) {
    // Not knowing whether the name is taken is no licence to overwrite it:
    // this ends as a transfer that could not start. A server that refuses
    // to list (a drop box) is another matter, and gets the upload.
    ReportExistenceFailure(*cslFtp1);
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
  mProgressSent = -1;

  bool sent = false;
  mStep = ErrorStep::kTransfer;
  try {
    sent = TakesLargeFiles() ? transfer->PutFileLarge(path, mFileSizeLarge, mRemoteFile, &mHashed)
                             : transfer->PutFile(path, mFileSize, mRemoteFile, &mHashed);
  } catch (const Error& e) {
    // The local file went away or could not be read while being sent.
    ReportLocalFile(path, ErrorStep::kReading, e);
    RemovePartialFile(transfer);
    CloseFtp();
    return;
  }

  if (sent) {
    // Short of 100 % with no cancel: nothing confirmed the upload.
    if (!mTransferEnded && !mCancelAsked) ReportTransferFailure(*transfer);
  } else if (!mCompletionFailed) {
    ReportTransferFailure(*transfer);
  }
  if (!mUploaded) RemovePartialFile(transfer);
  CloseFtp();
  // Told once the partial copy is gone, so that a host may retry at once.
  if (sent && mCancelAsked && !mTransferEnded) {
    if (UC_FtpUploadExtraEvents* extra = ExtraSink()) extra->UploadCancelled();
  }
}

void UC_FtpUpload::RemovePartialFile(const std::shared_ptr<cFTP>& transfer) {
  // Only what this click itself wrote may go: the name was proved absent
  // just before, the server took up our STOR and named no other file. In
  // every other case whatever the server holds there may be somebody's.
  if (!transfer->RemoteFileIsOurs()) return;
  // A failure here adds no report: the transfer's own failure has been
  // told. Each wait is short, so that a server that has stopped answering
  // does not hold the end of a cancel.
  try {
    transfer->LimitTimeouts(kCleanupTimeout);
    if (transfer->Connected() && transfer->DeleteFile(mRemoteFile)) return;
    // The transfer's connection first: servers may allow one per user.
    (void)transfer->CloseConnection();
    // Not cslFtp1: nothing of this object may reach the event handler.
    inet::Options options = mClickOptions;
    options.connect_timeout = std::min(options.connect_timeout, kCleanupTimeout);
    options.io_timeout = std::min(options.io_timeout, kCleanupTimeout);
    const std::shared_ptr<cFTP> fresh = NewFtp(options);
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
    // The event of a stopped transfer repeats the last count: no news.
    if (PutSize != mProgressSent) {
      mProgressSent = PutSize;
      if (UC_FtpUploadExtraEvents* extra = ExtraSink())
        extra->UploadProgress(percent, PutSize, TotalSize);
    }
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
  } catch (const std::exception& e) {
    // Thrown back through PutFile it would end the transfer as a local-file
    // failure; the completion's failure is reported here instead.
    mTransferEnded = true;
    mCompletionFailed = true;
    ErrorDetail detail = StepOnly(mStep);
    detail.code_text = FromUtf8(e.what());
    Report(std::u16string(kUploadFailed), detail);
  }
}

bool UC_FtpUpload::Complete(const std::u16string& bare_name) {
  mTransferEnded = true;
  if (!cslFtp1) return false;
  const std::shared_ptr<cFTP> transfer = cslFtp1;
  // Closing ends the stored file; a server that does not confirm it has no
  // complete copy, so this is no success.
  mStep = ErrorStep::kConfirmation;
  if (!transfer->CloseConnection()) {
    mCompletionFailed = true;
    SetFtp(nullptr);
    ReportTransferFailure(*transfer);
    return false;
  }
  mStep = ErrorStep::kRemoteTime;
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
      Report(std::u16string(kNotConfigured), StepOnly(ErrorStep::kConfiguration));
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
