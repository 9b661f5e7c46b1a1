// cFTP: one FTP connection for one step of an upload — connect, prepare a
// remote directory, test a remote path, send a file in 1000-byte chunks with a
// progress event after each, read a remote file's modification time.
//
// Objects are shared: every operation holds its own reference, so an object
// stays alive until its running operations return, even when the receiver
// drops its reference during an event.
//
//   auto ftp = ovix::cFTP::Create(env);
//   ftp->SetEventSink(&sink);
//   if (ftp->OpenConnection(u"127.0.0.1", 21, u"user", u"secret")) ftp->PutFile(...);
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ftp/mftpapi.h"
#include "platform/files.h"
#include "transport/inet.h"

namespace ovix {

class CodePage;

class PutFileIngSink {
 public:
  virtual ~PutFileIngSink() = default;
  virtual void PutFileIng(const std::u16string& FileName, std::int32_t TotalSize,
                          std::int32_t PutSize, bool Cancel) = 0;
  // The same event for a file of 2^31 bytes or more (PutFileLarge), whose
  // counts do not fit the 32-bit arguments.
  virtual void PutFileIngLarge(const std::u16string& FileName, std::int64_t TotalSize,
                               std::int64_t PutSize, bool Cancel) {
    (void)FileName, (void)TotalSize, (void)PutSize, (void)Cancel;
  }
};

// What a cFTP object needs from its surroundings. The pointers must outlive it.
struct FtpEnvironment {
  const CodePage* codepage = nullptr;  // nullptr: CodePage::System()
  // A turn of the host's message loop, after each full chunk and while the
  // server takes no bytes: where a Cancel click is seen. It may throw; the
  // upload then throws the same.
  std::function<void()> yield;
  ShowMessage show_message;            // the failed local-time conversion
  inet::Options options;
  // Bytes of the local file read ahead of the 1000-byte chunks; 0 reads each
  // chunk from the file as it is sent.
  std::size_t local_read_ahead = 64 * 1024;
};

// What the last IsExists learned of its path.
enum class Existence {
  kUnknown,  // it could not tell: a passing fault (421, 425, 451, a timeout, no connection)
  kFound,    // the server lists it
  kAbsent,   // proved absent: a whole listing without it, or the server's word (450/550)
  kRefused,  // the server refuses to say (a 5xx to the listing and the probes)
};

class cFTP : public std::enable_shared_from_this<cFTP> {
 public:
  static std::shared_ptr<cFTP> Create(const FtpEnvironment& environment);
  ~cFTP();  // closes the connection, then the session, if still held
  cFTP(const cFTP&) = delete;
  cFTP& operator=(const cFTP&) = delete;

  // The receiver of PutFileIng; nullptr disconnects.
  void SetEventSink(PutFileIngSink* sink);

  // Throws ovix::Error(6) when Port lies outside -32768..32767.
  bool OpenConnection(const std::u16string& Host, std::int32_t Port,
                      const std::u16string& Uid, const std::u16string& Pwd);
  // True when everything it closed closed cleanly: a transfer on the
  // connection confirmed by the server, with the size sent. Closing nothing
  // (again, or never opened) is clean too.
  bool CloseConnection();
  // For a connection opened ahead of its turn, at its turn: what the
  // click's earlier connections learned of the server since is taken up;
  // false when the server ended the connection meanwhile.
  bool TakeOver();
  bool IsExists(const std::u16string& RemoteFile);
  bool CreateDirectory(const std::u16string& dir);
  void Cancel();
  // Sends the file in 1000-byte chunks, a PutFileIng event after each and a
  // yield after each full one; a cancel stops it before the next full chunk
  // (true, connection left open). A completed transfer ends the connection
  // unless the receiver did so during the final event; false when that close
  // finds the transfer unconfirmed, as when the remote file does not open or
  // a write fails. With `expected` (the identity that the digest saw), it
  // sends exactly expected->size bytes and, before the final event, checks
  // that the open file still has that identity; a file that ends early or
  // changed gives false with inet::kLocalFileChanged and no final event. Throws
  // ovix::Error when the local file cannot be opened (53: it is gone or is
  // no regular file) or read, and 6 for 2^31 bytes or more, before sending.
  bool PutFile(const std::u16string& LocalPath, std::int32_t FileSize,
               const std::u16string& RemoteFile, const FileIdentity* expected = nullptr);
  // PutFile for files of any size up to 2^63 - 1 bytes: the events of a
  // file of 2^31 bytes or more are PutFileIngLarge, the others PutFileIng.
  bool PutFileLarge(const std::u16string& LocalPath, std::int64_t FileSize,
                    const std::u16string& RemoteFile, const FileIdentity* expected = nullptr);
  // The next PutFile continues the remote file from this byte (REST and
  // STOR, or APPE where REST is refused): it sends the local file from
  // there, raising counts from there, after checking that the open file
  // still has the expected identity.
  void StartAt(std::int64_t offset) { mStartAt = offset; }
  // The bytes of the local file that the last PutFile handed to the
  // transport, the offset included, the write that failed too: no server
  // can hold more of ours.
  [[nodiscard]] std::int64_t BytesOffered() const { return mOffered; }
  // The server's size of a remote file: false with LastError ENOENT when it
  // has none, another code when it could not say.
  bool RemoteSize(const std::u16string& RemoteFile, std::int64_t* size);
  // Removes a remote file: first ends a transfer still open on the
  // connection, so that the server has let go of the file.
  bool DeleteFile(const std::u16string& RemoteFile);
  // Gives a remote file another name (RNFR, RNTO) on this connection.
  bool RenameFile(const std::u16string& From, const std::u16string& To);
  [[nodiscard]] Existence LastExistence() const { return mExistence; }
  // Every later wait on the connection at most `timeout` (a cleanup that
  // must end soon).
  void LimitTimeouts(std::chrono::milliseconds timeout);
  // The MD5 (hexadecimal) that the next PutFile's close asks the server to
  // confirm, on the transfer's connection right after the confirmed size;
  // empty: nothing asked. A server whose MD5 differs fails the close with
  // inet::kDigestMismatch.
  void VerifyOnServer(std::string md5_hex) { mExpectedMd5 = std::move(md5_hex); }
  // Of the last PutFile with VerifyOnServer: true when the server's MD5
  // agreed, false when it gave none; nullopt when nothing was asked.
  [[nodiscard]] std::optional<bool> ServerVerified() const { return mServerVerified; }
  // What the server said of the last PutFile's STOR: whether it took it up,
  // and whether a reply named another file than the path sent.
  [[nodiscard]] const inet::UploadState& LastUploadState() const { return mUpload; }
  // The server's time of the file that the last transfer wrote, read on its
  // own connection right after the server confirmed it (as GetLastWriteTime
  // gives it); nullopt when the server did not say.
  [[nodiscard]] std::optional<double> ConfirmedWriteTime() const { return mConfirmedTime; }
  // The server's own (UTC) time stamp of the path as an OLE Automation date:
  // the local date of FileTimeToDate less the offset that the local
  // conversion added, on the calendar, clamped to the years 100 to 9999. An
  // unlisted path goes through the same steps with the zero stamp; a failed
  // conversion shows its code on the box and gives 0 less the machine's
  // offset now (1899-12-29 16:00:00 at UTC+8).
  double GetLastWriteTime(const std::u16string& RemoteFile);
  // The last GetLastWriteTime found the path listed.
  [[nodiscard]] bool LastWriteTimeFound() const { return mTimeFound; }

  // The code recorded after the last transport call (LastFailure's).
  [[nodiscard]] std::uint32_t LastError() const { return mFailure.code; }
  // What the transport told of the failure behind LastError, recorded with
  // it: where it happened, the command, the reply, the errno. Where the
  // transport gave no phase, the call that failed gives one; where it gave
  // no reply, the last reply does.
  [[nodiscard]] const inet::FailureDetail& LastFailure() const { return mFailure; }
  // A connection handle is held.
  [[nodiscard]] bool Connected() const { return mConnectionHandle != inet::kNoHandle; }
  // A cancel was asked for and no PutFile has acted on it yet.
  [[nodiscard]] bool CancelRequested() const { return mCancelFlag; }

 private:
  explicit cFTP(const FtpEnvironment& environment);

  const CodePage& Page() const;
  void Record();
  // Record() for a call that failed, with the phase that the call stands for
  // when the transport gave none.
  void RecordFailure(inet::Phase phase);
  // Each returns true when what it closed closed cleanly (or nothing was held).
  bool CloseConnectionHandle();
  bool CloseInternetHandle();
  // VerifyOnServer's question, after the confirmed close: false only for a
  // digest that differs.
  bool CheckServerDigest();
  void Raise(const std::u16string& file_name, std::int64_t total, std::int64_t sent, bool large);
  bool Send(const std::u16string& LocalPath, std::int64_t FileSize,
            const std::u16string& RemoteFile, const FileIdentity* expected, bool large);
  double ServerTime(const inet::FileTime& utc);
  // Takes what the server has said of the STOR so far.
  void NoteUpload();
  // PutFile's end for a local file that is not what was hashed.
  bool LocalFileChanged(BinaryFile& local);

  FtpEnvironment mEnvironment;
  PutFileIngSink* mSink = nullptr;
  inet::Handle mInternetHandle = inet::kNoHandle;
  inet::Handle mConnectionHandle = inet::kNoHandle;
  inet::Handle mRemoteFileHandle = inet::kNoHandle;
  inet::TransferType mTransferFlags = inet::TransferType::kBinary;
  bool mCancelFlag = false;
  // A cancel ended the last PutFile: the waits of its close end at once.
  bool mTransferStopped = false;
  // What the loop threw inside a transport's wait, to be thrown from
  // PutFile as from a yield after a chunk.
  std::exception_ptr mYieldFailure;
  // Of the last PutFile: the remote path as sent, whether STOR was sent, and
  // whether every byte went out (so that the close reads the file's time).
  std::string mRemotePath;
  Existence mExistence = Existence::kUnknown;
  inet::UploadState mUpload;
  bool mSentAll = false;
  std::int64_t mStartAt = 0;
  std::int64_t mOffered = 0;
  std::optional<double> mConfirmedTime;
  std::string mExpectedMd5;
  std::optional<bool> mServerVerified;
  bool mTimeFound = false;
  inet::FailureDetail mFailure;
};

}  // namespace ovix
