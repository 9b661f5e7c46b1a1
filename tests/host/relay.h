// A TCP relay on 127.0.0.1 in front of a test server: every connection that
// it accepts is forwarded to the server's port, byte for byte, and the test
// can act at the moment the first client arrives (for example change a file
// that the client reads only after connecting). FTP data connections do not
// pass through it: in active mode the server connects to the client itself.
//
//   ControlRelay relay(server.account().port, [&] { GrowTheFile(); });
//   RunOvix({"upload", "--para", ParaFor("127.0.0.1", relay.port(), ...), file});
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace ovix::testing {

class ControlRelay {
 public:
  ControlRelay(std::uint16_t target_port, std::function<void()> on_first_client);
  ~ControlRelay();  // stops relaying and closes every connection
  ControlRelay(const ControlRelay&) = delete;
  ControlRelay& operator=(const ControlRelay&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  void Run();

  std::uint16_t target_port_;
  std::function<void()> on_first_client_;
  int listener_ = -1;
  int stop_read_ = -1;
  int stop_write_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace ovix::testing
