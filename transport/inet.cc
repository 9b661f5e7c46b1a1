// The handle-based operations over FtpClient. Handles index one table; ids
// only grow, so a closed handle never comes to mean another object.
//
// A control runs its upload on one thread, but the table is the process's:
// hosts may run uploads on threads of their own (the in-process host
// protocol does), and a handle is a number that any thread can pass. So the
// table takes a lock, and each connection one of its own, so that two
// threads' calls on it never interleave on the wire. Re-entry on the same
// thread (a handler inside the interrupt hook) is refused, not locked.
#include "transport/inet.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "transport/failure.h"
#include "transport/ftp_client.h"

namespace ovix::inet {
namespace {

struct Session {
  Options options;
  // Both under the table's lock.
  std::vector<Handle> connections;
  bool closed = false;
};

struct Connection;

// The connection whose wait is running the caller's interrupt hook on this
// thread. The hook may run a message loop; a handler in it that reached
// for the same connection would wait for its own lock for ever, so such a
// call fails instead.
thread_local const Connection* hook_running = nullptr;

Options WithHookNoted(Options options, const Connection* connection) {
  if (!options.interrupt) return options;
  options.interrupt = [connection, ask = std::move(options.interrupt)] {
    struct Scope {
      const Connection* outer;
      ~Scope() { hook_running = outer; }
    } scope{std::exchange(hook_running, connection)};
    return ask();
  };
  return options;
}

struct Connection {
  explicit Connection(const Options& options) : client(WithHookNoted(options, this)) {}
  std::mutex mutex;  // one operation at a time on the control connection
  FtpClient client;
  Handle session = kNoHandle;
  Handle file = kNoHandle;
};

bool InsideHook(const Connection& c) { return hook_running == &c; }

struct File {
  Handle connection = kNoHandle;
  std::weak_ptr<Connection> owner;
};

struct Search {};

using Object = std::variant<std::shared_ptr<Session>, std::shared_ptr<Connection>,
                            std::shared_ptr<File>, std::shared_ptr<Search>>;

class HandleTable {
 public:
  Handle Add(Object object) {
    std::lock_guard lock(mutex_);
    Handle h = next_++;
    objects_.emplace(h, std::move(object));
    return h;
  }

  template <typename T>
  std::shared_ptr<T> Find(Handle h) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(h);
    if (it == objects_.end()) return nullptr;
    auto* p = std::get_if<std::shared_ptr<T>>(&it->second);
    return p ? *p : nullptr;
  }

  std::optional<Object> Remove(Handle h) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(h);
    if (it == objects_.end()) return std::nullopt;
    Object o = std::move(it->second);
    objects_.erase(it);
    return o;
  }

  // Runs f under the table's lock, for changes that span objects.
  template <typename F>
  auto Locked(F f) {
    std::lock_guard lock(mutex_);
    return f();
  }

 private:
  std::mutex mutex_;
  Handle next_ = 1;
  std::unordered_map<Handle, Object> objects_;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static user
  return *table;
}

// A failure found here, or (with the client's phase) in the session.
bool Fail(Code code, Phase phase = Phase::kNone) {
  RecordFailure(phase, code);
  return false;
}

Handle FailHandle(Code code, Phase phase = Phase::kNone) {
  Fail(code, phase);
  return kNoHandle;
}

// A failure in the session: at its phase, with the command it had sent last.
bool FailOn(Code code, const FtpClient& client) {
  Fail(code, client.phase());
  NoteFailedCommand(client.last_command());
  return false;
}

// An operation on a connection: an unknown handle is kInvalidHandle and arguments
// that fail their checks EINVAL, in that order, then the call under the
// connection's lock, its failure with the session's phase.
template <typename Call>
bool OnConnection(Handle connection, bool arguments_valid, Call call) {
  BeginFailureScope();
  auto c = Table().Find<Connection>(connection);
  if (!c) return Fail(kInvalidHandle);
  if (!arguments_valid) return Fail(EINVAL);
  if (InsideHook(*c)) return Fail(kTransferInProgress);
  std::lock_guard lock(c->mutex);
  Code code = call(c->client);
  return code == kOk || FailOn(code, c->client);
}

// Ends a connection that is no longer in the table: its file, then QUIT.
Code EndConnection(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(c->mutex);
  if (c->file != kNoHandle) {
    Table().Remove(c->file);
    c->file = kNoHandle;
  }
  return c->client.Quit();
}

bool CloseConnection(Handle h, const std::shared_ptr<Connection>& c) {
  if (InsideHook(*c)) return Fail(kTransferInProgress);
  Table().Remove(h);
  if (auto s = Table().Find<Session>(c->session)) {
    Table().Locked([&] { std::erase(s->connections, h); });
  }
  Code code = EndConnection(c);
  return code == kOk || FailOn(code, c->client);
}

bool CloseFile(Handle h, const std::shared_ptr<File>& f) {
  auto c = f->owner.lock();
  if (c && InsideHook(*c)) return Fail(kTransferInProgress);
  Table().Remove(h);
  if (!c) return true;
  std::lock_guard lock(c->mutex);
  if (c->file != h) return true;  // the connection ended it already
  c->file = kNoHandle;
  Code code = c->client.CloseFile();
  return code == kOk || FailOn(code, c->client);
}

bool CloseSession(Handle h, const std::shared_ptr<Session>& s) {
  Table().Remove(h);
  auto connections = Table().Locked([&] {
    s->closed = true;
    return std::move(s->connections);
  });
  bool ok = true;
  for (Handle ch : connections) {
    if (auto c = Table().Find<Connection>(ch)) ok = CloseConnection(ch, c) && ok;
  }
  return ok;
}

}  // namespace

Handle InternetOpen(const std::string& agent, const Options& options) {
  BeginFailureScope();
  (void)agent;  // FTP has no place to send it
  auto s = std::make_shared<Session>();
  s->options = options;
  return Table().Add(s);
}

Handle InternetConnect(Handle internet, const std::string& host, std::uint16_t port,
                       const std::string& user, const std::string& password) {
  BeginFailureScope();
  auto s = Table().Find<Session>(internet);
  if (!s) return FailHandle(kInvalidHandle);
  if (host.empty() || !SafeArgument(host) || !SafeArgument(user) || !SafeArgument(password))
    return FailHandle(EINVAL);
  auto c = std::make_shared<Connection>(s->options);
  c->session = internet;
  std::uint16_t default_port = s->options.tls.mode == TlsMode::kImplicit ? 990 : 21;
  if (Code code = c->client.Connect(host, port == 0 ? default_port : port, user, password);
      code != kOk) {
    c->client.Abandon();
    return (FailOn(code, c->client), kNoHandle);
  }
  Handle h = Table().Add(c);
  bool session_alive = Table().Locked([&] {
    // The session may have closed while we logged in.
    if (s->closed) return false;
    s->connections.push_back(h);
    return true;
  });
  if (!session_alive) {
    CloseConnection(h, c);
    return FailHandle(kInvalidHandle);
  }
  return h;
}

bool InternetTakeOver(Handle connection) {
  bool alive = false;
  const bool found = OnConnection(connection, true, [&](FtpClient& client) {
    if (client.transferring()) return kTransferInProgress;
    alive = client.TakeOver();
    return kOk;
  });
  return found && alive;
}

void NoteSessionLimit(CapabilityMemo& memo) { memo.NoteSessionLimit(); }

bool SessionLimited(const CapabilityMemo& memo) { return memo.session_limited(); }

bool HasTlsSession(const CapabilityMemo& memo) { return !memo.tls_sessions()->empty(); }

bool FtpSetCurrentDirectory(Handle connection, const std::string& directory) {
  return OnConnection(connection, SafeArgument(directory),
                      [&](FtpClient& client) { return client.ChangeDirectory(directory); });
}

bool FtpCreateDirectory(Handle connection, const std::string& directory) {
  return OnConnection(connection, SafeArgument(directory),
                      [&](FtpClient& client) { return client.MakeDirectory(directory); });
}

Handle FtpFindFirstFile(Handle connection, const std::string& path, FindData* data) {
  BeginFailureScope();
  auto c = Table().Find<Connection>(connection);
  if (!c) return FailHandle(kInvalidHandle);
  if (!data || !SafeArgument(path)) return FailHandle(EINVAL);
  FindData found;
  {
    if (InsideHook(*c)) return FailHandle(kTransferInProgress);
    std::lock_guard lock(c->mutex);
    if (Code code = c->client.FindFirst(path, &found); code != kOk)
      return (FailOn(code, c->client), kNoHandle);
  }
  *data = std::move(found);
  return Table().Add(std::make_shared<Search>());
}

bool FtpDeleteFile(Handle connection, const std::string& path) {
  return OnConnection(connection, SafeArgument(path),
                      [&](FtpClient& client) { return client.DeleteFile(path); });
}

bool FtpRenameFile(Handle connection, const std::string& from, const std::string& to) {
  return OnConnection(connection, SafeArgument(from) && SafeArgument(to),
                      [&](FtpClient& client) { return client.RenameFile(from, to); });
}

bool FtpGetFileTime(Handle connection, const std::string& path, FileTime* utc) {
  return OnConnection(connection, utc != nullptr && SafeArgument(path),
                      [&](FtpClient& client) { return client.GetFileTime(path, utc); });
}

bool FtpCheckFileMd5(Handle connection, const std::string& path, const std::string& expected_hex) {
  return OnConnection(connection, SafeArgument(path),
                      [&](FtpClient& client) { return client.CheckMd5(path, expected_hex); });
}

bool InternetLimitTimeout(Handle connection, std::chrono::milliseconds timeout) {
  return OnConnection(connection, timeout.count() > 0, [&](FtpClient& client) {
    client.LimitIoTimeout(timeout);
    return kOk;
  });
}

bool FtpGetUploadState(Handle connection, UploadState* state) {
  return OnConnection(connection, state != nullptr, [&](FtpClient& client) {
    *state = client.upload_state();
    return kOk;
  });
}

bool FtpGetFileSize(Handle connection, const std::string& path, std::uint64_t* size) {
  return OnConnection(connection, size != nullptr && SafeArgument(path),
                      [&](FtpClient& client) { return client.GetFileSize(path, size); });
}

Handle FtpOpenFile(Handle connection, const std::string& path, TransferType type,
                   std::uint64_t offset) {
  BeginFailureScope();
  auto c = Table().Find<Connection>(connection);
  if (!c) return FailHandle(kInvalidHandle);
  if (!SafeArgument(path) || (type != TransferType::kAscii && type != TransferType::kBinary))
    return FailHandle(EINVAL);
  if (InsideHook(*c)) return FailHandle(kTransferInProgress);
  std::lock_guard lock(c->mutex);
  if (Code code = c->client.OpenFile(path, type, offset); code != kOk)
    return (FailOn(code, c->client), kNoHandle);
  auto f = std::make_shared<File>();
  f->connection = connection;
  f->owner = c;
  c->file = Table().Add(f);
  return c->file;
}

bool InternetWriteFile(Handle file, const void* buffer, std::uint32_t count,
                       std::uint32_t* written) {
  BeginFailureScope();
  auto f = Table().Find<File>(file);
  if (!f) return Fail(kInvalidHandle);
  if (!buffer && count > 0) return Fail(EINVAL);
  auto c = f->owner.lock();
  if (!c) return Fail(kInvalidHandle);
  if (InsideHook(*c)) return Fail(kTransferInProgress);
  std::lock_guard lock(c->mutex);
  if (c->file != file) return Fail(kInvalidHandle);
  Code code = c->client.Write(buffer, count);
  if (written) *written = code == kOk ? count : 0;
  return code == kOk || FailOn(code, c->client);
}

bool InternetCloseHandle(Handle handle) {
  BeginFailureScope();
  if (auto s = Table().Find<Session>(handle)) return CloseSession(handle, s);
  if (auto c = Table().Find<Connection>(handle)) return CloseConnection(handle, c);
  if (auto f = Table().Find<File>(handle)) return CloseFile(handle, f);
  if (Table().Remove(handle)) return true;  // a search: nothing stays open on the server
  return Fail(kInvalidHandle);
}

std::shared_ptr<CapabilityMemo> NewCapabilityMemo() { return std::make_shared<CapabilityMemo>(); }

std::uint32_t GetLastError() { return ThreadLastFailure().code; }

FailureDetail LastFailure() { return ThreadLastFailure(); }

std::string LastResponse() { return ThreadLastResponse(); }

bool FileTimeToLocalFileTime(const FileTime& utc, FileTime* local) {
  BeginFailureScope();
  if (!local) return Fail(EINVAL);
  constexpr std::uint64_t kTicks = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  std::uint64_t count = utc.Count();
  // The count is read as signed elsewhere: the upper half of the range is
  // no time at all.
  if (count >= (std::uint64_t{1} << 63)) return Fail(EINVAL);
  std::time_t t = static_cast<std::time_t>(static_cast<std::int64_t>(count / kTicks) -
                                           kSecondsFrom1601To1970);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return Fail(EOVERFLOW);
  std::int64_t shifted = 0;
  if (__builtin_add_overflow(static_cast<std::int64_t>(count),
                             std::int64_t{tm.tm_gmtoff} * std::int64_t{kTicks}, &shifted) ||
      shifted < 0)
    return Fail(EOVERFLOW);
  *local = FileTime::FromCount(static_cast<std::uint64_t>(shifted));
  return true;
}

}  // namespace ovix::inet
