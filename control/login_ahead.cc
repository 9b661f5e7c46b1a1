#include "control/login_ahead.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace ovix {
namespace {

// A connection that is given up waits no longer than this for its QUIT.
constexpr std::chrono::milliseconds kGiveUpTimeout{1'000};

// The transcript lines of a login made ahead, held until its turn comes;
// kept by the connection's options, so that its later lines go on to the
// host after the handover.
struct TranscriptRelay {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool held = true;
  bool dropped = false;
  std::function<void(std::string_view)> host_transcript;

  void Transcribe(std::string_view line) {
    std::unique_lock lock(mutex);
    if (dropped) return;
    if (held) {
      lines.emplace_back(line);
      return;
    }
    lock.unlock();
    host_transcript(line);
  }

  // On the UI thread: the lines held, then the later ones as they come.
  void Release() {
    std::vector<std::string> told;
    {
      std::lock_guard lock(mutex);
      held = false;
      told.swap(lines);
    }
    if (host_transcript)
      for (const std::string& line : told) host_transcript(line);
  }

  void Drop() {
    std::lock_guard lock(mutex);
    dropped = true;
    lines.clear();
  }
};

}  // namespace

struct LoginAhead::State {
  inet::WaitAbort abort;
  std::mutex mutex;
  std::condition_variable changed;
  // The TCP connection is made (or the login is over without one).
  Signal connected;
  std::shared_ptr<TranscriptRelay> transcript = std::make_shared<TranscriptRelay>();
  bool logged_in = false;
  std::exception_ptr thrown;
  bool done = false;  // the worker has nothing left to do
  Signal released;
};

void Signal::Mark() {
  {
    std::lock_guard lock(mutex_);
    marked_ = true;
  }
  changed_.notify_all();
}

bool Signal::Await(const inet::WaitAbort& abort, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(mutex_);
  // Abort notifies no one here: the short waits see it.
  while (!marked_ && !abort.raised() && std::chrono::steady_clock::now() < until)
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  return marked_;
}

bool RefusedAsExtraSession(const inet::FailureDetail& failure) {
  return failure.reply_code == 421 || failure.reply_code == 530 ||
         (failure.reply_code == 0 && failure.code == inet::kConnectionAborted);
}

bool FailsAtItsTurnToo(const inet::FailureDetail& failure) {
  switch (failure.code) {
    case inet::kNameNotResolved:
    case inet::kCannotConnect:
    case inet::kCertDateInvalid:
    case inet::kCertNameInvalid:
    case inet::kInvalidCa:
    case inet::kCertInvalid:
    case inet::kCertRevoked:
      return true;
    default:
      return false;
  }
}

LoginAhead::LoginAhead(const inet::Options& options, const MakeFtp& make,
                       const ConnectionSettings& settings, const LoginAhead* behind,
                       std::shared_ptr<Signal> lead, bool held)
    : state_(std::make_shared<State>()), memo_(options.capabilities) {
  inet::Options own = options;
  state_->transcript->host_transcript = options.transcript;
  if (own.transcript) {
    own.transcript = [relay = state_->transcript](std::string_view line) {
      relay->Transcribe(line);
    };
  }
  // Weak: the connection keeps its options as long as it lives, and must
  // not keep this state alive in a cycle.
  std::weak_ptr<State> weak = state_;
  own.connected = [weak] {
    if (auto state = weak.lock()) state->connected.Mark();
  };
  if (held) {
    own.before_password = [weak, bound = options.connect_timeout] {
      const auto state = weak.lock();
      if (!state) return false;
      return state->released.Await(state->abort, bound) && !state->abort.raised();
    };
  }
  if (held && own.tls.mode != inet::TlsMode::kOff && memo_) {
    own.before_handshake = [weak, memo = memo_, bound = options.connect_timeout] {
      const auto state = weak.lock();
      if (!state) return false;
      // A session to resume saves a round trip here, and the login before
      // this one has its USER and PASS still to go; once it is in and has
      // left none, none will come.
      const auto until = std::chrono::steady_clock::now() + bound;
      while (!inet::HasTlsSession(*memo) && std::chrono::steady_clock::now() < until)
        if (state->released.Await(state->abort, std::chrono::milliseconds(20)) ||
            state->abort.raised())
          break;
      return !state->abort.raised();
    };
  }
  ftp_ = make(own);
  std::shared_ptr<State> ahead = behind != nullptr ? behind->state_ : nullptr;
  worker_ = std::thread([state = state_, ftp = ftp_, ahead, lead = std::move(lead),
                         host = settings.mHost, port = settings.mPort, uid = settings.mUid, pwd = settings.mPwd,
                         bound = options.connect_timeout] {
    inet::AbortWaitsOn(&state->abort);
    try {
      if (ahead) (void)ahead->connected.Await(state->abort, bound);
      if (lead) lead->Await(state->abort, bound);
      if (!state->abort.raised()) state->logged_in = ftp->OpenConnection(host, port, uid, pwd);
    } catch (...) {
      state->thrown = std::current_exception();
    }
    inet::AbortWaitsOn(nullptr);
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
    }
    state->changed.notify_all();
    state->connected.Mark();  // whoever waits behind this login waits no longer
  });
}

LoginAhead::~LoginAhead() {
  Abort();
  if (worker_.joinable()) worker_.join();
  if (!taken_ && ftp_) {
    state_->transcript->Drop();
    try {
      ftp_->LimitTimeouts(kGiveUpTimeout);
      (void)ftp_->CloseConnection();
    } catch (...) {
    }
  }
}

void LoginAhead::Abort() {
  if (!taken_) state_->abort.Raise();
}

void LoginAhead::Release() { state_->released.Mark(); }

LoginAhead::Turn LoginAhead::Take(std::optional<std::chrono::milliseconds> bound) {
  if (bound) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, *bound, [&] { return state_->done; })) {
      lock.unlock();
      Abort();
    }
  }
  if (worker_.joinable()) worker_.join();
  taken_ = true;
  if (state_->thrown) std::rethrow_exception(state_->thrown);
  auto give_up = [&] {
    state_->transcript->Drop();
    ftp_->LimitTimeouts(kGiveUpTimeout);
    (void)ftp_->CloseConnection();
    return Turn::kRetry;
  };
  if (!state_->logged_in) {
    const inet::FailureDetail& failure = ftp_->LastFailure();
    if (state_->abort.raised()) return give_up();
    if (FailsAtItsTurnToo(failure)) {
      state_->transcript->Release();
      return Turn::kFailed;
    }
    if (memo_ && RefusedAsExtraSession(failure)) inet::NoteSessionLimit(*memo_);
    return give_up();
  }
  if (state_->abort.raised() || !ftp_->TakeOver()) return give_up();
  state_->transcript->Release();
  return Turn::kReady;
}

}  // namespace ovix
