// The data connection. Active: we listen, tell the server where (PORT, or
// EPRT for IPv6, RFC 2428), and the server connects to us; only a peer at
// the server's own address is taken, anyone else who connects first is shut
// out, so a third party cannot feed or read a transfer. Passive: the server
// listens and names its port (EPSV, RFC 2428, or PASV), and we connect to
// that port at the control connection's peer: the address a PASV reply
// names is never used, so a server cannot send us elsewhere.
//
//   DataListener l;  l.Open(control.socket());
//   control.Command(l.Command(), &r);  control.Send("STOR name");
//   DataOpening o;  AwaitDataConnection(control, &l, server, &o);
//
//   control.Command("EPSV", &r);  ConnectPassive(server, *EpsvPort(r), deadline, &o.data);
//   control.Send("STOR name");  AwaitDataConnection(control, nullptr, server, &o);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "transport/ftp_control.h"
#include "transport/ftp_socket.h"
#include "transport/stream.h"

namespace ovix::inet {

class DataListener {
 public:
  // Listens on the local address of the control connection, on a port the
  // system picks.
  Code Open(const Socket& control);
  // "PORT h1,h2,h3,h4,p1,p2" for IPv4, "EPRT |2|addr|port|" for IPv6.
  [[nodiscard]] std::string Command() const;
  [[nodiscard]] const Socket& socket() const { return socket_; }

 private:
  Socket socket_;
  Address address_;
};

class TlsContext;

struct DataOpening {
  Socket data;
  // With TLS: the data connection, its handshake done (data is then empty).
  std::unique_ptr<Stream> stream;
  bool tls_failed = false;  // the handshake failed: the code says how
  // The server's preliminary reply (1xx) has come, with these lines.
  bool preliminary = false;
  std::string preliminary_text;
  // A final reply came already (a short listing can end before we accept).
  bool final_seen = false;
  Reply final;
  // The server's passive port did not take our connection, before the
  // command was sent: the control connection is still in step.
  bool passive_unreachable = false;
};

// Waits, within the control connection's I/O timeout, until the server has
// connected from `server`'s address (unless out->data is connected already,
// passive, and `listener` null) and sent its preliminary reply, in either
// order. A 4xx/5xx on the control connection ends the wait at once with
// kExtendedError, the reply in *out. With `tls`, the data connection's
// handshake starts as soon as it is connected and is done before this
// returns: some servers send the preliminary reply only after it (ftp-srv),
// others only begin it after (vsftpd). When the server has not connected
// back by then, its verdict is awaited a few seconds more (see ftp_data.cc).
Code AwaitDataConnection(ControlConnection& control, DataListener* listener,
                         const Address& server, DataOpening* out, TlsContext* tls = nullptr);

// The port of a 229 reply: "229 Entering Extended Passive Mode (|||6446|)".
std::optional<std::uint16_t> EpsvPort(const Reply& reply);
// The port of a 227 reply: "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)",
// the parentheses optional (RFC 1123 4.1.2.6). The address is checked for
// form only: it is not used.
std::optional<std::uint16_t> PasvPort(const Reply& reply);

// Connects to `port` at the server's address, by the deadline.
Code ConnectPassive(const Address& server, std::uint16_t port, Deadline deadline, Socket* out);

}  // namespace ovix::inet
