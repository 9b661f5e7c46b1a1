#include "transport/ftp_client.h"

#include <cerrno>

#include "transport/failure.h"
#include "transport/ftp_client_shared.h"

namespace ovix::inet {
namespace {

constexpr std::chrono::milliseconds kQuitWait{5'000};

}  // namespace

using client::Unsupported;

bool SafeArgument(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}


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
    // can do, so it is not an error, and the upload's later connections do
    // not ask again.
    if (Code c = Ask("OPTS UTF8 ON", &r); c != kOk) return c;
    if (r.kind() == 5) {
      features_.utf8 = Capability::kNo;
      if (options_.capabilities) options_.capabilities->Keep(memo_key_, features_);
    }
  }
  return kOk;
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
  if (c == kExtendedError && out->final_seen && !client::AboutDataConnection(out->final.code))
    phase_ = Phase::kCommand;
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
  Code c = AwaitDataConnection(control_, &listener, server_, out, tls_.get());
  const bool refused = out->final_seen && !client::AboutDataConnection(out->final.code);
  if (c != kOk && !out->tls_failed && !refused) NoteDataFault(DataFault::kNotConnectedBack);
  return c;
}

Code FtpClient::OpenPassive(const std::string& command, DataOpening* out) {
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

Code FtpClient::DeleteFile(const std::string& path) { return PathCommand("DELE ", path); }

Code FtpClient::RenameFile(const std::string& from, const std::string& to) {
  phase_ = Phase::kCommand;
  if (transfer_) return kTransferInProgress;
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
    Reply r;
    control_.Read(&r, Clock::now() + std::min(kQuitWait, options_.io_timeout));
  }
  control_.Close();
  if (file != kOk) RestoreThreadLastResponse(std::move(reason));
  return file;
}


}  // namespace ovix::inet
