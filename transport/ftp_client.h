// One FTP session on a control connection: the login, directory commands,
// the search for a remote path, and one upload at a time over an active or
// passive data connection. Every call returns kOk or the code of inet.h /
// errno that says why not. The session and its data connections are in
// ftp_client.cc, the search in ftp_find.cc, the upload in ftp_upload.cc, what
// FEAT says in ftp_capabilities.cc.
//
//   FtpClient ftp(options);
//   if (ftp.Connect("127.0.0.1", 21, user, password) == kOk) ftp.OpenFile("a.mp4", kBinary);
#pragma once

#include <algorithm>
#include <chrono>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transport/ftp_control.h"
#include "transport/ftp_data.h"
#include "transport/stream.h"
#include "transport/tls.h"
#include "transport/types.h"

namespace ovix::inet {

// A server capability: learned from FEAT, or from a 500/502 to the command,
// and not asked for again.
enum class Capability { kUnknown, kYes, kNo };

struct Features {
  Capability mlst = Capability::kUnknown;
  Capability utf8 = Capability::kUnknown;
  Capability size = Capability::kUnknown;
  Capability mdtm = Capability::kUnknown;
  // The file digests that FEAT offers (no server has them unlisted): HASH
  // with MD5 among its algorithms, and whether MD5 is the selected one
  // ("HASH SHA-1*;MD5"); XMD5.
  Capability hash_md5 = Capability::kNo;
  bool md5_selected = false;
  Capability xmd5 = Capability::kNo;
  // MLST gives the size and modify facts unasked (FEAT's "size*;modify*").
  bool mlst_size_and_time = false;
};

// The reply's feature lines (" MLST type*;size*;" -> MLST) set these.
Features ParseFeatures(const Reply& feat);

// Features by server and account ("host port user"), for the connections
// that share one Options::capabilities. A login made ahead of its turn runs
// on another thread than the connection before it, so the memo takes a lock.
class CapabilityMemo {
 public:
  [[nodiscard]] std::optional<Features> Find(const std::string& key) const;
  void Keep(const std::string& key, const Features& features);
  // The server refused a session beyond the one open: the later logins of
  // the click each wait for the connection before them to close.
  void NoteSessionLimit() { session_limit_ = true; }
  [[nodiscard]] bool session_limited() const { return session_limit_; }
  // The logins' TLS sessions, which later logins resume.
  [[nodiscard]] const std::shared_ptr<TlsSessionCache>& tls_sessions() const {
    return tls_sessions_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Features>> known_;
  std::atomic<bool> session_limit_{false};
  std::shared_ptr<TlsSessionCache> tls_sessions_ = std::make_shared<TlsSessionCache>();
};

class FtpClient {
 public:
  explicit FtpClient(const Options& options);

  Code Connect(const std::string& host, std::uint16_t port, const std::string& user,
               const std::string& password);
  Code ChangeDirectory(const std::string& directory);
  Code MakeDirectory(const std::string& directory);
  // ENOENT when the server lists no entry for the path.
  Code FindFirst(const std::string& path, FindData* out);

  Code DeleteFile(const std::string& path);
  // RNFR (which must get a 350) and RNTO (a 2xx); kExtendedError for a
  // refusal of either, EPROTO for a reply out of the protocol.
  Code RenameFile(const std::string& from, const std::string& to);
  // MDTM, else the MLST modify fact; ENOENT when the server has no such
  // path, EOPNOTSUPP when it cannot tell the time.
  Code GetFileTime(const std::string& path, FileTime* utc);

  // The server's MD5 of the path, 32 upper-case hexadecimal digits: HASH
  // (selecting MD5 first where another algorithm is selected), else XMD5,
  // each only where FEAT offers it. EOPNOTSUPP when the server offers
  // neither, refuses them or answers in no form that DigestOfReply takes.
  // `answer` gets the server's last reply.
  Code GetMd5(const std::string& path, std::string* hex, Reply* answer);
  // GetMd5 compared with `expected` (hexadecimal, any case): kOk when they
  // agree, kDigestMismatch (its reply recorded) when not.
  Code CheckMd5(const std::string& path, const std::string& expected);

  // From `offset` on (a resumed upload): REST offset and STOR, or APPE
  // where the server refuses REST with a 5xx. The confirmed size counts the
  // offset's bytes as sent.
  Code OpenFile(const std::string& path, TransferType type, std::uint64_t offset = 0);
  // The server's size of the path in TYPE I: SIZE, else the MLST size fact.
  // ENOENT when the server has no such file, EOPNOTSUPP when it cannot say.
  Code GetFileSize(const std::string& path, std::uint64_t* size);
  Code Write(const void* data, std::uint32_t count);
  // Ends the upload: kOk only when the server confirmed it stored every byte.
  Code CloseFile();
  [[nodiscard]] bool transferring() const { return transfer_.has_value(); }
  // The last OpenFile's STOR, as far as the server's replies tell.
  [[nodiscard]] const UploadState& upload_state() const { return upload_state_; }

  // Every later wait of this session at most `timeout`.
  void LimitIoTimeout(std::chrono::milliseconds timeout) {
    options_.io_timeout = std::min(options_.io_timeout, timeout);
    control_.set_io_timeout(options_.io_timeout);
  }

  // Ends the upload if one is open, then QUIT. The code is the upload's.
  Code Quit();
  // For a session logged in ahead of its turn, at its turn: what the
  // click's connections learned since (the memo) replaces what it knew, as
  // if it had logged in now. False when the server has said something
  // unasked or closed the connection meanwhile (an idle timeout's 421).
  bool TakeOver();
  // Drops the control connection without a word (after a failed login).
  void Abandon() { control_.Close(); }

  [[nodiscard]] const Features& features() const { return features_; }
  // The step that the session is at, or failed at.
  [[nodiscard]] Phase phase() const { return phase_; }
  [[nodiscard]] const std::string& last_command() const { return control_.last_command(); }

 private:
  // Writes gather here before they go to the socket: one send per 64 KiB
  // instead of one per small write. Allocated once per upload.
  static constexpr std::size_t kSendBuffer = 64 * 1024;

  struct Transfer {
    std::unique_ptr<Stream> data;
    std::unique_ptr<char[]> buffer;
    std::size_t buffered = 0;
    std::string path;
    TransferType type = TransferType::kBinary;
    std::uint64_t sent = 0;
    std::uint64_t unchecked = 0;  // bytes since the control connection was last looked at
    bool preliminary = false;
    bool final_seen = false;
    Reply final;
    Code failed = kOk;  // a write failed: the upload cannot succeed
  };

  // A command that opens no data connection: a 1xx to it leaves the replies
  // out of step, so it ends the connection with EPROTO.
  Code Ask(const std::string& command, Reply* reply);
  // The reply to a command sent already, as Ask takes it.
  Code Answer(Reply* reply);
  // Ask, and kOk only for a 2xx.
  Code Simple(const std::string& command, Reply* reply);
  // One command about a path (CWD, MKD, DELE) that wants a 2xx; none while a
  // file is open on the connection.
  Code PathCommand(const char* verb, const std::string& path);
  Code SetType(TransferType type);
  // TYPE and a command whose sending does not hang on TYPE's answer, in one
  // write. *typed: TYPE took. Then the result and *reply are the command's,
  // as Ask gives them; otherwise they are TYPE's, and the command's reply was
  // read and dropped.
  Code TypeThen(TransferType type, const std::string& command, Reply* reply, bool* typed);
  // AUTH TLS (unless implicit) and the handshake; nothing else is sent in
  // clear.
  Code StartTls(const std::string& host, Deadline deadline, bool auth);
  // The data connection as a stream (under TLS, its handshake done).
  Code ProtectData(DataOpening& open, std::unique_ptr<Stream>* out);
  // With type, the TYPE (if it is not already that) first, in one write
  // with the PORT, EPRT, EPSV or PASV.
  Code OpenData(const std::string& command, DataOpening* out,
                std::optional<TransferType> type = std::nullopt);
  Code OpenActive(const std::string& command, DataOpening* out, std::optional<TransferType> type);
  Code OpenPassive(const std::string& command, DataOpening* out, std::optional<TransferType> type);
  // *proved (when given): the reply's words say that the path is not there.
  Code FindByMlst(const std::string& path, FindData* out, bool* proved = nullptr);
  // EAGAIN when the LIST failed in passing (a 4xx, its reply in
  // *failed_listing): the name itself may still say.
  Code FindByList(const std::string& path, FindData* out, Reply* failed_listing = nullptr);
  // For a path that nothing listed: SIZE, or MDTM where SIZE is missing.
  Code FindByProbe(const std::string& path, FindData* out, bool* proved = nullptr);
  void ExactTime(const std::string& path, FindData* entry);
  // MDTM of the path: kOk with the time, EOPNOTSUPP when the server lacks
  // it, or the refusal (ENOENT for 450/550).
  Code Mdtm(const std::string& path, FileTime* utc, bool* proved = nullptr);
  // A reply to the STOR: whether it took the command up, and whether it
  // names another file.
  void NoteUploadReply(const std::string& text, bool positive);
  // A reply that came on the control connection during the upload.
  Code TakeTransferReply(Deadline deadline);
  // Hands bytes to the data socket, watching the control connection.
  Code SendData(const char* data, std::size_t size);
  Code Flush();
  // WaitFor that asks options_.interrupt every 100 ms, from the end of the
  // first 100 ms on: kCancelled when it says stop.
  Code Wait(int fd, short events, Deadline deadline);
  // The close_notify and the server's end of a TLS data connection.
  Code EndTls(Stream& data);
  Code ConfirmSize(const Transfer& t);

  Options options_;
  // Before control_: its TLS session refers to the context.
  std::unique_ptr<TlsContext> tls_;
  ControlConnection control_;
  Phase phase_ = Phase::kNone;
  Address server_;
  Features features_;
  std::string memo_key_;  // server and account, for options_.capabilities
  std::optional<TransferType> type_;
  // Learned once per session and not asked again: the server refused EPSV
  // (PASV from then on), or an active data connection (passive from then on).
  bool epsv_refused_ = false;
  bool active_refused_ = false;
  // kTimeout once a passive data connection got no answer (see OpenPassive),
  // and the reply that offered its port.
  Code passive_unreachable_ = kOk;
  Reply unreachable_offer_;
  std::optional<Transfer> transfer_;
  UploadState upload_state_;
  std::string upload_path_;  // of upload_state_
  // The last upload's entry as the MLST that confirmed its size gave it
  // (its name the path), until the next upload or change on the server.
  std::optional<FindData> confirmed_;
};

// A text that may go into a command: no CR, LF or NUL.
bool SafeArgument(const std::string& text);

}  // namespace ovix::inet
