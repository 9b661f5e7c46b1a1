// The search for a remote path (MLST, LIST, or the name's own SIZE and
// MDTM) and its time, and what each answer proves.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <cerrno>
#include <ctime>

#include "transport/failure.h"
#include "transport/ftp_client.h"
#include "transport/ftp_client_shared.h"
#include "transport/ftp_listing.h"

namespace ovix::inet {
namespace {

// How far a listing is read for its first entry.
constexpr std::size_t kListingScan = 64 * 1024;

std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the reply's text holds any of the words, in any case.
bool Says(const Reply& r, std::initializer_list<const char*> words) {
  std::string text = r.text();
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return std::any_of(words.begin(), words.end(),
                     [&](const char* w) { return text.find(w) != std::string::npos; });
}

// A 450/550 whose text says the name is not there. The code alone does not:
// proftpd's "'a.mp4' cannot be listed" to MLST and pure-ftpd's "Can't check
// for file existence" come for a name behind a directory we may not read as
// well, vsftpd's "Could not get file size." for a directory too, and only a
// reply like these leaves a listing or the name's other word to ask.
bool SaysAbsent(const Reply& r) {
  return (r.code == 450 || r.code == 550) &&
         Says(r, {"no such file", "not found", "does not exist", "doesn't exist"});
}

// What a negative reply about a path says: that it is not there (450, 550:
// RFC 959's "file unavailable", and proftpd's 450 to a LIST of a missing
// path), that the server refuses to tell (another 5xx, or a 550 that says
// so, as proftpd's "Permission denied" to SIZE of a name in a directory we
// may not enter: EACCES), or a passing fault (another 4xx: 421, 425, 426,
// 451), which proves nothing either way.
Code Refusal(const Reply& r) {
  if (r.code == 550 && Says(r, {"permission denied", "access denied"})) return EACCES;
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

using client::kReasonWait;
using client::SizeOf;
using client::Unsupported;

Code FtpClient::FindFirst(const std::string& path, FindData* out) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
  Code c = EOPNOTSUPP;
  bool probed = false;
  bool proved = false;  // a reply said in words that the name is not there
  if (features_.mlst != Capability::kNo) {
    c = FindByMlst(path, out, &proved);
    if (c == ENOENT && proved) return ENOENT;
  }
  if (c == EOPNOTSUPP) {
    // Without MLST the name's own SIZE (or MDTM) comes first: one round
    // trip, where a LIST costs a data connection. The LIST is left for what
    // only a listing can tell: a directory, when the name's 550 does not say
    // why.
    Code by_name = FindByProbe(path, out, &proved);
    probed = true;
    if (by_name == kOk || (by_name == ENOENT && proved)) return by_name;
    if (by_name != ENOENT && by_name != EACCES && by_name != EOPNOTSUPP) return by_name;
    if (HasPattern(BaseName(path))) {
      // LIST expands "*", "?" and "[" on some servers (vsftpd): "a*.mp4"
      // would list "ab.mp4". A LIST only where the name's word is missing
      // or refused, at worst taking the name for taken.
      c = by_name == ENOENT ? ENOENT : FindByList(path, out);
    } else {
      Reply failed_listing;
      c = FindByList(path, out, &failed_listing);
      if (c == EAGAIN) {
        if (by_name == ENOENT) return by_name;
        // The name's word did not settle it: the listing's failure stands.
        RecordFailure(client::AboutDataConnection(failed_listing.code) ? Phase::kDataConnection
                                                                       : phase_,
                      kExtendedError, &failed_listing);
        return kExtendedError;
      }
      // A listing can miss what is there (a server's ls splits a path at
      // its spaces, and lists nothing it may not read), and a drop box may
      // refuse to list at all: what the server said of the name itself
      // counts then, a refusal included.
      if ((c == ENOENT || c == EACCES) && by_name != EOPNOTSUPP) c = by_name;
    }
  }
  // The same after an MLST that did not prove the name absent; a name that
  // the server then refuses to tell of is no more absent than unknown.
  if ((c == ENOENT || c == EACCES) && !probed && control_.open()) {
    Code by_name = FindByProbe(path, out);
    if (by_name != EOPNOTSUPP) c = by_name;
  }
  // Outside, a refusal is the server's error like any other; its reply (a
  // 5xx rather than a 4xx) says that it was no passing fault.
  return c == EACCES || c == EOPNOTSUPP || c == EAGAIN ? kExtendedError : c;
}

Code FtpClient::FindByProbe(const std::string& path, FindData* out, bool* proved) {
  if (proved) *proved = false;
  FindData d;
  d.name = BaseName(path);
  bool by_size = false;
  Code size_said = EOPNOTSUPP;
  // SIZE counts in the current type (RFC 3659 4); in TYPE I it is the
  // file's own size.
  Reply r;
  bool typed = type_ == TransferType::kBinary;
  Code asked = kOk;
  if (features_.size != Capability::kNo)
    asked = typed ? Ask("SIZE " + path, &r)
                  : TypeThen(TransferType::kBinary, "SIZE " + path, &r, &typed);
  if (features_.size != Capability::kNo && typed) {
    if (asked != kOk) return asked;
    if (Unsupported(r)) {
      features_.size = Capability::kNo;
    } else if (r.code != 213) {
      size_said = Refusal(r);
      if (proved) *proved = SaysAbsent(r);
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
    Code c = Mdtm(path, &t, proved);
    if (c == EOPNOTSUPP) return size_said;
    if (c != kOk) return c;
    d.last_write = t;
  }
  *out = std::move(d);
  return kOk;
}

Code FtpClient::FindByMlst(const std::string& path, FindData* out, bool* proved) {
  Reply r;
  if (Code c = Ask(path.empty() ? "MLST" : "MLST " + path, &r); c != kOk) return c;
  if (Unsupported(r)) {
    features_.mlst = Capability::kNo;
    return EOPNOTSUPP;
  }
  if (proved) *proved = SaysAbsent(r);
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

Code FtpClient::Mdtm(const std::string& path, FileTime* utc, bool* proved) {
  if (features_.mdtm == Capability::kNo) return EOPNOTSUPP;
  Reply r;
  if (Code c = Ask("MDTM " + path, &r); c != kOk) return c;
  if (Unsupported(r)) {
    features_.mdtm = Capability::kNo;
    return EOPNOTSUPP;
  }
  if (proved) *proved = SaysAbsent(r);
  if (r.negative()) return Refusal(r);
  if (!r.positive() || r.code != 213) return EPROTO;
  features_.mdtm = Capability::kYes;
  auto t = ParseTimeVal(r.argument());
  if (!t) return EPROTO;
  *utc = *t;
  return kOk;
}

Code FtpClient::GetFileTime(const std::string& path, FileTime* utc) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
  if (confirmed_ && confirmed_->name == path && confirmed_->last_write.Count() != 0) {
    // The MLST that confirmed the upload's size gave its time as well.
    *utc = confirmed_->last_write;
    return kOk;
  }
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


}  // namespace ovix::inet
