// One Upload click, from its first check to its report: the configuration
// and the chosen file, the digest, the connection and the remote directory,
// the existence test, the transfer in 1000-byte chunks and, inside its final
// event, the completion (the server's confirmation, the remote time,
// UploadSuccess). The control makes one run per click and keeps the surface.
//
//   UploadRun run(setup, events);   // events: the control, which raises them
//   run.Run();                      // a Cancel click meanwhile: run.Cancel()
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/error_detail.h"
#include "ftp/cftp.h"
#include "platform/files.h"
#include "settings/common.h"

namespace ovix {

class CodePage;
class Face;
class LoginAhead;
class Signal;

// Where a run is. A failure that no step reports itself is told as the
// step of the stage it happened in.
enum class UploadStage {
  kStart,         // the configuration and the chosen path
  kLocalFile,     // the local file's name and length
  kDigest,        // its MD5
  kConnect,       // a login (the first, or the one after the directory)
  kDirectory,     // CWD, MKD
  kExistence,     // the test for a remote file of the same name
  kTransfer,      // STOR and the chunks
  kConfirmation,  // the server's word that it stored the file (in the final event)
  kRemoteTime,    // the completion's login and the remote file's time
  kDone,          // UploadSuccess was raised
  kFailed,        // a failure was reported
  kCancelled,     // a Cancel stopped the transfer
};

// How the transfer ended, as its events told it.
enum class TransferOutcome {
  kSending,    // no final event yet
  kCancelled,  // a Cancel reached the transfer before its final event
  kEnded,      // the final event came with nothing left to complete
  kUploaded,   // the completion raised UploadSuccess
  kReported,   // the completion failed and said so
  kBroken,     // the completion's close met a break that a resume may mend
};

// What an upload that succeeded reports.
struct UploadReport {
  std::u16string file_name;  // the bare name, as on the server
  double modify_time = 0;    // the server's time of the file, an OLE date
  std::int64_t file_size = 0;
  std::u16string crc;  // the MD5, upper-case hexadecimal
  // With UploadSetup::verify_on_server: whether the server's MD5 of the
  // file agreed (false: it gave none); nullopt without the setting.
  std::optional<bool> verified;
};

// What a run tells its host; the control raises them as its events.
class UploadRunEvents {
 public:
  virtual ~UploadRunEvents() = default;
  virtual void RunFailed(const std::u16string& text, const ErrorDetail& detail) = 0;
  virtual void RunSucceeded(const UploadReport& report) = 0;
  // After each chunk that moved the count.
  virtual void RunProgress(std::int16_t percent, std::int64_t sent, std::int64_t total) = 0;
  // A Cancel stopped the transfer, and its partial copy is gone.
  virtual void RunCancelled() = 0;
};

struct UploadSetup {
  Face& face;
  const ConnectionSettings& settings;
  const CodePage* codepage = nullptr;  // nullptr: CodePage::System()
  inet::Options options;               // the host's; each click asks capabilities afresh
  bool large_files = false;            // files of 2^31 bytes and more are sent
  // After the confirmed size, the server's MD5 of the file must agree
  // with ours where the server gives one.
  bool verify_on_server = false;
  // The STOR goes to a hidden name of our own beside the final one, which
  // the file takes by RNFR/RNTO once the server confirmed it whole.
  bool temp_name = false;
  // A transfer of a copy provably ours that a broken connection ends is
  // continued on a new login, up to this many times.
  int retries = 0;
};

class UploadRun : private PutFileIngSink {
 public:
  UploadRun(const UploadSetup& setup, UploadRunEvents& events);
  ~UploadRun() override;
  UploadRun(const UploadRun&) = delete;
  UploadRun& operator=(const UploadRun&) = delete;

  // The click. Nothing escapes it: what failed is reported in words.
  void Run();
  // A Cancel click while the run is on the stack (inside a transfer's yield).
  void Cancel();

  [[nodiscard]] UploadStage stage() const { return stage_; }
  [[nodiscard]] TransferOutcome outcome() const { return outcome_; }
  // cslFtp1 holds an FTP object.
  [[nodiscard]] bool HoldsFtp() const { return cslFtp1 != nullptr; }
  // A Cancel click stopped a transfer that had begun: no report follows.
  [[nodiscard]] bool StoppedByCancel() const { return stopped_by_cancel_; }

 private:
  void SetStage(UploadStage stage);
  void SetOutcome(TransferOutcome outcome);
  [[nodiscard]] ErrorStep Step() const;

  void RunSteps();
  // The local file's size and digest; false when it was reported.
  bool TakeLocalFile(const std::u16string& path);
  void RunTransfer(const std::u16string& path);
  // The final event's work, on the stack of PutFile: the same cFTP object
  // is closed, and another one reads the remote time. True when the upload
  // was reported to the host.
  bool Complete(const std::u16string& bare_name);
  // With TempName: a temporary name beside remote_file_, proved absent on
  // cslFtp1's connection; false when that was reported.
  bool TakeTempName();
  // With TempName, on the completion's connection: the final name asked
  // again, then the rename. False when that was reported.
  bool GiveFinalName(bool connected);
  // A failure after the server confirmed the copy (the rename, the
  // completion's login), told as a transfer failure.
  void ReportFinalNameFailure(ErrorStep step);
  // After a transfer that did not end in UploadSuccess, the file that this
  // click itself created, and nothing else.
  void RemovePartialFile(const std::shared_ptr<cFTP>& transfer);

  // Resuming (control/upload_resume.cc). The remote file is this click's
  // own: proved absent, taken up by a STOR, no other name since.
  [[nodiscard]] bool CopyIsOurs(const cFTP& transfer) const;
  // An attempt is left, the copy is ours and the transfer ended by a break
  // of its connection, not by the server's judgement or ours.
  [[nodiscard]] bool CanResume(const cFTP& transfer) const;
  // The next attempt's transfer, logged in and set to continue where the
  // server's copy ends; nullptr once the click has been told how it ended
  // (the attempts spent, a copy not ours, a cancel).
  std::shared_ptr<cFTP> Resume(std::shared_ptr<cFTP> failed);
  // The pause before an attempt, the loop running; false on a cancel.
  bool PauseBeforeAttempt(int attempt);
  enum class ResumeNext { kSend, kRetry, kTold, kCancel };
  // On cslFtp1, logged in: where the server's copy ends (*offset, kSend);
  // kRetry for a passing fault; kTold once a failure was reported.
  ResumeNext ResumeOffset(std::int64_t* offset);
  // The copy is not ours to continue or remove: told as the transfer's failure.
  ResumeNext GiveUpCopy(std::u16string_view why);
  // A Cancel during a resume's pause or login: the copy removed, then told.
  void EndResumeByCancel(const std::shared_ptr<cFTP>& transfer);

  void PutFileIng(const std::u16string& FileName, std::int32_t TotalSize, std::int32_t PutSize,
                  bool Cancel) override;
  void PutFileIngLarge(const std::u16string& FileName, std::int64_t TotalSize,
                       std::int64_t PutSize, bool Cancel) override;
  void cslFtp1_PutFileIng(const std::u16string& FileName, std::int64_t TotalSize,
                          std::int64_t PutSize, bool Cancel);

  // Replaces cslFtp1, moving the event connection to the new object.
  void SetFtp(std::shared_ptr<cFTP> ftp);
  [[nodiscard]] std::shared_ptr<cFTP> NewFtp(const inet::Options& options) const;
  bool OpenFtp();
  void CloseFtp();
  // A login of the click's next connection started ahead of its turn;
  // nullptr where the server is known to allow no more sessions. With
  // `behind` or `lead`, it connects after that one; `held`: its PASS waits
  // for LoginAhead::Release.
  [[nodiscard]] std::unique_ptr<LoginAhead> LoginEarly(const LoginAhead* behind,
                                                       std::shared_ptr<Signal> lead = nullptr,
                                                       bool held = false) const;
  // The next connection into cslFtp1 once the one before it has closed:
  // the one logged in ahead, or else a login now. True when logged in.
  bool NextLogin(std::unique_ptr<LoginAhead>& ahead);
  // The completion's login is started ahead once the transfer nears its end.
  void LoginEarlyForCompletion(std::int64_t sent, std::int64_t total);
  // Stops the logins made ahead and closes their connections.
  void DropEarlyLogins();

  const CodePage& Page() const;
  // Caption and an immediate repaint.
  void Show(const std::u16string& text);
  void Fail(const std::u16string& text, const ErrorDetail& detail);
  // Shows the text, then reports it.
  void Report(const std::u16string& text, const ErrorDetail& detail);
  [[nodiscard]] ErrorDetail FtpDetail(ErrorStep step, const cFTP& ftp) const;
  // The failed transfer: the code on the status line, the text alone in UCError.
  void ReportTransferFailure(const cFTP& transfer);
  // The existence test could not tell: told as a transfer that could not start.
  void ReportExistenceFailure(const cFTP& ftp);
  void ReportLocalFile(const std::u16string& path, ErrorStep step, const Error& error);

  Face& face_;
  const ConnectionSettings& settings_;
  const CodePage* codepage_;
  const inet::Options options_;  // the click's: the transcript masked, one capability memo
  const bool large_files_;
  const bool verify_on_server_;
  const bool temp_name_;
  UploadRunEvents& events_;

  UploadStage stage_ = UploadStage::kStart;
  TransferOutcome outcome_ = TransferOutcome::kSending;
  bool stopped_by_cancel_ = false;
  // The existence test proved the name that the STOR writes (stor_file_:
  // the final name, or under TempName the temporary one, asked after the
  // final name) absent on cslFtp1's connection, the one that then sends the
  // STOR: with the server's acceptance of it, what makes the remote file
  // this click's own, and so removable.
  bool absent_proved_ = false;
  // The byte count of the last RunProgress; -1 none yet. Never less in a
  // resumed transfer, whose counts start where the server's copy ends.
  std::int64_t progress_sent_ = -1;

  const int retries_;
  int attempts_ = 0;  // resumes begun
  // A STOR of this click was taken up while absent_proved_ held: the copy
  // stays ours through attempts whose own STOR never went out.
  bool stor_taken_ = false;
  // The most bytes of ours that any attempt handed over: a server copy
  // longer than this is not what we wrote.
  std::int64_t offered_ = 0;
  bool pausing_ = false;
  bool resuming_ = false;  // inside Resume
  bool pause_cancelled_ = false;
  // Where the last attempt started, and whether a server refused a STOR
  // that continued (proftpd without AllowStoreRestart): the later
  // attempts send the whole file again, over our own copy.
  std::int64_t attempt_start_ = 0;
  bool continuation_refused_ = false;

  std::u16string file_name_;
  std::int32_t file_size_ = 0;
  std::int64_t file_size_large_ = 0;  // the real size, also beyond 32 bits
  std::u16string crc_;
  FileIdentity hashed_;  // the file that the digest read
  std::u16string remote_file_;
  // Where the STOR goes: remote_file_, or with TempName our own name.
  std::u16string stor_file_;
  std::shared_ptr<cFTP> cslFtp1;
  // The login after the directory step failed: what the transfer on it
  // then fails by.
  std::optional<ErrorDetail> reconnect_failure_;
  // The logins ahead of their turn: the connection after the directory
  // step, and the completion's.
  std::unique_ptr<LoginAhead> next_login_;
  std::unique_ptr<LoginAhead> completion_login_;
  bool completion_login_started_ = false;
  // The first progress event of the transfer, for the pace that decides
  // when the completion's login begins.
  std::chrono::steady_clock::time_point transfer_began_{};
};

}  // namespace ovix
