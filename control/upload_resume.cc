// The transfer's resume after a broken connection: a pause, a new login, the
// server's size of our copy, and the continuation from there. Only a copy
// that this click provably wrote is continued, and only after a break, not
// after the server's own refusal.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "control/texts.h"
#include "control/upload_run.h"
#include "face/face.h"

namespace ovix {
namespace {

using namespace texts;

// A connection that broke, timed out or was closed by the server in
// passing: nothing that the next connection would meet as well. A 226
// with less than was sent is a data connection that broke unnoticed by
// the server.
bool IsBreak(const inet::FailureDetail& failure) {
  switch (failure.code) {
    case inet::kSizeMismatch:
    case inet::kTimeout:
    case inet::kConnectionAborted:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ETIMEDOUT:
      return true;
    case inet::kExtendedError:
      return failure.reply_code == 421 || failure.reply_code == 426 || failure.reply_code == 451;
    default:
      return false;
  }
}

// 0.2 s, 0.4 s, 0.8 s, ... up to 6.4 s: a server that has just dropped us
// gets a moment to let go of the file, and a link that broke once costs a
// large upload little.
std::chrono::milliseconds PauseLength(int attempt) {
  return std::chrono::milliseconds(200) * (1 << std::min(attempt - 1, 5));
}

}  // namespace

bool UploadRun::CopyIsOurs(const cFTP& transfer) const {
  const inet::UploadState& stor = transfer.LastUploadState();
  return absent_proved_ && !stor.other_name && (stor_taken_ || stor.accepted);
}

bool UploadRun::CanResume(const cFTP& transfer) const {
  return attempts_ < retries_ && outcome_ != TransferOutcome::kCancelled &&
         CopyIsOurs(transfer) && IsBreak(transfer.LastFailure());
}

std::shared_ptr<cFTP> UploadRun::Resume(std::shared_ptr<cFTP> failed) {
  resuming_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{resuming_};
  // The broken connection goes first, and quickly: a server that allows one
  // per user would refuse the next, and one that stopped answering would
  // hold the resume.
  SetFtp(nullptr);
  failed->LimitTimeouts(std::chrono::milliseconds(3'000));
  (void)failed->CloseConnection();
  outcome_ = TransferOutcome::kSending;
  while (attempts_ < retries_) {
    ++attempts_;
    if (!PauseBeforeAttempt(attempts_)) {
      EndResumeByCancel(failed);
      return nullptr;
    }
    SetStage(UploadStage::kConnect);
    SetFtp(NewFtp(options_));
    Show(std::u16string(kConnecting));
    const bool connected = OpenFtp();
    if (outcome_ == TransferOutcome::kCancelled) {
      EndResumeByCancel(failed);
      return nullptr;
    }
    if (!connected) {
      failed = cslFtp1;
      SetFtp(nullptr);
      continue;
    }
    SetStage(UploadStage::kTransfer);
    std::int64_t offset = 0;
    switch (ResumeOffset(&offset)) {
      case ResumeNext::kSend:
        attempt_start_ = offset;
        cslFtp1->StartAt(offset);
        return cslFtp1;
      case ResumeNext::kRetry:
        failed = cslFtp1;
        CloseFtp();
        continue;
      case ResumeNext::kCancel:
        EndResumeByCancel(failed);
        return nullptr;
      case ResumeNext::kTold:
        return nullptr;
    }
  }
  // The last attempt failed too: the click ends as without a resume.
  ReportTransferFailure(*failed);
  RemovePartialFile(failed);
  CloseFtp();
  return nullptr;
}

bool UploadRun::PauseBeforeAttempt(int attempt) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + PauseLength(attempt);
  pausing_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{pausing_};
  while (!pause_cancelled_) {
    face_.Loop().Yield();
    const Clock::time_point now = Clock::now();
    if (now >= end || pause_cancelled_) break;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(end - now, std::chrono::milliseconds(20)));
  }
  return !pause_cancelled_;
}

UploadRun::ResumeNext UploadRun::GiveUpCopy(std::u16string_view why) {
  // What the server holds under the name is no longer provably ours: the
  // click fails, and no cleanup may touch it.
  absent_proved_ = false;
  ErrorDetail detail = StepOnly(ErrorStep::kTransfer);
  detail.code_text = std::u16string(why);
  Report(std::u16string(kUploadFailed), detail);
  CloseFtp();
  return ResumeNext::kTold;
}

UploadRun::ResumeNext UploadRun::ResumeOffset(std::int64_t* offset) {
  std::int64_t size = 0;
  const bool known = cslFtp1->RemoteSize(stor_file_, &size);
  if (outcome_ == TransferOutcome::kCancelled) return ResumeNext::kCancel;
  if (known) {
    if (size > offered_) {
      // More than we ever sent: bytes of somebody else's are in it, so it
      // is no longer ours to continue, nor to remove.
      return GiveUpCopy(u"the server's copy is longer than what was sent");
    }
    // 0 bytes: a plain STOR from the start, never an APPE to nothing.
    *offset = continuation_refused_ ? 0 : size;
    return ResumeNext::kSend;
  }
  const std::uint32_t code = cslFtp1->LastError();
  if (code == ENOENT) {
    // Our copy is gone. A STOR from byte 0 creates the file anew, and is
    // ours only where the name is proved free again on this connection.
    stor_taken_ = false;
    (void)cslFtp1->IsExists(stor_file_);
    if (outcome_ == TransferOutcome::kCancelled) return ResumeNext::kCancel;
    if (cslFtp1->LastExistence() == Existence::kAbsent) {
      *offset = 0;
      return ResumeNext::kSend;
    }
    return GiveUpCopy(u"the server lost the partial copy, and the name is not proved free");
  }
  if (code == EOPNOTSUPP) {
    // A server that cannot tell its size gets the whole file again, over
    // our own copy.
    *offset = 0;
    return ResumeNext::kSend;
  }
  if (IsBreak(cslFtp1->LastFailure())) return ResumeNext::kRetry;
  ReportTransferFailure(*cslFtp1);
  RemovePartialFile(cslFtp1);
  CloseFtp();
  return ResumeNext::kTold;
}

void UploadRun::EndResumeByCancel(const std::shared_ptr<cFTP>& transfer) {
  face_.Label1().SetCaption(std::u16string(kCancelled));
  face_.ProgressBar1().SetValue(0);
  RemovePartialFile(transfer);
  CloseFtp();
  stopped_by_cancel_ = true;
  SetStage(UploadStage::kCancelled);
  events_.RunCancelled();
}

}  // namespace ovix
