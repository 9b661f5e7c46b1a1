#include "control/upload_run.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <exception>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <openssl/rand.h>

#include "control/login_ahead.h"
#include "control/progress.h"
#include "control/texts.h"
#include "digest/mhashfile.h"
#include "face/face.h"
#include "platform/codepage.h"
#include "platform/error.h"

namespace ovix {
namespace {

using namespace texts;

// The longest that each wait of a cleanup may take.
constexpr std::chrono::milliseconds kCleanupTimeout{3'000};

// A file up to this size is sent in moments: the completion's login begins
// with the one before the transfer. A longer transfer starts it once its
// pace, measured over kPaceSample at least, says kCompletionLead is left,
// so that the login is not held idle into a server's idle timeout (300 s
// with vsftpd); one that timed out all the same is logged in again.
// None connects in the last kQuietEnd of a transfer: a server may take a
// connection that arrives as the data connection closes for that one
// (pyftpdlib in active mode then never reads its commands again).
constexpr std::int64_t kEarlyCompletionBytes = 1 << 20;
constexpr std::chrono::duration<double> kPaceSample{1.0};
constexpr std::chrono::duration<double> kCompletionLead{10.0};
constexpr std::chrono::duration<double> kQuietEnd{2.0};

// Empty, or U+0020 only.
bool IsBlank(std::u16string_view text) {
  return text.find_first_not_of(u' ') == std::u16string_view::npos;
}

// The host's options for one click: its connections (up to four: connect,
// after the directory, the completion's, a removal) ask the server's
// capabilities once, and its transcript never sees a password.
inet::Options ClickOptions(inet::Options options) {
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

// 8 hexadecimal digits from the system's CSPRNG: a temporary name that
// nobody else picks, and that nobody could guess to plant a file there.
std::u16string RandomToken() {
  unsigned char bytes[4];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a name");
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string token;
  for (unsigned char b : bytes) {
    token += kDigits[b >> 4];
    token += kDigits[b & 0xF];
  }
  return token;
}

}  // namespace

UploadRun::UploadRun(const UploadSetup& setup, UploadRunEvents& events)
    : face_(setup.face),
      settings_(setup.settings),
      codepage_(setup.codepage),
      options_(ClickOptions(setup.options)),
      large_files_(setup.large_files),
      verify_on_server_(setup.verify_on_server),
      temp_name_(setup.temp_name),
      events_(events),
      retries_(setup.retries) {}

UploadRun::~UploadRun() { SetFtp(nullptr); }

void UploadRun::SetStage(UploadStage stage) { stage_ = stage; }

void UploadRun::SetOutcome(TransferOutcome outcome) {
  // A Cancel after the final event comes too late to change how it ended.
  if (outcome == TransferOutcome::kCancelled && outcome_ != TransferOutcome::kSending) return;
  outcome_ = outcome;
}

ErrorStep UploadRun::Step() const {
  switch (stage_) {
    case UploadStage::kStart: return ErrorStep::kNone;
    case UploadStage::kLocalFile: return ErrorStep::kLocalFile;
    case UploadStage::kDigest: return ErrorStep::kDigest;
    case UploadStage::kConnect: return ErrorStep::kConnect;
    case UploadStage::kDirectory: return ErrorStep::kDirectory;
    case UploadStage::kExistence: return ErrorStep::kExistence;
    case UploadStage::kTransfer: return ErrorStep::kTransfer;
    case UploadStage::kConfirmation: return ErrorStep::kConfirmation;
    case UploadStage::kRemoteTime: return ErrorStep::kRemoteTime;
    case UploadStage::kDone:
    case UploadStage::kFailed:
    case UploadStage::kCancelled: return ErrorStep::kNone;
  }
  return ErrorStep::kNone;
}

const CodePage& UploadRun::Page() const {
  return codepage_ != nullptr ? *codepage_ : CodePage::System();
}

// ---- The click ----------------------------------------------------------

void UploadRun::Run() {
  try {
    RunSteps();
  } catch (const std::exception& e) {
    // Nothing may reach the host as an error: what failed is told in words.
    DropEarlyLogins();
    try {
      ErrorDetail detail = StepOnly(Step());
      detail.code_text = FromUtf8(e.what());
      Report(std::u16string(kUploadFailed), detail);
      CloseFtp();
    } catch (const std::exception&) {
      SetFtp(nullptr);
    }
  }
  DropEarlyLogins();
  if (stage_ != UploadStage::kDone && stage_ != UploadStage::kCancelled)
    SetStage(UploadStage::kFailed);
}

void UploadRun::Cancel() {
  // Between two attempts (closing the broken one, pausing) there is no
  // transfer to stop: the resume sees the flag before its next step.
  if (pausing_ || (resuming_ && !cslFtp1)) {
    pause_cancelled_ = true;
    return;
  }
  if (!cslFtp1) return;
  cslFtp1->Cancel();
  SetOutcome(TransferOutcome::kCancelled);
}

void UploadRun::RunSteps() {
  const std::u16string path = face_.Text1().Text();
  face_.ProgressBar1().SetValue(0);
  Show(u"");
  if (settings_.mPara.empty()) {
    Report(std::u16string(kNotConfigured), StepOnly(ErrorStep::kConfiguration));
    return;
  }
  if (IsBlank(path)) {
    Fail(std::u16string(kChooseFile), StepOnly(ErrorStep::kSelection));
    return;
  }
  Show(std::u16string(kVerifying));
  if (!TakeLocalFile(path)) return;

  SetStage(UploadStage::kConnect);
  // The login after the directory step runs alongside this one: it connects
  // once this one has its connection, and sends its PASS once this one is
  // in, so that a wrong password is tried once.
  const auto first_connected = std::make_shared<Signal>();
  inet::Options first = options_;
  first.connected = [first_connected, then = options_.connected] {
    first_connected->Mark();
    if (then) then();
  };
  SetFtp(NewFtp(first));
  if (!IsBlank(settings_.mDir)) next_login_ = LoginEarly(nullptr, first_connected, true);
  Show(std::u16string(kConnecting));
  if (!OpenFtp()) {
    DropEarlyLogins();
    Fail(std::u16string(kCannotConnectReport),
         FtpDetail(ConnectStep(cslFtp1->LastFailure()), *cslFtp1));
    Show(std::u16string(kCannotConnectStatus));
    CloseFtp();
    return;
  }
  if (next_login_) next_login_->Release();
  // The completion's login runs while the connections before it work.
  LoginEarlyForCompletion(0, file_size_large_);

  bool directory_ok = true;
  ErrorDetail directory_failure;
  if (IsBlank(settings_.mDir)) {
    remote_file_ = file_name_;
  } else {
    remote_file_ = settings_.mDir + u"/" + file_name_;
    SetStage(UploadStage::kDirectory);
    directory_ok = cslFtp1->CreateDirectory(settings_.mDir);
    if (!directory_ok) directory_failure = FtpDetail(ErrorStep::kDirectory, *cslFtp1);
    // The directory step may have left this connection inside mDir; the
    // remote path is resolved from the initial directory of a fresh one.
    (void)cslFtp1->CloseConnection();
    SetFtp(nullptr);
    SetStage(UploadStage::kConnect);
    if (!NextLogin(next_login_)) reconnect_failure_ = FtpDetail(ConnectStep(cslFtp1->LastFailure()), *cslFtp1);
  }

  SetStage(UploadStage::kExistence);
  if (cslFtp1->IsExists(remote_file_)) {
    ErrorDetail detail = StepOnly(ErrorStep::kExistence);
    detail.code_text = u"the server lists a file of that name";
    Report(std::u16string(kRemoteExists), detail);
    CloseFtp();
    return;
  }
  if (!directory_ok) {
    Fail(std::u16string(kNoRemoteFolder), directory_failure);
    Show(std::u16string(kNoRemoteFolder));
    CloseFtp();
    return;
  }
  const Existence existence = cslFtp1->LastExistence();
  if (existence == Existence::kUnknown) {
    // Not knowing whether the name is taken is no licence to overwrite it:
    // this ends as a transfer that could not start. A server that refuses
    // to list (a drop box) is another matter, and gets the upload.
    ReportExistenceFailure(*cslFtp1);
    CloseFtp();
    return;
  }
  absent_proved_ = existence == Existence::kAbsent;
  stor_file_ = remote_file_;
  if (temp_name_ && !TakeTempName()) return;
  RunTransfer(path);
}

bool UploadRun::TakeTempName() {
  // A server that will not say whether the final name is free could not say
  // so before the rename either, and RNTO may replace what is there: such a
  // server gets no upload under TempName, before any byte is sent.
  if (absent_proved_) {
    const std::u16string directory =
        remote_file_.substr(0, remote_file_.size() - file_name_.size());
    // A clash with a name that is not ours (never seen in practice) takes another token.
    for (int attempt = 0; attempt < 3; ++attempt) {
      stor_file_ = directory + u"." + file_name_ + u"." + RandomToken() + u".part";
      if (cslFtp1->IsExists(stor_file_)) continue;
      // Proved absent on the connection that sends the STOR: what the
      // cleanup removes under this name is ours.
      if (cslFtp1->LastExistence() == Existence::kAbsent) return true;
      break;
    }
  }
  absent_proved_ = false;
  ReportExistenceFailure(*cslFtp1);
  CloseFtp();
  return false;
}

bool UploadRun::TakeLocalFile(const std::u16string& path) {
  ErrorDetail too_large = StepOnly(ErrorStep::kLocalFile);
  too_large.code_text = u"files of 2^31 bytes or more need the host's large-file setting";
  try {
    SetStage(UploadStage::kLocalFile);
    file_name_ = BareName(path);
    const std::int64_t length = FileLength(path);
    if (length > std::numeric_limits<std::int32_t>::max() && !large_files_) {
      Report(std::u16string(kFileTooLarge), too_large);
      return false;
    }
    SetStage(UploadStage::kDigest);
    crc_ = HashFile(path, kCalgMd5, &hashed_);
    // The size that the digest covered is the size that is sent and reported.
    if (hashed_.size > std::numeric_limits<std::int32_t>::max() && !large_files_) {
      crc_.clear();
      Report(std::u16string(kFileTooLarge), too_large);
      return false;
    }
    file_size_large_ = hashed_.size;
    file_size_ = static_cast<std::int32_t>(
        std::min<std::int64_t>(hashed_.size, std::numeric_limits<std::int32_t>::max()));
  } catch (const Error& e) {
    ReportLocalFile(path, Step(), e);
    return false;
  }
  return true;
}

void UploadRun::RunTransfer(const std::u16string& path) {
  // Our own reference: the completion takes the object out of cslFtp1 and
  // closes it while PutFile still runs on it.
  std::shared_ptr<cFTP> transfer = cslFtp1;
  SetOutcome(TransferOutcome::kSending);
  progress_sent_ = -1;
  SetStage(UploadStage::kTransfer);
  for (;;) {
    if (verify_on_server_) transfer->VerifyOnServer(ToUtf8(crc_));
    bool sent = false;
    try {
      sent = large_files_ ? transfer->PutFileLarge(path, file_size_large_, stor_file_, &hashed_)
                          : transfer->PutFile(path, file_size_, stor_file_, &hashed_);
    } catch (const Error& e) {
      // The local file went away or could not be read while being sent.
      ReportLocalFile(path, ErrorStep::kReading, e);
      RemovePartialFile(transfer);
      CloseFtp();
      return;
    }
    offered_ = std::max(offered_, transfer->BytesOffered());
    const inet::UploadState& stor = transfer->LastUploadState();
    if (stor.other_name) absent_proved_ = false;
    if (absent_proved_ && stor.accepted) stor_taken_ = true;
    if (attempt_start_ > 0 && !stor.accepted && transfer->LastError() == inet::kExtendedError)
      continuation_refused_ = true;

    const bool broken = outcome_ == TransferOutcome::kBroken ||
                        (!sent && outcome_ == TransferOutcome::kSending && CanResume(*transfer));
    if (broken) {
      transfer = Resume(transfer);
      if (!transfer) return;
      continue;
    }

    // PutFile's true says that it ended without a failure of its own: at the
    // final event (whose completion reported), or stopped by a Cancel. Short
    // of both, nothing confirmed the upload. Its false is a failure that the
    // completion has not told already.
    const bool untold = sent ? outcome_ == TransferOutcome::kSending
                             : outcome_ != TransferOutcome::kReported &&
                                   outcome_ != TransferOutcome::kUploaded;
    if (untold) ReportTransferFailure(*transfer);
    if (outcome_ != TransferOutcome::kUploaded) RemovePartialFile(transfer);
    CloseFtp();
    // Told once the partial copy is gone, so that a host may retry at once.
    if (sent && outcome_ == TransferOutcome::kCancelled) {
      stopped_by_cancel_ = true;
      SetStage(UploadStage::kCancelled);
      events_.RunCancelled();
    }
    return;
  }
}

void UploadRun::RemovePartialFile(const std::shared_ptr<cFTP>& transfer) {
  // Only what this click itself wrote may go: the name was proved absent
  // just before, the server took up our STOR and named no other file. In
  // every other case whatever the server holds there may be somebody's.
  if (!CopyIsOurs(*transfer)) return;
  // A failure here adds no report: the transfer's own failure has been
  // told. Each wait is short, so that a server that has stopped answering
  // does not hold the end of a cancel.
  try {
    transfer->LimitTimeouts(kCleanupTimeout);
    if (transfer->Connected() && transfer->DeleteFile(stor_file_)) return;
    // The transfer's connection first: servers may allow one per user.
    (void)transfer->CloseConnection();
    // Not cslFtp1: nothing of this object may reach the event handler.
    inet::Options options = options_;
    options.connect_timeout = std::min(options.connect_timeout, kCleanupTimeout);
    options.io_timeout = std::min(options.io_timeout, kCleanupTimeout);
    // The completion's login, made ahead, is the fresh connection that
    // servers would see next in any case.
    std::shared_ptr<cFTP> fresh;
    if (const std::unique_ptr<LoginAhead> login = std::move(completion_login_)) {
      if (login->Take(kCleanupTimeout) == LoginAhead::Turn::kReady) {
        fresh = login->ftp();
        fresh->LimitTimeouts(kCleanupTimeout);
      }
    }
    if (!fresh) {
      fresh = NewFtp(options);
      if (!fresh->OpenConnection(settings_.mHost, settings_.mPort, settings_.mUid, settings_.mPwd))
        fresh.reset();
    }
    if (fresh) {
      (void)fresh->DeleteFile(stor_file_);
      (void)fresh->CloseConnection();
    }
  } catch (const std::exception&) {
  }
}

// ---- Progress and completion --------------------------------------------

void UploadRun::PutFileIng(const std::u16string& FileName, std::int32_t TotalSize,
                           std::int32_t PutSize, bool Cancel) {
  cslFtp1_PutFileIng(FileName, TotalSize, PutSize, Cancel);
}

void UploadRun::PutFileIngLarge(const std::u16string& FileName, std::int64_t TotalSize,
                                std::int64_t PutSize, bool Cancel) {
  cslFtp1_PutFileIng(FileName, TotalSize, PutSize, Cancel);
}

void UploadRun::cslFtp1_PutFileIng(const std::u16string& FileName, std::int64_t TotalSize,
                                   std::int64_t PutSize, bool Cancel) {
  try {
    // After the last "/", or the whole name: the same rule as a local path's.
    // Hosts see the final name only, in the form that the server is sent it.
    const std::u16string bare_name = BareName(
        stor_file_ == remote_file_ ? FileName : Page().FromAnsi(Page().ToAnsi(remote_file_)));
    const std::int16_t percent = TransferPercent(PutSize, TotalSize);
    if (Cancel) SetOutcome(TransferOutcome::kCancelled);
    if (progress_sent_ < 0) transfer_began_ = std::chrono::steady_clock::now();
    if (!Cancel) LoginEarlyForCompletion(PutSize, TotalSize);
    // The event of a stopped transfer repeats the last count, and a resumed
    // one starts below it: no news.
    if (PutSize > progress_sent_) {
      progress_sent_ = PutSize;
      events_.RunProgress(percent, PutSize, TotalSize);
    }
    // What the face shows never goes back; the count itself decides the end.
    const std::int16_t shown = TransferPercent(std::max(PutSize, progress_sent_), TotalSize);
    bool uploaded = false;
    if (percent < 100) {
      face_.Label1().SetCaption(std::u16string(kProgress) + Decimal(shown) + u"%");
    } else {
      uploaded = Complete(bare_name);
    }
    face_.ProgressBar1().SetValue(static_cast<float>(shown));
    // A cancel that came too late to stop anything: the upload is done, and
    // the face says so.
    if (Cancel && !uploaded) {
      face_.Label1().SetCaption(std::u16string(kCancelled));
      face_.ProgressBar1().SetValue(0);
    }
  } catch (const std::exception& e) {
    // Thrown back through PutFile it would end the transfer as a local-file
    // failure; the completion's failure is reported here instead.
    SetOutcome(TransferOutcome::kReported);
    ErrorDetail detail = StepOnly(Step());
    detail.code_text = FromUtf8(e.what());
    Report(std::u16string(kUploadFailed), detail);
  }
}

bool UploadRun::Complete(const std::u16string& bare_name) {
  SetOutcome(TransferOutcome::kEnded);
  if (!cslFtp1) return false;
  const std::shared_ptr<cFTP> transfer = cslFtp1;
  // Closing ends the stored file; a server that does not confirm it has no
  // complete copy, so this is no success.
  SetStage(UploadStage::kConfirmation);
  if (!transfer->CloseConnection()) {
    SetFtp(nullptr);
    // A break at the very end (no 226, a 426) is mended by the transfer's
    // loop once this event has returned.
    if (CanResume(*transfer)) {
      SetOutcome(TransferOutcome::kBroken);
      return false;
    }
    SetOutcome(TransferOutcome::kReported);
    ReportTransferFailure(*transfer);
    return false;
  }
  SetStage(UploadStage::kRemoteTime);
  SetFtp(nullptr);
  const bool connected = NextLogin(completion_login_);
  if (stor_file_ != remote_file_ && !GiveFinalName(connected)) return false;
  double modify_time = cslFtp1->GetLastWriteTime(remote_file_);
  // The reconnect gave no time (refused, or the path not listed): the time
  // that the transfer's own connection read beats the zero stamp.
  if (!cslFtp1->LastWriteTimeFound()) {
    if (auto confirmed = transfer->ConfirmedWriteTime()) modify_time = *confirmed;
  }
  CloseFtp();
  Show(bare_name + std::u16string(kUploaded));
  SetOutcome(TransferOutcome::kUploaded);
  SetStage(UploadStage::kDone);
  std::optional<bool> verified;
  if (verify_on_server_) verified = transfer->ServerVerified().value_or(false);
  events_.RunSucceeded({bare_name, modify_time, file_size_large_, crc_, verified});
  return true;
}

bool UploadRun::GiveFinalName(bool connected) {
  SetStage(UploadStage::kConfirmation);
  if (!connected) {
    ReportFinalNameFailure(ConnectStep(cslFtp1->LastFailure()));
    return false;
  }
  if (cslFtp1->IsExists(remote_file_)) {
    // Somebody's file took the name while ours was sent: it stays, and our
    // copy goes (RunTransfer's cleanup removes the temporary name only).
    SetOutcome(TransferOutcome::kReported);
    ErrorDetail detail = StepOnly(ErrorStep::kExistence);
    detail.code_text = u"the server lists a file of that name";
    Report(std::u16string(kRemoteExists), detail);
    CloseFtp();
    return false;
  }
  if (cslFtp1->LastExistence() != Existence::kAbsent) {
    ReportFinalNameFailure(ExistenceStep(cslFtp1->LastFailure()));
    return false;
  }
  // A server that refuses the rename fails the upload, the copy removed:
  // falling back to the final name would let a watcher see a partial file,
  // which is what the host opted out of.
  if (!cslFtp1->RenameFile(stor_file_, remote_file_)) {
    ReportFinalNameFailure(ErrorStep::kConfirmation);
    return false;
  }
  SetStage(UploadStage::kRemoteTime);
  return true;
}

void UploadRun::ReportFinalNameFailure(ErrorStep step) {
  SetOutcome(TransferOutcome::kReported);
  Show(std::u16string(kUploadFailed) + u"(" + Decimal(cslFtp1->LastError()) + u")");
  Fail(std::u16string(kUploadFailed), FtpDetail(step, *cslFtp1));
  CloseFtp();
}

// ---- FTP objects --------------------------------------------------------

std::shared_ptr<cFTP> UploadRun::NewFtp(const inet::Options& options) const {
  FtpEnvironment environment;
  environment.codepage = codepage_;
  environment.yield = [&face = face_] { face.Loop().Yield(); };
  environment.show_message = [&face = face_](const std::u16string& text) { face.Box().Show(text); };
  environment.options = options;
  return cFTP::Create(environment);
}

void UploadRun::SetFtp(std::shared_ptr<cFTP> ftp) {
  if (cslFtp1) cslFtp1->SetEventSink(nullptr);
  cslFtp1 = std::move(ftp);
  if (cslFtp1) cslFtp1->SetEventSink(this);
}

bool UploadRun::OpenFtp() {
  return cslFtp1->OpenConnection(settings_.mHost, settings_.mPort, settings_.mUid,
                                 settings_.mPwd);
}

std::unique_ptr<LoginAhead> UploadRun::LoginEarly(const LoginAhead* behind,
                                                  std::shared_ptr<Signal> lead, bool held) const {
  if (options_.capabilities && inet::SessionLimited(*options_.capabilities)) return nullptr;
  try {
    return std::make_unique<LoginAhead>(
        options_, [this](const inet::Options& options) { return NewFtp(options); }, settings_,
        behind, std::move(lead), held);
  } catch (const std::system_error&) {
    return nullptr;  // no thread to be had: the login waits its turn
  }
}

bool UploadRun::NextLogin(std::unique_ptr<LoginAhead>& ahead) {
  if (ahead) {
    const std::unique_ptr<LoginAhead> login = std::move(ahead);
    const LoginAhead::Turn turn = login->Take();
    if (turn != LoginAhead::Turn::kRetry) {
      SetFtp(login->ftp());
      return turn == LoginAhead::Turn::kReady;
    }
  }
  // A server that limits sessions may count the connection that just
  // closed for a moment longer (vsftpd, until it reaps the session): a
  // refusal as one session too many is asked again, a few times.
  std::chrono::milliseconds pause{50};
  for (int attempt = 0;; ++attempt) {
    SetFtp(NewFtp(options_));
    if (OpenFtp()) return true;
    const bool limited = options_.capabilities && inet::SessionLimited(*options_.capabilities);
    if (!limited || attempt == 5 || !RefusedAsExtraSession(cslFtp1->LastFailure())) return false;
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

void UploadRun::LoginEarlyForCompletion(std::int64_t sent, std::int64_t total) {
  if (completion_login_started_) return;
  bool now = sent == 0 && total <= kEarlyCompletionBytes;
  if (!now && sent > 0 && total > kEarlyCompletionBytes) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - transfer_began_;
    const double left = elapsed.count() * static_cast<double>(total - sent) / static_cast<double>(sent);
    now = elapsed >= kPaceSample && left <= kCompletionLead.count() && left >= kQuietEnd.count();
  }
  if (!now) return;
  completion_login_started_ = true;
  completion_login_ = LoginEarly(next_login_.get());
}

void UploadRun::DropEarlyLogins() {
  for (auto* login : {&next_login_, &completion_login_})
    if (*login) (*login)->Abort();
  completion_login_.reset();
  next_login_.reset();
}

void UploadRun::CloseFtp() {
  if (!cslFtp1) return;
  // Released even when closing throws: the next upload starts clean.
  auto ftp = cslFtp1;
  SetFtp(nullptr);
  (void)ftp->CloseConnection();
}

// ---- Reports ------------------------------------------------------------

void UploadRun::Show(const std::u16string& text) {
  face_.Label1().SetCaption(text);
  face_.Label1().Refresh();
}

void UploadRun::Fail(const std::u16string& text, const ErrorDetail& detail) {
  SetStage(UploadStage::kFailed);
  events_.RunFailed(text, detail);
}

void UploadRun::Report(const std::u16string& text, const ErrorDetail& detail) {
  Show(text);
  Fail(text, detail);
}

ErrorDetail UploadRun::FtpDetail(ErrorStep step, const cFTP& ftp) const {
  return FtpFailureDetail(step, ftp.LastFailure(), Page());
}

void UploadRun::ReportTransferFailure(const cFTP& transfer) {
  Show(std::u16string(kUploadFailed) + u"(" + Decimal(transfer.LastError()) + u")");
  ErrorDetail detail;
  if (transfer.LastError() == inet::kLocalFileChanged) {
    detail = FtpDetail(ErrorStep::kReading, transfer);
  } else if (reconnect_failure_ && !transfer.Connected() &&
             transfer.LastError() == inet::kInvalidHandle) {
    // Nothing could be sent without the connection that the reconnect did
    // not make: that is what failed.
    detail = *reconnect_failure_;
  } else {
    detail = FtpDetail(TransferStep(transfer.LastFailure()), transfer);
  }
  Fail(std::u16string(kUploadFailed), detail);
}

void UploadRun::ReportExistenceFailure(const cFTP& ftp) {
  Show(std::u16string(kUploadFailed) + u"(" + Decimal(ftp.LastError()) + u")");
  // Without the connection that the reconnect did not make, nothing could
  // be asked: that is what failed.
  const ErrorDetail detail = reconnect_failure_ && !ftp.Connected()
                                 ? *reconnect_failure_
                                 : FtpDetail(ExistenceStep(ftp.LastFailure()), ftp);
  Fail(std::u16string(kUploadFailed), detail);
}

void UploadRun::ReportLocalFile(const std::u16string& path, ErrorStep step, const Error& error) {
  bool exists = false;
  try {
    exists = PathExists(path);
  } catch (const std::exception&) {
  }
  Report(std::u16string(exists ? kFileUnreadable : kFileMissing),
         LocalFileDetail(step, error, path));
}

}  // namespace ovix
