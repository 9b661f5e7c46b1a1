// The built ovixupload as a child process, with its three standard streams
// on pipes: run to its end with a given input, or driven line by line as a
// host program would. Every wait has a deadline; the destructor kills and
// reaps what is still running.
//
//   auto r = RunOvix({"para", "encode", "abc"});   // r.status, r.out, r.err
//   Program host({"host"});  host.Send(R"({"cmd":"describe"})");  host.ReadLine();
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ovix::testing {

using namespace std::chrono_literals;

struct RunResult {
  int status = -1;       // the exit status; 128 + N after signal N
  std::string out;
  std::string err;
};

class Program {
 public:
  // argv[0] is the program's path. The environment is the test's own with
  // LC_ALL=C.UTF-8, so that command-line texts are UTF-8.
  struct Options {
    std::string cwd;              // the working directory (empty: the test's own)
    bool stderr_terminal = false;  // standard error on a pseudo-terminal
    unsigned short terminal_columns = 0;  // its width; 0: none set
  };
  explicit Program(std::vector<std::string> argv, const Options& options);
  explicit Program(std::vector<std::string> argv) : Program(std::move(argv), Options{}) {}
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void Send(const std::string& bytes);  // as they are
  void SendLine(const std::string& line) { Send(line + "\n"); }
  void CloseInput();

  // The next line of standard output / standard error, without its end;
  // nullopt at the stream's end or the deadline.
  std::optional<std::string> ReadLine(std::chrono::milliseconds wait = 30s);
  std::optional<std::string> ReadErrLine(std::chrono::milliseconds wait = 30s);

  // Reads both streams to their ends and waits for the exit. The status is
  // -1 (and the process killed) when the deadline passes first.
  RunResult Finish(std::chrono::milliseconds wait = 120s);

  // Waits until standard error's unread output holds `text`; it stays unread.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds wait = 30s);
  // Standard error's output until none has come for `quiet`, taken.
  std::string TakeErr(std::chrono::milliseconds quiet);
  // The terminal of standard error gets this width, as when its window is resized.
  void ResizeTerminal(unsigned short columns);

  void Signal(int signal);
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  // Reads whatever the streams hold, waiting up to `wait`; false when there
  // is nothing more to wait for.
  bool Pump(std::chrono::milliseconds wait);
  std::optional<std::string> TakeLine(std::string& buffer, int& fd, std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  bool reaped_ = false;
  int status_ = -1;
};

// The path of the built ovixupload.
std::string OvixPath();
// The command line of `ovixupload upload --verbose` with `args` after it.
std::vector<std::string> UploadArgv(const std::vector<std::string>& args);

// ovixupload with these arguments, to its end.
RunResult RunOvix(const std::vector<std::string>& args, const std::string& input = {},
                  std::chrono::milliseconds wait = 120s);

}  // namespace ovix::testing
