// One upload on the session: STOR over a data connection, writes gathered
// into 64 KiB, the server's word watched while they go, and the close that
// alone confirms the file.
#include <cctype>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

#include "transport/failure.h"
#include "transport/ftp_client.h"
#include "transport/ftp_client_shared.h"

namespace ovix::inet {
namespace {

constexpr std::uint64_t kCheckControlEvery = 64 * 1024;
// How often Options::interrupt is asked while the server takes nothing.
constexpr std::chrono::milliseconds kInterruptEvery{100};

}  // namespace

using client::kReasonWait;
using client::SizeOf;
using client::Unsupported;

Code FtpClient::OpenFile(const std::string& path, TransferType type, std::uint64_t offset) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
  upload_state_ = {};
  confirmed_.reset();
  std::string verb = "STOR ";
  if (offset > 0) {
    // The type goes first, on its own: nothing but the transfer's own
    // connection setup may stand between a REST and its STOR.
    if (Code c = SetType(type); c != kOk) return c;
    Reply r;
    if (Code c = Ask("REST " + std::to_string(offset), &r); c != kOk) return c;
    if (r.code != 350) {
      // A server without REST for STOR may still append; the caller has
      // checked that the file holds exactly `offset` bytes. A 4xx is a
      // passing fault that APPE would meet as well.
      if (r.code / 100 != 5) {
        RecordFailure(phase_, kExtendedError, &r);
        return r.negative() ? kExtendedError : EPROTO;
      }
      verb = "APPE ";
    }
  }
  DataOpening open;
  phase_ = Phase::kDataConnection;
  Code c = OpenData(verb + path, &open, type);
  if (offset > 0 && verb == "STOR " && c == kExtendedError && open.final_seen &&
      !open.preliminary && open.final.code / 100 == 5) {
    // Some servers take REST yet refuse a STOR after it (proftpd without
    // AllowStoreRestart) and would take APPE, which needs no REST.
    open = DataOpening{};
    c = OpenData("APPE " + path, &open, type);
  }
  upload_path_ = path;
  if (open.preliminary) NoteUploadReply(open.preliminary_text, true);
  if (open.final_seen) NoteUploadReply(open.final.text(), open.final.positive());
  if (c != kOk) return c;
  if (open.final_seen) {
    // Finished before a byte was sent: at most an empty file is there.
    return EPROTO;
  }
  Transfer t;
  if (Code rc = ProtectData(open, &t.data); rc != kOk) return rc;
  phase_ = Phase::kTransfer;
  t.buffer = std::make_unique<char[]>(kSendBuffer);
  t.sent = offset;
  t.path = path;
  t.type = type;
  t.preliminary = open.preliminary;
  transfer_ = std::move(t);
  return kOk;
}

void FtpClient::NoteUploadReply(const std::string& text, bool positive) {
  if (positive) upload_state_.accepted = true;
  if (NamesAnotherFile(text, upload_path_)) upload_state_.other_name = true;
}

Code FtpClient::TakeTransferReply(Deadline deadline) {
  Transfer& t = *transfer_;
  Reply r;
  if (Code c = control_.Read(&r, deadline); c != kOk) return c;
  NoteUploadReply(r.text(), r.preliminary() || r.positive());
  if (r.preliminary()) {
    t.preliminary = true;
    return kOk;
  }
  t.final = std::move(r);
  t.final_seen = true;
  return t.final.negative() ? kExtendedError : kOk;
}

Code FtpClient::Write(const void* data, std::uint32_t count) {
  if (!transfer_) return kInvalidHandle;
  Transfer& t = *transfer_;
  if (t.failed != kOk) return t.failed;
  const char* p = static_cast<const char*>(data);
  std::size_t left = count;
  while (left > 0) {
    if (t.buffered == 0 && left >= kSendBuffer) {
      // Large writes need no copy.
      std::size_t whole = left - left % kSendBuffer;
      if (Code c = SendData(p, whole); c != kOk) return c;
      p += whole;
      left -= whole;
      continue;
    }
    std::size_t n = std::min(left, kSendBuffer - t.buffered);
    std::memcpy(t.buffer.get() + t.buffered, p, n);
    t.buffered += n;
    p += n;
    left -= n;
    if (t.buffered == kSendBuffer)
      if (Code c = Flush(); c != kOk) return c;
  }
  return kOk;
}

Code FtpClient::Flush() {
  Transfer& t = *transfer_;
  if (t.buffered == 0) return kOk;
  Code c = SendData(t.buffer.get(), t.buffered);
  t.buffered = 0;
  return c;
}

Code FtpClient::SendData(const char* p, std::size_t left) {
  Transfer& t = *transfer_;
  Deadline deadline = control_.IoDeadline();
  auto fail = [&](Code c) {
    t.failed = c;
    return c;
  };
  std::size_t count = left;
  Deadline ask_at{};  // when options_.interrupt is next due, once the socket is full
  while (left > 0) {
    std::size_t sent = 0;
    short want = 0;
    Code reason = t.data->TrySend(p, left, &sent, &want);
    if (reason == kOk && sent > 0) {
      p += sent;
      left -= sent;
      t.sent += sent;
      // The server took bytes: the wait for room starts afresh, so that a
      // slow but steady reader is not taken for a silent one.
      if (left > 0) deadline = control_.IoDeadline();
      continue;
    }
    if (reason != kOk) {
      // The server broke the data connection; its reason, if it gives one,
      // says more than the socket does.
      // The reply may still be on its way: the two connections do not keep
      // order with each other.
      if (!t.final_seen && control_.open()) {
        Deadline soon = Clock::now() + std::min(kReasonWait, options_.io_timeout);
        if (control_.ReplyReady() || WaitFor(control_.socket().fd(), POLLIN, soon) == kOk)
          if (TakeTransferReply(soon) == kExtendedError) reason = kExtendedError;
      }
      return fail(reason);
    }
    // The socket is full: wait for room, and for the server's word; and
    // now and then let the caller stop the wait.
    Deadline wake = deadline;
    if (options_.interrupt) {
      if (ask_at == Deadline{}) ask_at = Clock::now() + kInterruptEvery;
      wake = std::min(deadline, ask_at);
    }
    pollfd fds[2] = {{t.data->fd(), want, 0}, {control_.socket().fd(), POLLIN, 0}};
    nfds_t watched = t.final_seen || !control_.open() ? 1 : 2;
    int got = control_.ReplyReady() ? 0 : ::poll(fds, watched, MillisecondsLeft(wake));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(static_cast<Code>(errno));
    if (control_.ReplyReady() || (watched == 2 && fds[1].revents != 0 && control_.TakeIn())) {
      if (Code c = TakeTransferReply(deadline); c != kOk) return fail(c);
      continue;
    }
    // Asked by the clock, not per wake: a server that takes a few bytes at
    // a time keeps the socket full without ever letting the poll time out.
    if (ask_at != Deadline{} && Clock::now() >= ask_at) {
      if (options_.interrupt()) return fail(kCancelled);
      ask_at = Clock::now() + kInterruptEvery;
      continue;
    }
    if (got == 0) return fail(kTimeout);
  }
  // Now and then, see whether the server has given up on the upload (a 421,
  // a 552 for a full disk) while the data still went into the socket's
  // buffers.
  t.unchecked += count;
  if (t.unchecked >= kCheckControlEvery && !t.final_seen && control_.open()) {
    t.unchecked = 0;
    pollfd c{control_.socket().fd(), POLLIN, 0};
    if (control_.ReplyReady() || (::poll(&c, 1, 0) > 0 && control_.TakeIn()))
      if (Code rc = TakeTransferReply(deadline); rc != kOk) return fail(rc);
  }
  return kOk;
}

Code FtpClient::Wait(int fd, short events, Deadline deadline) {
  if (!options_.interrupt) return WaitFor(fd, events, deadline);
  // The first slice costs the hook nothing: a server that answers at once
  // never meets it.
  for (;;) {
    Deadline slice = std::min(deadline, Clock::now() + kInterruptEvery);
    Code c = WaitFor(fd, events, slice);
    if (c != kTimeout || Clock::now() >= deadline) return c;
    if (options_.interrupt()) return kCancelled;
  }
}

Code FtpClient::EndTls(Stream& data) {
  Deadline deadline = control_.IoDeadline();
  if (!options_.interrupt) return data.Shutdown(deadline);
  // Room for the close_notify first, and the server's end after it, in
  // waits that the caller can stop: a server that takes nothing would hold
  // either to the deadline.
  if (Code c = Wait(data.fd(), POLLOUT, deadline); c != kOk) return c;
  if (Code c = data.Shutdown(std::min(deadline, Clock::now() + kInterruptEvery)); c != kOk)
    return c;
  char sink[512];
  for (;;) {
    std::size_t got = 0;
    short want = 0;
    if (data.TryReceive(sink, sizeof sink, &got, &want) != kOk) return kOk;
    if (got > 0) continue;
    if (want == 0) return kOk;
    if (Code c = Wait(data.fd(), want, deadline); c != kOk) return c == kCancelled ? c : kOk;
  }
}

Code FtpClient::CloseFile() {
  if (!transfer_) return kOk;
  if (transfer_->failed == kOk) Flush();
  Transfer t = std::move(*transfer_);
  transfer_.reset();
  // The end of the data is the end of the file (STOR in stream mode). After
  // a failed write, no close_notify: a TLS server is to see the cut.
  if (t.failed == kOk && tls_) {
    if (EndTls(*t.data) == kCancelled) t.failed = kCancelled;
  } else if (t.failed == kOk) {
    t.data->Shutdown(control_.IoDeadline());
  } else if (t.failed != kCancelled) {
    ::shutdown(t.data->fd(), SHUT_WR);
  }
  if (t.failed == kCancelled) {
    // A reset, not an end of file: what is still in the buffers is no part
    // of the file, and the server is not to take the cut for its end.
    linger abort{1, 0};
    ::setsockopt(t.data->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  t.data.reset();
  // A failed write stays the transfer's failure, whatever the server says.
  if (t.failed == kOk) phase_ = Phase::kConfirmation;

  Code code = t.failed;
  if (!t.final_seen && control_.open()) {
    // After a cancel the server's word is worth a moment, not the timeout.
    Deadline deadline =
        code == kCancelled ? Clock::now() + std::min(kReasonWait, options_.io_timeout)
                           : control_.IoDeadline();
    Reply r;
    Code c;
    do {
      // Once cancelled, the hook would only say so again.
      const int fd = control_.socket().fd();
      c = control_.ReplyReady()  ? kOk
          : code == kCancelled ? WaitFor(fd, POLLIN, deadline)
                               : Wait(fd, POLLIN, deadline);
      if (c == kCancelled) {
        // The reply is still to come: nothing later on this connection
        // could be told from it.
        control_.Close();
        code = kCancelled;
        break;
      }
      c = control_.Read(&r, deadline);
      if (c == kOk && r.preliminary()) NoteUploadReply(r.text(), true);
    } while (c == kOk && r.preliminary());
    if (c != kOk) return code != kOk ? code : c;
    NoteUploadReply(r.text(), r.positive());
    t.final = std::move(r);
    t.final_seen = true;
  }
  if (code != kOk) {
    // The reply that failed a write came in an earlier call: it is still
    // this failure's.
    if (t.final_seen) RecordFailure(phase_, code, &t.final);
    return code;
  }
  if (!t.final_seen) return kConnectionAborted;
  if (!t.final.positive()) return kExtendedError;
  // Some servers answer 226 to a data connection that broke halfway; only
  // the size they hold shows that every byte arrived.
  return ConfirmSize(t);
}

Code FtpClient::ConfirmSize(const Transfer& t) {
  // In ASCII type the server may change line ends, so its size is no proof
  // either way; SIZE itself counts in the current type (RFC 3659 4).
  if (t.type != TransferType::kBinary) return kOk;
  if (features_.mlst == Capability::kYes && features_.mlst_size_and_time) {
    // The entry gives the size to check and the time that is asked next:
    // one command instead of SIZE and MDTM.
    FindData entry;
    Code c = FindByMlst(t.path, &entry);
    if (c == kOk && entry.sized && !entry.directory) {
      entry.name = t.path;
      confirmed_ = entry;
      return entry.size == t.sent ? kOk : kSizeMismatch;
    }
    if (!control_.open()) return c == kOk ? kConnectionAborted : c;
  }
  if (features_.size == Capability::kNo) return kOk;
  Reply r;
  if (Code c = Ask("SIZE " + t.path, &r); c != kOk) return c;
  if (Unsupported(r)) {
    features_.size = Capability::kNo;
    return kOk;
  }
  if (r.code != 213) return kOk;  // e.g. 550: the server will not say
  features_.size = Capability::kYes;
  // "213 File status" and the like: the size is unknown, and the final
  // reply alone confirms, as with a server without SIZE.
  auto size = SizeOf(r);
  if (!size) return kOk;
  return *size == t.sent ? kOk : kSizeMismatch;
}

Code FtpClient::GetFileSize(const std::string& path, std::uint64_t* size) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
  if (features_.size != Capability::kNo) {
    // SIZE counts in the current type; in TYPE I it is the file's own size.
    if (Code c = SetType(TransferType::kBinary); c != kOk) return c;
    Reply r;
    if (Code c = Ask("SIZE " + path, &r); c != kOk) return c;
    if (Unsupported(r)) {
      features_.size = Capability::kNo;
    } else if (r.code == 213) {
      features_.size = Capability::kYes;
      if (auto n = SizeOf(r)) {
        *size = *n;
        return kOk;
      }
    } else if (r.code == 550 || r.code == 450) {
      return ENOENT;
    } else {
      RecordFailure(phase_, kExtendedError, &r);
      return r.negative() ? kExtendedError : EPROTO;
    }
  }
  if (features_.mlst == Capability::kNo) return EOPNOTSUPP;
  FindData entry;
  if (Code c = FindByMlst(path, &entry); c != kOk) return c;
  *size = entry.size;
  return kOk;
}

Code FtpClient::CheckMd5(const std::string& path, const std::string& expected) {
  std::string md5;
  Reply answer;
  if (Code c = GetMd5(path, &md5, &answer); c != kOk) return c;
  std::string ours = expected;
  for (char& ch : ours) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (md5 == ours) return kOk;
  phase_ = Phase::kConfirmation;
  RecordFailure(phase_, kDigestMismatch, &answer);
  return kDigestMismatch;
}

Code FtpClient::GetMd5(const std::string& path, std::string* hex, Reply* answer) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
  Reply& r = *answer;
  if (features_.hash_md5 == Capability::kYes) {
    bool selected = features_.md5_selected;
    if (!selected) {
      // The selection holds for the session: asked once.
      if (Code c = Ask("OPTS HASH MD5", &r); c != kOk) return c;
      selected = r.positive();
      features_.md5_selected = selected;
      if (!selected) features_.hash_md5 = Capability::kNo;
    }
    if (selected) {
      if (Code c = Ask("HASH " + path, &r); c != kOk) return c;
      if (auto md5 = DigestOfReply(r, DigestCommand::kHash)) {
        *hex = *md5;
        return kOk;
      }
    }
  }
  if (features_.xmd5 == Capability::kYes) {
    if (Code c = Ask("XMD5 " + path, &r); c != kOk) return c;
    if (auto md5 = DigestOfReply(r, DigestCommand::kXmd5)) {
      *hex = *md5;
      return kOk;
    }
  }
  return EOPNOTSUPP;
}

}  // namespace ovix::inet
