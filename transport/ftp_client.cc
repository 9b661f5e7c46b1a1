#include "transport/ftp_client.h"

#include <cerrno>
#include <utility>

#include <poll.h>

#include "transport/failure.h"
#include "transport/ftp_client_shared.h"

namespace ovix::inet {
using client::Unsupported;

bool SafeArgument(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}


Code FtpClient::Ask(const std::string& command, Reply* reply) {
  if (Code c = control_.Send(command); c != kOk) return c;
  return Answer(reply);
}

Code FtpClient::Answer(Reply* reply) {
  if (Code c = control_.Read(reply); c != kOk) return c;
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
  if (options_.connected) options_.connected();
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
  memo_key_ = host + ' ' + std::to_string(port) + ' ' + user;
  if (Code c = control_.Command("USER " + user, &r); c != kOk) return c;
  if (r.intermediate() && options_.before_password && !options_.before_password())
    return kCancelled;
  // Asked only now: a login held before its PASS finds what the login
  // before it learnt meanwhile, and sends no FEAT of its own.
  std::optional<Features> known =
      options_.capabilities ? options_.capabilities->Find(memo_key_) : std::nullopt;
  // FEAT's answer does not depend on the login's, so it goes out with the
  // PASS: a slow link pays one round trip for both. Under TLS it keeps its
  // place after PBSZ and PROT, which go out together after the login.
  const bool feat_with_pass = !known && !tls_ && r.intermediate();
  std::optional<Reply> feat;
  if (r.intermediate()) {
    std::vector<std::string> batch{"PASS " + password};
    if (feat_with_pass) batch.emplace_back("FEAT");
    if (Code c = control_.Send(batch); c != kOk) return c;
    if (Code c = control_.Read(&r); c != kOk) return c;
    if (feat_with_pass && r.code == 211) {
      // pyftpdlib answers a refused PASS only after a pause, and the FEAT
      // at once. A 211 is FEAT's (PASS has none); the PASS's reply follows.
      feat = std::move(r);
      control_.TookOutOfTurn();
      if (Code c = control_.Read(&r); c != kOk) return c;
    }
  }
  // 332 asks for an account, which we do not have.
  if (r.kind() == 5 || r.intermediate()) return kLoginRefused;
  if (!r.positive()) return r.kind() == 4 ? kExtendedError : EPROTO;
  // A reply in turn to a command of a batch; no data connection was asked
  // for, so a 1xx leaves the replies out of step.
  auto next = [&](Reply* reply) -> Code {
    if (Code c = control_.Read(reply); c != kOk) return c;
    if (reply->preliminary()) {
      control_.Close();
      return EPROTO;
    }
    return kOk;
  };
  if (feat_with_pass && !feat) {
    if (Code c = next(&r); c != kOk) return c;
    feat = std::move(r);
  }

  // Once logged in, a server answers in turn: what follows goes out in one
  // write, and its replies are read one by one.
  std::vector<std::string> batch;
  if (tls_) {
    // RFC 4217 8, 9: no buffer in a stream, and every data connection
    // protected.
    batch.emplace_back("PBSZ 0");
    batch.emplace_back("PROT P");
  }
  if (!known && !feat) batch.emplace_back("FEAT");
  const bool utf8_known = known && options_.utf8 && known->utf8 == Capability::kYes;
  if (utf8_known) batch.emplace_back("OPTS UTF8 ON");
  if (Code c = control_.Send(batch); c != kOk) return c;

  if (tls_) {
    // A server that would send files in clear is not used.
    phase_ = Phase::kTls;
    for (int i = 0; i < 2; ++i) {
      if (Code c = next(&r); c != kOk) return c;
      if (!r.positive()) return kTlsNotOffered;
    }
  }

  phase_ = Phase::kCommand;
  if (known) {
    features_ = *known;  // this upload's earlier connection asked already
  } else {
    if (!feat) {
      if (Code c = next(&r); c != kOk) return c;
      feat = std::move(r);
    }
    if (feat->positive()) {
      features_ = ParseFeatures(*feat);
    } else {
      // No FEAT, so none of the extensions that FEAT announces (RFC 3659).
      features_.mlst = Capability::kNo;
      features_.utf8 = Capability::kNo;
    }
    if (options_.capabilities) options_.capabilities->Keep(memo_key_, features_);
  }
  if (options_.utf8 && features_.utf8 == Capability::kYes) {
    // RFC 2640: paths are UTF-8 from here on. A refusal changes nothing we
    // can do, so it is not an error, and the upload's later connections do
    // not ask again.
    if (Code c = utf8_known ? next(&r) : Ask("OPTS UTF8 ON", &r); c != kOk) return c;
    if (r.kind() == 5) {
      features_.utf8 = Capability::kNo;
      if (options_.capabilities) options_.capabilities->Keep(memo_key_, features_);
    }
  }
  return kOk;
}

bool FtpClient::TakeOver() {
  if (options_.capabilities && !memo_key_.empty())
    if (auto known = options_.capabilities->Find(memo_key_)) features_ = *known;
  if (!control_.open() || control_.ReplyReady()) return false;
  pollfd p{control_.socket().fd(), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  // Readable: a reply or the end (gone), or a TLS record carrying neither.
  return !control_.TakeIn();
}

Code FtpClient::StartTls(const std::string& host, Deadline deadline, bool auth) {
  phase_ = Phase::kTls;
  if (Code c = TlsContext::Create(options_.tls, host, &tls_); c != kOk) {
    control_.Close();
    return c;
  }
  // The upload's earlier logins to this server left a session to resume.
  if (options_.capabilities)
    tls_->ShareSessions(options_.capabilities->tls_sessions(),
                        host + ' ' + std::to_string(server_.port()));
  if (auth) {
    Reply r;
    if (Code c = Ask("AUTH TLS", &r); c != kOk) return c;
    // Only a 234 leads to the handshake; anything else and the user name
    // and password would go in clear.
    if (r.code != 234) {
      control_.Close();
      return kTlsNotOffered;
    }
  }
  if (options_.before_handshake && !options_.before_handshake()) {
    control_.Close();
    return kCancelled;
  }
  Code c = control_.StartTls(*tls_, deadline);
  if (tls_->control_resumed() && options_.transcript) options_.transcript("* TLS session resumed");
  return c;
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

namespace {
const char* TypeCommand(TransferType type) {
  return type == TransferType::kBinary ? "TYPE I" : "TYPE A";
}
}  // namespace

Code FtpClient::SetType(TransferType type) {
  if (type_ == type) return kOk;
  Reply r;
  if (Code c = Simple(TypeCommand(type), &r); c != kOk) return c;
  type_ = type;
  return kOk;
}

Code FtpClient::TypeThen(TransferType type, const std::string& command, Reply* reply,
                         bool* typed) {
  *typed = false;
  const Phase phase = phase_;
  phase_ = Phase::kCommand;  // a refused TYPE is a command's failure
  if (Code c = control_.Send(std::vector<std::string>{TypeCommand(type), command}); c != kOk)
    return c;
  if (Code c = Answer(reply); c != kOk) return c;
  if (reply->intermediate()) {
    // A 3xx waits for more, and may take the command after it for that.
    control_.Close();
    return EPROTO;
  }
  if (!reply->positive()) {
    // The command went out all the same; its answer must not count (a port
    // that it opened is never connected to), but it is read so that later
    // replies stay in step. TYPE's reply stays the one that failed.
    Reply dropped;
    if (control_.Drop(&dropped) == kOk && dropped.preliminary()) control_.Close();
    return reply->negative() ? kExtendedError : EPROTO;
  }
  type_ = type;
  *typed = true;
  phase_ = phase;
  return Answer(reply);
}

Code FtpClient::OpenData(const std::string& command, DataOpening* out,
                         std::optional<TransferType> type) {
  const bool passive = options_.data == DataMode::kPassive || active_refused_;
  if (type == type_) type.reset();
  Code c = passive ? OpenPassive(command, out, type) : OpenActive(command, out, type);
  // Short of a refusal, the server's replies to this command may still come
  // at any time: nothing said on the connection after it could be trusted.
  // A passive port that did not answer left nothing unanswered.
  if (c != kOk && c != kExtendedError && !out->passive_unreachable) control_.Close();
  // We are the TLS client on every data connection, whoever connected.
  if (out->tls_failed) phase_ = Phase::kTls;
  // Turned down for what it asks (a 550 to STOR), not for its connection.
  if (c == kExtendedError && out->final_seen && !client::AboutDataConnection(out->final.code))
    phase_ = Phase::kCommand;
  return c;
}

Code FtpClient::OpenActive(const std::string& command, DataOpening* out,
                           std::optional<TransferType> type) {
  DataListener listener;
  if (Code c = listener.Open(control_.socket()); c != kOk) return c;
  Reply r;
  // EPRT only for IPv6, where PORT cannot say the address. A TYPE still to
  // set goes with it: the server connects to us only for the STOR.
  bool typed = !type;
  Code port = typed ? Simple(listener.Command(), &r)
                    : TypeThen(*type, listener.Command(), &r, &typed);
  if (port == kOk && !r.positive()) port = r.negative() ? kExtendedError : EPROTO;
  if (!typed) return port;
  if (Code c = port; c != kOk) {
    // A server that will not connect to us (one that sees our address as
    // foreign behind a masquerading router, or has no active mode) may still
    // take a connection from us. Nothing was asked of the file yet.
    if (c == kExtendedError && r.kind() == 5 && control_.open()) {
      active_refused_ = true;
      return OpenPassive(command, out, std::nullopt);
    }
    return c;
  }
  if (Code c = control_.Send(command); c != kOk) return c;
  // A 425 comes after the server has taken up the command: it may have made
  // or truncated the file, or would name a second try differently, so the
  // command is not sent again.
  Code c = AwaitDataConnection(control_, &listener, server_, out, tls_.get());
  const bool refused = out->final_seen && !client::AboutDataConnection(out->final.code);
  if (c != kOk && !out->tls_failed && !refused) NoteDataFault(DataFault::kNotConnectedBack);
  return c;
}

Code FtpClient::OpenPassive(const std::string& command, DataOpening* out,
                            std::optional<TransferType> type) {
  const bool pasv_only = epsv_refused_ && server_.family() != AF_INET;
  if (type && *type != type_ && (passive_unreachable_ != kOk || pasv_only)) {
    // No passive command follows here to go with the TYPE.
    const Phase phase = phase_;
    phase_ = Phase::kCommand;
    if (Code c = SetType(*type); c != kOk) return c;
    phase_ = phase;
    type.reset();
  }
  // The TYPE, when still to set, goes out with the first passive command:
  // its answer decides nothing about sending it.
  auto ask = [&](const char* verb, Reply* reply) -> Code {
    if (!type) return Ask(verb, reply);
    bool typed = false;
    return TypeThen(*std::exchange(type, std::nullopt), verb, reply, &typed);
  };
  // A port that this server opened for us could not be reached: a firewall
  // between drops them, and the next would keep the user waiting as long.
  if (passive_unreachable_ != kOk) {
    out->passive_unreachable = true;
    NoteReply(unreachable_offer_);  // the failure's detail, as the first time
    NoteDataFault(DataFault::kPortUnreachable);
    return passive_unreachable_;
  }
  Reply r;
  std::optional<std::uint16_t> port;
  if (!epsv_refused_) {
    if (Code c = ask("EPSV", &r); c != kOk) return c;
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
    if (Code c = ask("PASV", &r); c != kOk) return c;
    if (!r.positive()) return r.negative() ? kExtendedError : EPROTO;
    if (port = PasvPort(r); !port) return EPROTO;
  }
  Deadline deadline = Clock::now() + options_.connect_timeout;
  if (Code c = ConnectPassive(server_, *port, deadline, &out->data); c != kOk) {
    out->passive_unreachable = true;
    if (c == kTimeout || c == kCannotConnect) NoteDataFault(DataFault::kPortUnreachable);
    if (c == kTimeout) {
      passive_unreachable_ = c;
      unreachable_offer_ = r;
    }
    return c;
  }
  if (Code c = control_.Send(command); c != kOk) return c;
  return AwaitDataConnection(control_, nullptr, server_, out, tls_.get());
}

Code FtpClient::DeleteFile(const std::string& path) {
  confirmed_.reset();
  return PathCommand("DELE ", path);
}

Code FtpClient::RenameFile(const std::string& from, const std::string& to) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
  confirmed_.reset();
  Reply r;
  if (Code c = Ask("RNFR " + from, &r); c != kOk) return c;
  // Only a 350 waits for the RNTO; a 2xx would leave it without a source.
  if (r.code != 350) return r.negative() ? kExtendedError : EPROTO;
  return Simple("RNTO " + to, &r);
}

Code FtpClient::Quit() {
  // What this connection learned (a refused MDTM, SIZE or MLST) spares the
  // next one the same question.
  if (options_.capabilities && !memo_key_.empty()) options_.capabilities->Keep(memo_key_, features_);
  Code file = CloseFile();
  // The reply that failed the upload says more than the 221 to QUIT.
  std::string reason = file != kOk ? ThreadLastResponse() : std::string();
  if (control_.open() && control_.Send("QUIT") == kOk) {
    // The 221 confirms nothing we need: the session is over either way, and
    // waiting for it would cost a round trip. It is read only when it came
    // already, so that the close is not a reset that could discard the
    // QUIT before the server read it.
    Reply r;
    if (control_.TakeIn()) (void)control_.Read(&r, Clock::now());
  }
  control_.Close();
  if (file != kOk) RestoreThreadLastResponse(std::move(reason));
  return file;
}


}  // namespace ovix::inet
