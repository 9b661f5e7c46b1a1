#include "ftp/cftp.h"

#include <array>
#include <cstddef>
#include <exception>
#include <limits>
#include <span>
#include <utility>

#include "ftp/mftpapi.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/files.h"

namespace ovix {

namespace {

constexpr std::size_t kChunk = 1000;

// The code of a reply text ("530 Login incorrect."), 0 when it has none.
int ReplyCode(const std::string& reply) {
  if (reply.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (reply[i] < '0' || reply[i] > '9') return 0;
    code = code * 10 + (reply[i] - '0');
  }
  return code;
}

}  // namespace

std::shared_ptr<cFTP> cFTP::Create(const FtpEnvironment& environment) {
  return std::shared_ptr<cFTP>(new cFTP(environment));
}

cFTP::cFTP(const FtpEnvironment& environment) : mEnvironment(environment) {}

cFTP::~cFTP() {
  if (mConnectionHandle != inet::kNoHandle) inet::InternetCloseHandle(mConnectionHandle);
  if (mInternetHandle != inet::kNoHandle) inet::InternetCloseHandle(mInternetHandle);
}

const CodePage& cFTP::Page() const {
  return mEnvironment.codepage != nullptr ? *mEnvironment.codepage : CodePage::System();
}

void cFTP::Record() {
  // A call that succeeded leaves the transport's code as it was, and so the
  // failure recorded with it, phase and reply included.
  if (inet::GetLastError() != mFailure.code) mFailure = inet::LastFailure();
}

void cFTP::RecordFailure(inet::Phase phase) {
  mFailure = inet::LastFailure();
  // Only a code that says the server answered makes the last reply this
  // failure's: any other may be left from an earlier connection.
  const bool answered =
      mFailure.code == inet::kExtendedError || mFailure.code == inet::kLoginRefused;
  const std::string response = inet::LastResponse();
  if (mFailure.reply_code == 0 && answered && !response.empty()) {
    mFailure.reply_code = ReplyCode(response);
    mFailure.reply_text = response;
  }
  if (mFailure.phase == inet::Phase::kNone) mFailure.phase = phase;
}

void cFTP::SetEventSink(PutFileIngSink* sink) { mSink = sink; }

bool cFTP::CloseConnectionHandle() {
  if (mConnectionHandle == inet::kNoHandle) return true;
  bool clean = true;
  if (mRemoteFileHandle != inet::kNoHandle) {
    // Closing the remote file completes it; once the server has confirmed
    // every byte, the same connection can tell the file's time at once,
    // for when no later connection can.
    clean = inet::InternetCloseHandle(mRemoteFileHandle);
    if (clean) {
      Record();
    } else {
      RecordFailure(inet::Phase::kConfirmation);
    }
    mRemoteFileHandle = inet::kNoHandle;
    NoteUpload();
    if (clean && mSentAll && !mExpectedMd5.empty()) clean = CheckServerDigest();
    if (clean && mSentAll) {
      const inet::FailureDetail kept = mFailure;
      inet::FileTime utc;
      if (inet::FtpGetFileTime(mConnectionHandle, mRemotePath, &utc)) mConfirmedTime = ServerTime(utc);
      mFailure = kept;
    }
  }
  // A clean close must not hide the failure that came before it: the code
  // the user is shown is the one that explains what went wrong.
  const inet::FailureDetail before = mFailure;
  const bool closed = inet::InternetCloseHandle(mConnectionHandle);
  Record();
  if (!clean) mFailure = before;
  mConnectionHandle = inet::kNoHandle;
  return clean && closed;
}

bool cFTP::CheckServerDigest() {
  const inet::FailureDetail kept = mFailure;
  if (inet::FtpCheckFileMd5(mConnectionHandle, mRemotePath, mExpectedMd5)) {
    mServerVerified = true;
    return true;
  }
  if (inet::GetLastError() == inet::kDigestMismatch) {
    RecordFailure(inet::Phase::kConfirmation);
    return false;
  }
  // No digest to be had (none offered, refused, unreadable, or no answer in
  // time): the confirmed size stands, as without the setting.
  mServerVerified = false;
  mFailure = kept;
  return true;
}

bool cFTP::CloseInternetHandle() {
  if (mInternetHandle == inet::kNoHandle) return true;
  const bool clean = inet::InternetCloseHandle(mInternetHandle);
  Record();
  mInternetHandle = inet::kNoHandle;
  return clean;
}

bool cFTP::OpenConnection(const std::u16string& Host, std::int32_t Port,
                          const std::u16string& Uid, const std::u16string& Pwd) {
  auto self = shared_from_this();
  CloseConnectionHandle();
  CloseInternetHandle();

  const CodePage& page = Page();
  inet::Options options = mEnvironment.options;
  // Announcing UTF-8 paths to a server is right only when they are UTF-8.
  options.utf8 = page.IsUtf8();
  // A server that takes no bytes holds the transport in a wait: the loop
  // runs in it as after a chunk, so that a Cancel click is seen there too.
  // An object already gone has nobody left to wait for.
  options.interrupt = [weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return true;
    if (self->mTransferStopped) return true;
    try {
      if (self->mEnvironment.yield) self->mEnvironment.yield();
    } catch (...) {
      // Not through the transport: the wait stops, and PutFile throws it.
      self->mYieldFailure = std::current_exception();
      return true;
    }
    // Once every byte is handed over, a cancel comes too late to stop the
    // upload, here as between chunks.
    return self->mCancelFlag && !self->mSentAll;
  };
  mInternetHandle = inet::InternetOpen("ovixftp", options);
  Record();

  mTransferFlags = inet::TransferType::kBinary;
  mCancelFlag = false;

  if (Port < std::numeric_limits<std::int16_t>::min() ||
      Port > std::numeric_limits<std::int16_t>::max()) {
    throw Error(kOverflow, "port " + std::to_string(Port) + " is not a 16-bit integer");
  }
  // A negative 16-bit port reaches the transport as its unsigned reading.
  const auto port = static_cast<std::uint16_t>(static_cast<std::int16_t>(Port));

  mConnectionHandle = inet::InternetConnect(mInternetHandle, page.ToAnsi(Host), port,
                                            page.ToAnsi(Uid), page.ToAnsi(Pwd));
  if (mConnectionHandle != inet::kNoHandle) {
    Record();
    return true;
  }
  const std::uint32_t code = inet::GetLastError();
  RecordFailure(code == inet::kNameNotResolved ? inet::Phase::kResolve
                : code == inet::kLoginRefused  ? inet::Phase::kLogin
                                               : inet::Phase::kConnect);
  return false;
}

bool cFTP::CloseConnection() {
  auto self = shared_from_this();
  const bool connection_clean = CloseConnectionHandle();
  const inet::FailureDetail before = mFailure;
  const bool internet_clean = CloseInternetHandle();
  if (!connection_clean && internet_clean) mFailure = before;
  return connection_clean && internet_clean;
}

bool cFTP::TakeOver() {
  auto self = shared_from_this();
  return mConnectionHandle != inet::kNoHandle && inet::InternetTakeOver(mConnectionHandle);
}

bool cFTP::IsExists(const std::u16string& RemoteFile) {
  auto self = shared_from_this();
  inet::FindData record;
  const inet::Handle search =
      inet::FtpFindFirstFile(mConnectionHandle, Page().ToAnsi(RemoteFile), &record);
  if (search == inet::kNoHandle) {
    RecordFailure(inet::Phase::kCommand);
    const int reply = mFailure.reply_code;
    // A 5xx (other than 522, the data connection's TLS) is the server's
    // refusal to tell; a 4xx or no reply at all is a fault that proves
    // nothing.
    const bool refused = mFailure.code == inet::kExtendedError && reply >= 500 && reply < 600 &&
                         reply != 522;
    mExistence = mFailure.code == ENOENT ? Existence::kAbsent
                 : refused            ? Existence::kRefused
                                      : Existence::kUnknown;
    return false;
  }
  mExistence = Existence::kFound;
  Record();
  inet::InternetCloseHandle(search);
  Record();
  return true;
}

bool cFTP::CreateDirectory(const std::u16string& dir) {
  auto self = shared_from_this();
  const std::string path = Page().ToAnsi(dir);
  const bool entered = inet::FtpSetCurrentDirectory(mConnectionHandle, path);
  if (entered) {
    Record();
    return true;
  }
  RecordFailure(inet::Phase::kCommand);
  const bool made = inet::FtpCreateDirectory(mConnectionHandle, path);
  if (made) {
    Record();
  } else {
    RecordFailure(inet::Phase::kCommand);
  }
  return made;
}

void cFTP::Cancel() {
  auto self = shared_from_this();
  mCancelFlag = true;
}

void cFTP::Raise(const std::u16string& file_name, std::int64_t total, std::int64_t sent,
                 bool large) {
  // Read afresh: a handler may have disconnected the receiver.
  PutFileIngSink* sink = mSink;
  if (sink == nullptr) return;
  if (large) {
    sink->PutFileIngLarge(file_name, total, sent, mCancelFlag);
  } else {
    sink->PutFileIng(file_name, static_cast<std::int32_t>(total), static_cast<std::int32_t>(sent),
                     mCancelFlag);
  }
}

bool cFTP::PutFile(const std::u16string& LocalPath, std::int32_t FileSize,
                   const std::u16string& RemoteFile, const FileIdentity* expected) {
  auto self = shared_from_this();
  return Send(LocalPath, FileSize, RemoteFile, expected, false);
}

bool cFTP::PutFileLarge(const std::u16string& LocalPath, std::int64_t FileSize,
                        const std::u16string& RemoteFile, const FileIdentity* expected) {
  auto self = shared_from_this();
  return Send(LocalPath, FileSize, RemoteFile, expected, true);
}

bool cFTP::Send(const std::u16string& LocalPath, std::int64_t FileSize,
                const std::u16string& RemoteFile, const FileIdentity* expected, bool large_allowed) {
  const CodePage& page = Page();
  const std::string remote = page.ToAnsi(RemoteFile);
  // The path as the server sees it, made once: every event passes this text.
  const std::u16string file_name = page.FromAnsi(remote);
  mRemotePath = remote;
  mSentAll = false;
  mTransferStopped = false;
  mConfirmedTime.reset();
  mServerVerified.reset();
  mUpload = {};
  const std::int64_t start = std::exchange(mStartAt, 0);
  mOffered = start;

  mRemoteFileHandle = inet::FtpOpenFile(mConnectionHandle, remote, mTransferFlags,
                                        static_cast<std::uint64_t>(start));
  NoteUpload();
  if (mRemoteFileHandle == inet::kNoHandle) {
    // The transport tells a refused data connection from a refused file.
    RecordFailure(inet::Phase::kCommand);
    const inet::FailureDetail failure = mFailure;
    if (CloseConnectionHandle()) mFailure = failure;
    return false;
  }
  Record();

  // Read ahead so that the 1000-byte chunks do not cost a system call each.
  BinaryFile local = BinaryFile::Open(LocalPath, mEnvironment.local_read_ahead);
  const std::int64_t length = expected != nullptr ? expected->size : local.Length();
  const bool large = length > std::numeric_limits<std::int32_t>::max();
  if (large && !large_allowed) {
    throw Error(kOverflow, "a file of " + std::to_string(length) +
                               " bytes exceeds the 32-bit byte counts of a transfer");
  }
  if (start > 0) {
    // A continuation is of the file that the first part came from.
    if (start > length || (expected != nullptr && local.Identity() != *expected))
      return LocalFileChanged(local);
    local.Seek(start);
  }
  constexpr auto kChunkSize = static_cast<std::int64_t>(kChunk);
  const std::int64_t full_chunks = (length - start) / kChunkSize;
  const std::int64_t rest = (length - start) % kChunkSize;

  std::array<std::byte, kChunk> buffer;
  std::int64_t sent = start;
  // Writes through the handle field as it stands: a handler that closed the
  // connection makes the next write fail. A cancel seen while the write
  // waited for the server ends it as a cancel, not as a failure, and is
  // told as one between chunks is: by an event whose Cancel is true, with
  // the count of the last.
  bool cancelled = false;
  auto stop = [&] {
    local.Close();
    if (!cancelled) return false;
    Raise(file_name, FileSize, sent, large);
    mCancelFlag = false;
    return true;
  };
  auto write = [&](std::size_t count) {
    mOffered = sent + static_cast<std::int64_t>(count);
    std::uint32_t written = 0;
    const bool ok = inet::InternetWriteFile(mRemoteFileHandle, buffer.data(),
                                            static_cast<std::uint32_t>(count), &written);
    if (!ok && inet::GetLastError() == inet::kCancelled) {
      mTransferStopped = true;
      if (mYieldFailure) std::rethrow_exception(std::exchange(mYieldFailure, nullptr));
      cancelled = true;
      return false;
    }
    // The failure is copied only when there is one, so that a chunk
    // allocates nothing.
    if (!ok) RecordFailure(inet::Phase::kTransfer);
    return ok;
  };
  // Before the final event, whose handler completes the upload: the bytes
  // sent must be the bytes that were hashed. fstat is cheap; a second
  // digest would not be.
  auto unchanged = [&] { return expected == nullptr || local.Identity() == *expected; };

  for (std::int64_t k = 1; k <= full_chunks; ++k) {
    if (mCancelFlag) {
      mCancelFlag = false;
      mTransferStopped = true;
      local.Close();
      return true;
    }
    if (local.Read(buffer) < kChunk) return LocalFileChanged(local);
    if (!write(kChunk)) return stop();
    if (mEnvironment.yield) mEnvironment.yield();
    sent += kChunkSize;
    if (k == full_chunks && rest == 0) {
      if (!unchanged()) return LocalFileChanged(local);
      mSentAll = true;
    }
    Raise(file_name, FileSize, sent, large);
  }

  if (rest != 0 || full_chunks == 0) {
    const auto count = static_cast<std::size_t>(rest);
    if (local.Read(std::span(buffer.data(), count)) < count) return LocalFileChanged(local);
    if (!write(count)) return stop();
    sent += rest;
    if (!unchanged()) return LocalFileChanged(local);
    mSentAll = true;
    Raise(file_name, FileSize, sent, large);
  }

  local.Close();
  // Closing the connection completes the file on the server; a transfer the
  // server did not confirm is not reported as a success.
  return CloseConnectionHandle();
}

void cFTP::LimitTimeouts(std::chrono::milliseconds timeout) {
  if (mConnectionHandle != inet::kNoHandle) (void)inet::InternetLimitTimeout(mConnectionHandle, timeout);
}

void cFTP::NoteUpload() {
  inet::UploadState state;
  // A query that succeeds leaves the code and the failure as they were.
  if (mConnectionHandle == inet::kNoHandle || !inet::FtpGetUploadState(mConnectionHandle, &state))
    return;
  mUpload.accepted = mUpload.accepted || state.accepted;
  mUpload.other_name = mUpload.other_name || state.other_name;
}

bool cFTP::LocalFileChanged(BinaryFile& local) {
  local.Close();
  mFailure = {};
  mFailure.code = inet::kLocalFileChanged;
  return false;
}

bool cFTP::RemoteSize(const std::u16string& RemoteFile, std::int64_t* size) {
  auto self = shared_from_this();
  std::uint64_t bytes = 0;
  if (!inet::FtpGetFileSize(mConnectionHandle, Page().ToAnsi(RemoteFile), &bytes)) {
    RecordFailure(inet::Phase::kCommand);
    return false;
  }
  Record();
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  *size = static_cast<std::int64_t>(bytes);
  return true;
}

bool cFTP::DeleteFile(const std::u16string& RemoteFile) {
  auto self = shared_from_this();
  if (mRemoteFileHandle != inet::kNoHandle) {
    // A stopped transfer: the server lets go of the file once its data ends.
    (void)inet::InternetCloseHandle(mRemoteFileHandle);
    Record();
    mRemoteFileHandle = inet::kNoHandle;
    NoteUpload();
  }
  const bool deleted = inet::FtpDeleteFile(mConnectionHandle, Page().ToAnsi(RemoteFile));
  Record();
  return deleted;
}

bool cFTP::RenameFile(const std::u16string& From, const std::u16string& To) {
  auto self = shared_from_this();
  const bool renamed =
      inet::FtpRenameFile(mConnectionHandle, Page().ToAnsi(From), Page().ToAnsi(To));
  if (renamed) {
    Record();
  } else {
    RecordFailure(inet::Phase::kCommand);
  }
  return renamed;
}

double cFTP::GetLastWriteTime(const std::u16string& RemoteFile) {
  auto self = shared_from_this();
  inet::FindData record;
  const inet::Handle search =
      inet::FtpFindFirstFile(mConnectionHandle, Page().ToAnsi(RemoteFile), &record);
  Record();
  mTimeFound = search != inet::kNoHandle;
  if (search != inet::kNoHandle) {
    inet::InternetCloseHandle(search);
    Record();
  }
  return ServerTime(record.last_write);
}

double cFTP::ServerTime(const inet::FileTime& precise) {
  // To the second, as a file's time is shown and compared: a server's
  // milliseconds ("213 20261230100821.626") must not round it up.
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  const inet::FileTime utc =
      inet::FileTime::FromCount(precise.Count() - precise.Count() % kTicksPerSecond);
  const double local = FileTimeToDate(utc, mEnvironment.show_message);
  Record();
  // Not a fixed zone's hours: what this machine's conversion added, so that
  // the result is the server's own (UTC) time stamp wherever it runs.
  return TakeOffLocalOffset(local, utc);
}

}  // namespace ovix
