// A login made ahead of its turn: the TCP connection, TLS, USER/PASS and the
// login's own commands on a thread of its own while the click's connection
// before it still works. The connection is handed over on the UI thread
// when the click reaches it, so that each connection sends its commands in
// the click's order, and its transcript lines are told then, in that order.
//
//   LoginAhead next(options, make_ftp, settings, nullptr);
//   ...                                    // the connection before it works
//   if (next.Take() == LoginAhead::Turn::kReady) use(next.ftp());
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "ftp/cftp.h"
#include "settings/common.h"
#include "transport/inet.h"

namespace ovix {

// A moment that one thread marks and others wait for: the click's first
// connection made on the UI thread, which a login ahead connects behind.
class Signal {
 public:
  void Mark();
  // Until marked, `abort` raised or `bound` passed; true when marked.
  bool Await(const inet::WaitAbort& abort, std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool marked_ = false;
};

class LoginAhead {
 public:
  using MakeFtp = std::function<std::shared_ptr<cFTP>(const inet::Options&)>;

  // What Take found.
  enum class Turn {
    kReady,   // logged in, and the server kept the connection
    kFailed,  // failed as the same login at its turn would have: ftp()->LastFailure()
    // Nothing to use: refused as a session too many, stopped by Abort, or
    // ended by the server meanwhile. The caller logs in again, now.
    kRetry,
  };

  // Starts the login at once. `make` builds the cFTP from `options` (the
  // click's, with this login's transcript and connection hook put in).
  // With `behind`, the TCP connection waits for that login's: servers see
  // the connections in the click's order.
  // With `lead`, it connects once that is marked (the first connection,
  // made on the UI thread). `held`: the PASS waits for Release, so that a
  // wrong password is tried by one connection at a time; a login not
  // released within its connect timeout ends without it (kRetry).
  LoginAhead(const inet::Options& options, const MakeFtp& make, const ConnectionSettings& settings,
             const LoginAhead* behind, std::shared_ptr<Signal> lead = nullptr, bool held = false);
  // Stops the login and closes what it holds.
  ~LoginAhead();
  LoginAhead(const LoginAhead&) = delete;
  LoginAhead& operator=(const LoginAhead&) = delete;

  // From the UI thread, at any time: every wait of the login ends at once.
  void Abort();
  // From the UI thread: the login before this one is in; a held PASS goes.
  void Release();
  // Waits for the login (bounded by its own timeouts) and hands it over;
  // a kRetry's connection is closed already, and its lines never told.
  // Throws what the login threw (a port outside 16 bits). With `bound`, a
  // login not done by then is stopped (kRetry).
  Turn Take(std::optional<std::chrono::milliseconds> bound = std::nullopt);
  [[nodiscard]] const std::shared_ptr<cFTP>& ftp() const { return ftp_; }

 private:
  struct State;

  std::shared_ptr<State> state_;
  std::shared_ptr<inet::CapabilityMemo> memo_;  // told of a session limit
  std::shared_ptr<cFTP> ftp_;
  std::thread worker_;
  bool taken_ = false;
};

// Whether a failed login made ahead of its turn says that the server
// limits sessions (a 421 or a 530, or a connection ended without a word):
// the click's later logins then wait their turn.
bool RefusedAsExtraSession(const inet::FailureDetail& failure);
// Whether the failure is one that the same login at its turn would meet
// as well (no such host, nobody listening, a certificate not trusted):
// reported, not retried.
bool FailsAtItsTurnToo(const inet::FailureDetail& failure);

}  // namespace ovix
