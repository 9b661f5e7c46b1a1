// The active-mode data connection: we listen, tell the server where (PORT,
// or EPRT for IPv6, RFC 2428), and the server connects to us. Only a peer at
// the server's own address is taken; anyone else who connects first is shut
// out, so a third party cannot feed or read a transfer.
//
//   DataListener l;  l.Open(control.socket());
//   control.Command(l.Command(), &r);  control.Send("STOR name");
//   DataOpening o;  AwaitDataConnection(control, l, server, &o);
#pragma once

#include <string>

#include "transport/ftp_control.h"
#include "transport/ftp_socket.h"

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

struct DataOpening {
  Socket data;
  // The server's preliminary reply (1xx) has come.
  bool preliminary = false;
  // A final reply came already (a short listing can end before we accept).
  bool final_seen = false;
  Reply final;
};

// Waits, within the control connection's I/O timeout, until the server has
// connected from `server`'s address and sent its preliminary reply, in
// either order. A 4xx/5xx on the control connection ends the wait at once
// with kExtendedError, the reply in *out.
Code AwaitDataConnection(ControlConnection& control, DataListener& listener,
                         const Address& server, DataOpening* out);

}  // namespace ovix::inet
