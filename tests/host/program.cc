#include "tests/host/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <stdexcept>

extern char** environ;

namespace ovix::testing {
namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void ClosePipeEnd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string OvixPath() { return OVIXUPLOAD_PATH; }

std::vector<std::string> UploadArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{OvixPath(), "upload", "--verbose"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Program::Program(std::vector<std::string> argv, const Options& options) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  if (options.stderr_terminal) {
    // err[0] the master side that the test reads, err[1] the terminal.
    winsize size{};
    size.ws_col = options.terminal_columns;
    size.ws_row = options.terminal_columns == 0 ? 0 : 24;
    if (::openpty(&err[0], &err[1], nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty failed");
    ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("LC_ALL=C.UTF-8");
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  ::signal(SIGPIPE, SIG_IGN);  // a child that ended early must not end the test
}

Program::~Program() {
  ClosePipeEnd(in_);
  ClosePipeEnd(out_);
  ClosePipeEnd(err_);
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Program::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && in_ >= 0) {
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the program has closed its input; what it says tells why
    }
    done += static_cast<std::size_t>(n);
  }
}

void Program::CloseInput() { ClosePipeEnd(in_); }

void Program::Signal(int signal) { ::kill(pid_, signal); }

void Program::ResizeTerminal(unsigned short columns) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  if (::ioctl(err_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("TIOCSWINSZ failed");
}

bool Program::WaitForErr(const std::string& text, std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  while (err_buffer_.find(text) == std::string::npos) {
    if (err_ < 0 || Remaining(deadline) == 0) return false;
    Pump(std::chrono::milliseconds(Remaining(deadline)));
  }
  return true;
}

std::string Program::TakeErr(std::chrono::milliseconds quiet) {
  for (std::size_t before = err_buffer_.size() + 1; err_ >= 0 && before != err_buffer_.size();) {
    before = err_buffer_.size();
    Pump(quiet);
  }
  return std::exchange(err_buffer_, {});
}

bool Program::Pump(std::chrono::milliseconds wait) {
  pollfd fds[2];
  int n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (n == 0) return false;
  int ready = ::poll(fds, n, static_cast<int>(wait.count()));
  if (ready <= 0) return true;
  for (int i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[65536];
    ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    bool is_out = fds[i].fd == out_;
    // A terminal's master side reads EIO once the program has closed it.
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      ClosePipeEnd(is_out ? out_ : err_);
    } else {
      (is_out ? out_buffer_ : err_buffer_).append(buffer, static_cast<std::size_t>(got));
    }
  }
  return true;
}

std::optional<std::string> Program::TakeLine(std::string& buffer, int& fd,
                                             std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  for (;;) {
    if (auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    if (fd < 0 || Remaining(deadline) == 0) return std::nullopt;
    Pump(std::chrono::milliseconds(Remaining(deadline)));
  }
}

std::optional<std::string> Program::ReadLine(std::chrono::milliseconds wait) {
  return TakeLine(out_buffer_, out_, wait);
}

std::optional<std::string> Program::ReadErrLine(std::chrono::milliseconds wait) {
  return TakeLine(err_buffer_, err_, wait);
}

RunResult Program::Finish(std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  CloseInput();
  while ((out_ >= 0 || err_ >= 0) && Remaining(deadline) > 0)
    Pump(std::chrono::milliseconds(Remaining(deadline)));
  RunResult result;
  if (!reaped_) {
    int status = 0;
    for (;;) {
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (Remaining(deadline) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        status = -1;
        break;
      }
      // Both streams are closed, so the program is ending: wait for its exit.
      int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
      if (pidfd < 0) continue;
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, Remaining(deadline));
      ::close(pidfd);
    }
    reaped_ = true;
    if (status == -1)
      status_ = -1;
    else
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.status = status_;
  result.out = std::move(out_buffer_);
  result.err = std::move(err_buffer_);
  return result;
}

RunResult RunOvix(const std::vector<std::string>& args, const std::string& input,
                  std::chrono::milliseconds wait) {
  std::vector<std::string> argv{OvixPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  Program program(argv);
  program.Send(input);
  return program.Finish(wait);
}

}  // namespace ovix::testing
