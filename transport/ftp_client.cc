#include "transport/ftp_client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>

#include "transport/failure.h"
#include "transport/ftp_listing.h"

namespace ovix::inet {
namespace {

constexpr std::uint64_t kCheckControlEvery = 64 * 1024;
// How far a listing is read for its first entry.
constexpr std::size_t kListingScan = 64 * 1024;
constexpr std::chrono::milliseconds kQuitWait{5'000};
// How long a broken upload waits for the server to say why.
constexpr std::chrono::milliseconds kReasonWait{2'000};
// How often Options::interrupt is asked while the server takes nothing.
constexpr std::chrono::milliseconds kInterruptEvery{100};

bool Unsupported(const Reply& r) { return r.code == 500 || r.code == 502; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The number of a 213 to SIZE; nullopt when it gives none.
std::optional<std::uint64_t> SizeOf(const Reply& r) {
  std::string n = r.argument();
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (n.empty() || n.size() > 19 ||
      !std::all_of(n.begin(), n.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  return std::stoull(n);
}

// What a negative reply about a path says: that it is not there (450, 550:
// RFC 959's "file unavailable", and proftpd's 450 to a LIST of a missing
// path), that the server refuses to tell (another 5xx: EACCES), or a passing
// fault (another 4xx: 421, 425, 426, 451), which proves nothing either way.
Code Refusal(const Reply& r) {
  if (r.code == 450 || r.code == 550) return ENOENT;
  if (r.kind() == 5 && r.code != 522) return EACCES;  // 522: the data connection's TLS
  return kExtendedError;
}

// Characters that a server's ls may take for a pattern.
bool HasPattern(const std::string& name) { return name.find_first_of("*?[") != std::string::npos; }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

bool SafeArgument(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

Features ParseFeatures(const Reply& feat) {
  // Listed or not: FEAT is the whole list (RFC 2389). SIZE and MDTM predate
  // it, so a server may have them unlisted; those stay unknown.
  Features f;
  f.mlst = Capability::kNo;
  f.utf8 = Capability::kNo;
  for (std::size_t i = 1; i + 1 < feat.lines.size(); ++i) {
    std::string line = feat.lines[i];
    auto b = line.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    std::string name = Upper(line.substr(b, line.find(' ', b) - b));
    if (name == "MLST") f.mlst = Capability::kYes;
    if (name == "UTF8") f.utf8 = Capability::kYes;
    if (name == "SIZE") f.size = Capability::kYes;
    if (name == "MDTM") f.mdtm = Capability::kYes;
  }
  return f;
}

FtpClient::FtpClient(const Options& options)
    : options_(options), control_(options.io_timeout, options.transcript) {}

Code FtpClient::Ask(const std::string& command, Reply* reply) {
  if (Code c = control_.Command(command, reply); c != kOk) return c;
  if (reply->preliminary()) {
    // No data connection was asked for; a final reply will follow at some
    // point, and would be taken for the answer to the next command.
    control_.Close();
    return EPROTO;
  }
  return kOk;
}

Code FtpClient::Simple(const std::string& command, Reply* reply) {
  if (Code c = Ask(command, reply); c != kOk) return c;
  if (reply->positive()) return kOk;
  return reply->negative() ? kExtendedError : EPROTO;  // a 3xx asks for more than we have
}

Code FtpClient::Connect(const std::string& host, std::uint16_t port, const std::string& user,
                        const std::string& password) {
  Deadline deadline = Clock::now() + options_.connect_timeout;
  phase_ = Phase::kResolve;
  std::vector<Address> addresses;
  if (Code c = Resolve(host, port, deadline, &addresses); c != kOk) return c;
  phase_ = Phase::kConnect;
  if (Code c = control_.Open(addresses, deadline); c != kOk) return c;
  server_ = PeerAddress(control_.socket());
  if (options_.tls.mode == TlsMode::kImplicit)
    if (Code c = StartTls(host, deadline, false); c != kOk) return c;

  Reply r;
  // One wait for the final reply, however many 1xx come before it.
  Deadline greeting = control_.IoDeadline();
  do {  // 120: ready in a while; the 220 follows
    if (Code c = control_.Read(&r, greeting); c != kOk) return c;
  } while (r.preliminary());
  if (!r.positive()) return kExtendedError;

  if (options_.tls.mode == TlsMode::kRequired)
    if (Code c = StartTls(host, deadline, true); c != kOk) return c;

  phase_ = Phase::kLogin;
  if (Code c = control_.Command("USER " + user, &r); c != kOk) return c;
  if (r.intermediate()) {
    if (Code c = control_.Command("PASS " + password, &r); c != kOk) return c;
  }
  // 332 asks for an account, which we do not have.
  if (r.kind() == 5 || r.intermediate()) return kLoginRefused;
  if (!r.positive()) return r.kind() == 4 ? kExtendedError : EPROTO;

  if (tls_) {
    // RFC 4217 8, 9: no buffer in a stream, and every data connection
    // protected. A server that would send files in clear is not used.
    phase_ = Phase::kTls;
    for (const char* command : {"PBSZ 0", "PROT P"}) {
      if (Code c = Ask(command, &r); c != kOk) return c;
      if (!r.positive()) return kTlsNotOffered;
    }
  }

  phase_ = Phase::kCommand;
  memo_key_ = host + ' ' + std::to_string(port) + ' ' + user;
  if (auto known = options_.capabilities ? options_.capabilities->Find(memo_key_) : std::nullopt) {
    features_ = *known;  // this upload's earlier connection asked already
  } else {
    if (Code c = Ask("FEAT", &r); c != kOk) return c;
    if (r.positive()) {
      features_ = ParseFeatures(r);
    } else {
      // No FEAT, so none of the extensions that FEAT announces (RFC 3659).
      features_.mlst = Capability::kNo;
      features_.utf8 = Capability::kNo;
    }
    if (options_.capabilities) options_.capabilities->Keep(memo_key_, features_);
  }
  if (options_.utf8 && features_.utf8 == Capability::kYes) {
    // RFC 2640: paths are UTF-8 from here on. A refusal changes nothing we
    // can do, so it is not an error.
    if (Code c = Ask("OPTS UTF8 ON", &r); c != kOk) return c;
  }
  return kOk;
}

Code FtpClient::StartTls(const std::string& host, Deadline deadline, bool auth) {
  phase_ = Phase::kTls;
  if (Code c = TlsContext::Create(options_.tls, host, &tls_); c != kOk) {
    control_.Close();
    return c;
  }
  if (!auth) return control_.StartTls(*tls_, deadline);
  Reply r;
  if (Code c = Ask("AUTH TLS", &r); c != kOk) return c;
  // Only a 234 leads to the handshake; anything else and the user name and
  // password would go in clear.
  if (r.code != 234) {
    control_.Close();
    return kTlsNotOffered;
  }
  return control_.StartTls(*tls_, deadline);
}

Code FtpClient::ProtectData(DataOpening& open, std::unique_ptr<Stream>* out) {
  // Under TLS the handshake was done while the reply was awaited.
  *out = open.stream ? std::move(open.stream) : std::make_unique<TcpStream>(std::move(open.data));
  return kOk;
}

Code FtpClient::PathCommand(const char* verb, const std::string& path) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
  Reply r;
  return Simple(verb + path, &r);
}

Code FtpClient::ChangeDirectory(const std::string& directory) { return PathCommand("CWD ", directory); }

Code FtpClient::MakeDirectory(const std::string& directory) { return PathCommand("MKD ", directory); }

Code FtpClient::SetType(TransferType type) {
  if (type_ == type) return kOk;
  Reply r;
  if (Code c = Simple(type == TransferType::kBinary ? "TYPE I" : "TYPE A", &r); c != kOk) return c;
  type_ = type;
  return kOk;
}

Code FtpClient::OpenData(const std::string& command, DataOpening* out) {
  Code c = options_.data == DataMode::kPassive || active_refused_ ? OpenPassive(command, out)
                                                                 : OpenActive(command, out);
  // Short of a refusal, the server's replies to this command may still come
  // at any time: nothing said on the connection after it could be trusted.
  // A passive port that did not answer left nothing unanswered.
  if (c != kOk && c != kExtendedError && !out->passive_unreachable) control_.Close();
  // We are the TLS client on every data connection, whoever connected.
  if (out->tls_failed) phase_ = Phase::kTls;
  // Turned down for what it asks (a 550 to STOR), not for its connection.
  if (c == kExtendedError && out->final_seen && out->final.code != 425) phase_ = Phase::kCommand;
  return c;
}

Code FtpClient::OpenActive(const std::string& command, DataOpening* out) {
  DataListener listener;
  if (Code c = listener.Open(control_.socket()); c != kOk) return c;
  Reply r;
  // EPRT only for IPv6, where PORT cannot say the address.
  if (Code c = Simple(listener.Command(), &r); c != kOk) {
    // A server that will not connect to us (one that sees our address as
    // foreign behind a masquerading router, or has no active mode) may still
    // take a connection from us. Nothing was asked of the file yet.
    if (c == kExtendedError && r.kind() == 5 && control_.open()) {
      active_refused_ = true;
      return OpenPassive(command, out);
    }
    return c;
  }
  if (Code c = control_.Send(command); c != kOk) return c;
  // A 425 comes after the server has taken up the command: it may have made
  // or truncated the file, or would name a second try differently, so the
  // command is not sent again.
  return AwaitDataConnection(control_, &listener, server_, out, tls_.get());
}

Code FtpClient::OpenPassive(const std::string& command, DataOpening* out) {
  // A port that this server opened for us could not be reached: a firewall
  // between drops them, and the next would keep the user waiting as long.
  if (passive_unreachable_ != kOk) {
    out->passive_unreachable = true;
    NoteReply(unreachable_offer_);  // the failure's detail, as the first time
    return passive_unreachable_;
  }
  Reply r;
  std::optional<std::uint16_t> port;
  if (!epsv_refused_) {
    if (Code c = Ask("EPSV", &r); c != kOk) return c;
    // 522: the server knows EPSV, but not for this network protocol.
    if (Unsupported(r) || r.code == 501 || r.code == 522) {
      epsv_refused_ = true;
    } else if (!r.positive()) {
      return r.negative() ? kExtendedError : EPROTO;
    } else if (port = EpsvPort(r); !port) {
      return EPROTO;
    }
  }
  if (!port) {
    // PASV names an IPv4 address only.
    if (server_.family() != AF_INET) return kExtendedError;
    if (Code c = Simple("PASV", &r); c != kOk) return c;
    if (port = PasvPort(r); !port) return EPROTO;
  }
  Deadline deadline = Clock::now() + options_.connect_timeout;
  if (Code c = ConnectPassive(server_, *port, deadline, &out->data); c != kOk) {
    out->passive_unreachable = true;
    if (c == kTimeout) {
      passive_unreachable_ = c;
      unreachable_offer_ = r;
    }
    return c;
  }
  if (Code c = control_.Send(command); c != kOk) return c;
  return AwaitDataConnection(control_, nullptr, server_, out, tls_.get());
}

Code FtpClient::FindFirst(const std::string& path, FindData* out) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
  Code c = EOPNOTSUPP;
  bool probed = false;
  if (features_.mlst != Capability::kNo) c = FindByMlst(path, out);
  if (c == EOPNOTSUPP && HasPattern(BaseName(path))) {
    // LIST expands "*", "?" and "[" on some servers (vsftpd): "a*.mp4"
    // would list "ab.mp4". SIZE and MDTM take the name as it is; a LIST
    // only where they cannot say, at worst taking the name for taken.
    c = FindByProbe(path, out);
    probed = true;
    if (c == EOPNOTSUPP || c == EACCES) c = FindByList(path, out);
  } else if (c == EOPNOTSUPP) {
    Reply failed_listing;
    c = FindByList(path, out, &failed_listing);
    if (c == EAGAIN) {
      Code by_name = FindByProbe(path, out);
      probed = true;
      if (by_name == kOk || by_name == ENOENT) return by_name;
      // The name's word did not settle it: the listing's failure stands.
      RecordFailure(phase_, kExtendedError, &failed_listing);
      return kExtendedError;
    }
  }
  // A listing can miss what is there (a server's ls splits a path at its
  // spaces), and a drop box may refuse to list at all: what the server says
  // of the name itself counts then, unless it refuses that too.
  if ((c == ENOENT || c == EACCES) && !probed && control_.open()) {
    Code by_name = FindByProbe(path, out);
    if (by_name != EOPNOTSUPP && by_name != EACCES) c = by_name;
  }
  // Outside, a refusal is the server's error like any other; its reply (a
  // 5xx rather than a 4xx) says that it was no passing fault.
  return c == EACCES || c == EOPNOTSUPP || c == EAGAIN ? kExtendedError : c;
}

Code FtpClient::FindByProbe(const std::string& path, FindData* out) {
  FindData d;
  d.name = BaseName(path);
  bool by_size = false;
  Code size_said = EOPNOTSUPP;
  // SIZE counts in the current type (RFC 3659 4); in TYPE I it is the
  // file's own size.
  if (features_.size != Capability::kNo && SetType(TransferType::kBinary) == kOk) {
    Reply r;
    if (Code c = Ask("SIZE " + path, &r); c != kOk) return c;
    if (Unsupported(r)) {
      features_.size = Capability::kNo;
    } else if (r.code != 213) {
      size_said = Refusal(r);
      if (size_said != EACCES) return size_said;
    } else {
      features_.size = Capability::kYes;
      by_size = true;
      if (auto n = SizeOf(r)) d.size = *n;
    }
  }
  if (!control_.open()) return kConnectionAborted;
  if (by_size) {
    ExactTime(path, &d);
  } else {
    // No SIZE here (or no TYPE I, or a refusal): MDTM, which some servers
    // have alone.
    FileTime t;
    Code c = Mdtm(path, &t);
    if (c == EOPNOTSUPP) return size_said;
    if (c != kOk) return c;
    d.last_write = t;
  }
  *out = std::move(d);
  return kOk;
}

Code FtpClient::FindByMlst(const std::string& path, FindData* out) {
  Reply r;
  if (Code c = Ask(path.empty() ? "MLST" : "MLST " + path, &r); c != kOk) return c;
  if (Unsupported(r)) {
    features_.mlst = Capability::kNo;
    return EOPNOTSUPP;
  }
  if (r.negative()) return Refusal(r);
  if (!r.positive()) return EPROTO;
  features_.mlst = Capability::kYes;
  // RFC 3659 7.2: the entry is the line between the first and the last, led
  // by a space; a one-line reply carries none.
  for (std::size_t i = 1; i + 1 < r.lines.size(); ++i) {
    FindData d;
    if (ParseMlstEntry(r.lines[i], &d)) {
      *out = std::move(d);
      return kOk;
    }
  }
  return ENOENT;
}

Code FtpClient::FindByList(const std::string& path, FindData* out, Reply* failed_listing) {
  // A leading "-" would be read as options of the server's ls.
  std::string argument = !path.empty() && path.front() == '-' ? "./" + path : path;
  DataOpening open;
  phase_ = Phase::kDataConnection;
  Code c = OpenData(argument.empty() ? "LIST" : "LIST " + argument, &open);
  if (c == kExtendedError && open.final_seen) {
    // LIST has no answer of its own for a missing path: servers give 450
    // (proftpd), 451 with an ENOENT text (ftp-srv) or 550. A passing 4xx,
    // or a data connection that did not open, leaves the name's own word
    // (SIZE, MDTM) to ask.
    if (open.final.kind() == 4 && open.final.code != 450 && open.final.code != 421 &&
        control_.open()) {
      if (failed_listing) *failed_listing = open.final;
      return EAGAIN;
    }
    // The LIST itself answered: a refusal of it, not of its data connection.
    if (phase_ == Phase::kCommand) return Refusal(open.final);
  }
  if (c != kOk) return c;
  phase_ = Phase::kCommand;
  std::unique_ptr<Stream> listing;
  if (Code rc = ProtectData(open, &listing); rc != kOk) return rc;

  // Only the first entry counts: the listing is read until it has one (or
  // as far as kListingScan without one), so that a listing without end does
  // not hold us. Lines are parsed as they arrive.
  std::optional<FindData> first;
  std::string line;
  bool line_cut = false;
  bool cut_short = false;
  std::size_t scanned = 0;
  char buffer[4096];
  std::time_t now = std::time(nullptr);
  for (;;) {
    std::size_t got = 0;
    if (Code rc = ReceiveSome(*listing, buffer, sizeof buffer, control_.IoDeadline(), &got);
        rc != kOk) {
      control_.Close();  // the listing was not finished: the replies are out of step
      return rc;
    }
    for (std::size_t i = 0; i <= got; ++i) {
      bool end = i == got ? got == 0 : buffer[i] == '\n';
      if (i == got && !end) break;
      if (!end) {
        if (line.size() < ReplyParser::kMaxLine) line += buffer[i];
        else line_cut = true;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      FindData d;
      if (!first && !line_cut && ParseListLine(line, now, &d) && d.name != "." && d.name != "..")
        first = std::move(d);
      line.clear();
      line_cut = false;
    }
    if (got == 0) break;
    scanned += got;
    if (first || scanned >= kListingScan) {
      cut_short = true;
      break;
    }
  }
  // Closing the data connection early aborts the LIST on the server's side.
  // Either way it ends with close_notify under TLS: a session whose
  // connection ends without one cannot be resumed, and the next data
  // connection of this login must resume it (vsftpd's require_ssl_reuse).
  if (cut_short)
    listing->CloseNotify();
  else
    (void)listing->Shutdown(Clock::now() + std::min(kReasonWait, options_.io_timeout));
  listing.reset();
  if (!open.final_seen) {
    Reply r;
    Deadline deadline = control_.IoDeadline();
    do {
      if (Code rc = control_.Read(&r, deadline); rc != kOk) return rc;
    } while (r.preliminary());
    open.final = std::move(r);
  }
  // A listing cut short may be answered 426 or 451 as well as 226.
  if (!cut_short && !open.final.positive()) return kExtendedError;
  if (!first) return ENOENT;
  bool is_path = first->name == BaseName(path) || first->name == path ||
                 first->name == argument;
  if (!is_path && path.find(' ') != std::string::npos) {
    // A server's ls may have split the path at its spaces and listed a part
    // of it: what the server says of the whole path counts first.
    FindData probed;
    if (FindByProbe(path, &probed) == kOk) {
      *out = std::move(probed);
      return kOk;
    }
  }
  if (!first->directory) {
    // A file's entry may carry its bare name or, with some servers, the path
    // as it was sent; a directory's entries carry the names inside it.
    if (is_path) first->name = BaseName(path);
    ExactTime(is_path ? path : Join(path, first->name), &*first);
  }
  *out = std::move(*first);
  return kOk;
}

void FtpClient::ExactTime(const std::string& path, FindData* entry) {
  // A listing shows minutes at best, in the server's idea of local time;
  // MDTM gives the UTC second (RFC 3659 3).
  // The name came from the server's listing: it may hold a CR or NUL, which
  // must not reach our command line.
  if (!SafeArgument(path)) return;
  FileTime t;
  if (Mdtm(path, &t) == kOk) entry->last_write = t;
}

Code FtpClient::Mdtm(const std::string& path, FileTime* utc) {
  if (features_.mdtm == Capability::kNo) return EOPNOTSUPP;
  Reply r;
  if (Code c = Ask("MDTM " + path, &r); c != kOk) return c;
  if (Unsupported(r)) {
    features_.mdtm = Capability::kNo;
    return EOPNOTSUPP;
  }
  if (r.negative()) return Refusal(r);
  if (!r.positive() || r.code != 213) return EPROTO;
  features_.mdtm = Capability::kYes;
  auto t = ParseTimeVal(r.argument());
  if (!t) return EPROTO;
  *utc = *t;
  return kOk;
}

Code FtpClient::DeleteFile(const std::string& path) { return PathCommand("DELE ", path); }

Code FtpClient::GetFileTime(const std::string& path, FileTime* utc) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
  Code c = Mdtm(path, utc);
  if (c != kOk && control_.open() && features_.mlst != Capability::kNo) {
    // MDTM may be missing, or refuse what is no plain file; MLST can still
    // say.
    FindData d;
    if (Code by_mlst = FindByMlst(path, &d); by_mlst != EOPNOTSUPP) c = by_mlst;
    if (c == kOk && d.last_write.Count() == 0) c = EOPNOTSUPP;  // no modify fact
    if (c == kOk) *utc = d.last_write;
  }
  return c == EACCES ? kExtendedError : c;
}

Code FtpClient::OpenFile(const std::string& path, TransferType type) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
  upload_state_ = {};
  if (Code c = SetType(type); c != kOk) return c;
  DataOpening open;
  phase_ = Phase::kDataConnection;
  Code c = OpenData("STOR " + path, &open);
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
  if (!transfer_) return EBADF;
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
  if (t.type != TransferType::kBinary || features_.size == Capability::kNo) return kOk;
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

std::optional<Features> CapabilityMemo::Find(const std::string& key) const {
  for (const auto& [k, features] : known_)
    if (k == key) return features;
  return std::nullopt;
}

void CapabilityMemo::Keep(const std::string& key, const Features& features) {
  for (auto& [k, known] : known_)
    if (k == key) {
      known = features;
      return;
    }
  known_.emplace_back(key, features);
}

Code FtpClient::Quit() {
  // What this connection learned (a refused MDTM, SIZE or MLST) spares the
  // next one the same question.
  if (options_.capabilities && !memo_key_.empty()) options_.capabilities->Keep(memo_key_, features_);
  Code file = CloseFile();
  // The reply that failed the upload says more than the 221 to QUIT.
  std::string reason = file != kOk ? ThreadLastResponse() : std::string();
  if (control_.open() && control_.Send("QUIT") == kOk) {
    Reply r;
    control_.Read(&r, Clock::now() + std::min(kQuitWait, options_.io_timeout));
  }
  control_.Close();
  if (file != kOk) RestoreThreadLastResponse(std::move(reason));
  return file;
}

}  // namespace ovix::inet
