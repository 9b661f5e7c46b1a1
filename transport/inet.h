// The FTP transport: a handle-based client over POSIX sockets, with the
// operations that the FTP client class needs and nothing more.
//
// Every call that fails records the thread's last failure (LastFailure, whose
// code GetLastError gives); a call that succeeds leaves it as it was, so a
// close after a failure keeps that failure's code.
// Nothing throws. A handle is an opaque number, 0
// meaning none; a closed or unknown handle makes every operation fail, and a
// closed handle's number is never given out again. Texts are bytes in the
// caller's code page. Data connections are active (PORT; EPRT for IPv6) unless
// the options ask for passive ones (EPSV; PASV for a server without it); a
// server that refuses an active one is asked for a passive one instead.
//
//   inet::Handle net = inet::InternetOpen("ovixftp");
//   inet::Handle conn = inet::InternetConnect(net, "127.0.0.1", 2121, "u", "p");
//   if (!conn) log(inet::GetLastError(), inet::LastResponse());
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "transport/types.h"

namespace ovix::inet {

using Handle = std::uint64_t;
inline constexpr Handle kNoHandle = 0;

// The session: holds the options for the connections opened on it. Closing it
// closes those connections.
Handle InternetOpen(const std::string& agent, const Options& options = {});

// Connects and logs in (USER, PASS, then FEAT). Port 0 means the FTP
// default, 21 (990 for implicit TLS). Host, user and password must be free of CR, LF and NUL. With
// TLS required: AUTH TLS and the handshake first (a server that refuses is
// kTlsNotOffered, a certificate not trusted kInvalidCa and its kin), and
// PBSZ 0 and PROT P after the login, so that every data connection is under
// TLS as well.
Handle InternetConnect(Handle internet, const std::string& host, std::uint16_t port,
                       const std::string& user, const std::string& password);

bool FtpSetCurrentDirectory(Handle connection, const std::string& directory);
bool FtpCreateDirectory(Handle connection, const std::string& directory);

// A search handle when the server lists at least one entry for the path, with
// *data describing the first one; 0 otherwise, *data untouched, and the code
// tells why: ENOENT when the path is proved absent (a whole listing without
// it, a 450/550 to it, SIZE/MDTM saying so), kExtendedError with the
// server's 5xx when it refuses to say, any other code for a fault that
// proves nothing (a 4xx, no data connection, a timeout). With MLST a
// directory's path lists the directory itself; servers without it list its
// first entry (LIST), and nothing for an empty one. A name holding "*", "?"
// or "[" is asked by SIZE/MDTM before any LIST, which could glob it. The
// search is complete when this returns: closing its handle says nothing to
// the server.
Handle FtpFindFirstFile(Handle connection, const std::string& path, FindData* data);

// DELE. False (with the code recorded) when the server refuses or the
// connection carries an open file (kTransferInProgress) or is gone.
bool FtpDeleteFile(Handle connection, const std::string& path);

// RNFR `from`, RNTO `to`. False (with the code recorded) when the server
// refuses either, or as FtpDeleteFile.
bool FtpRenameFile(Handle connection, const std::string& from, const std::string& to);

// The server's UTC modification time of the path, to the second where the
// server can say: MDTM (unless known unsupported), else the MLST modify
// fact. False when neither gives a time (ENOENT / kExtendedError / EOPNOTSUPP).
bool FtpGetFileTime(Handle connection, const std::string& path, FileTime* utc);

// The server's MD5 of the path compared with `expected_hex` (any case;
// FtpClient::CheckMd5): true when they agree; false with kDigestMismatch
// when not, EOPNOTSUPP when the server gives no MD5 (offers none, refuses,
// answers in another form).
bool FtpCheckFileMd5(Handle connection, const std::string& path, const std::string& expected_hex);

// For a connection logged in ahead of its turn (on another thread, while
// the click's connection before it worked), when its turn comes: it takes
// what that connection learned of the server as if it had logged in now,
// and false tells that the server has ended it meanwhile (an idle timeout's
// 421, a close), so that the caller logs in again.
bool InternetTakeOver(Handle connection);

// The click's server (the memo's) refused a session beyond the one open,
// or it is known to: its later logins wait their turn.
void NoteSessionLimit(CapabilityMemo& memo);
bool SessionLimited(const CapabilityMemo& memo);
// A login of the click has left a TLS session for the later ones to resume.
bool HasTlsSession(const CapabilityMemo& memo);

// The waits of the calling thread's transport calls end with kCancelled
// once `abort` is raised (from any thread); nullptr: none. `abort` must
// outlive the calls.
void AbortWaitsOn(const WaitAbort* abort);

// Every later wait on the connection at most `timeout`: for a cleanup that
// must end soon whatever the server does.
bool InternetLimitTimeout(Handle connection, std::chrono::milliseconds timeout);

// What the server said of the connection's last STOR so far, open or
// closed; false (kInvalidHandle) for no such connection.
bool FtpGetUploadState(Handle connection, UploadState* state);

// Opens the remote file for writing (STOR) over a data connection.
// While it is open, the connection takes no other command. A nonzero
// offset continues a file from that byte: REST and STOR, or APPE where
// REST is refused.
Handle FtpOpenFile(Handle connection, const std::string& path, TransferType type,
                   std::uint64_t offset = 0);

// The server's size of the file (SIZE in TYPE I, else MLST's size fact).
// False with ENOENT when it has no such file, EOPNOTSUPP when it cannot say.
bool FtpGetFileSize(Handle connection, const std::string& path, std::uint64_t* size);

// Accepted once the bytes are taken for the data connection. Small writes
// gather into 64 KiB before they go to the socket, so a failure to send them
// shows at a later write or at the close, which alone confirms the upload.
bool InternetWriteFile(Handle file, const void* buffer, std::uint32_t count,
                       std::uint32_t* written);

// Closing a remote file completes the transfer: true only when the server
// confirmed that it stored every byte sent. Closing a connection closes its
// open file first, then sends QUIT.
bool InternetCloseHandle(Handle handle);

// A fresh memo of server capabilities for Options::capabilities: one per
// upload, shared by its connections.
std::shared_ptr<CapabilityMemo> NewCapabilityMemo();

std::uint32_t GetLastError();
// What the last failure on this thread was, as far as the transport knows:
// the step (resolve, connect, TLS, login within a connect; command; data
// connection, transfer, confirmation within an upload), its code, the
// server's last reply during that call (0 and empty when none came; never
// anything of ours, so never a password) and the errno behind it.
FailureDetail LastFailure();
// The server's last reply on this thread, for diagnostics; never a password.
std::string LastResponse();

// The same instant in the machine's local time, by the offset in force then.
bool FileTimeToLocalFileTime(const FileTime& utc, FileTime* local);

}  // namespace ovix::inet
