// The status line and the progress of an upload on standard error.
//
// On a terminal: one line, redrawn in place, with the status text, a bar,
// the bytes sent, the percent and the throughput, at most ten times a second
// (and at once when the status text changes to something else than a
// percent). Elsewhere: each status text on its own line, when it changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ovix::cli {

class StatusDisplay {
 public:
  using Clock = std::chrono::steady_clock;

  StatusDisplay(std::FILE* out, bool terminal, std::int64_t file_size);

  void Status(const std::u16string& text);
  // bytes: sent so far; percent: the progress bar's value.
  void Progress(std::int64_t bytes, float percent);
  // Clears the drawn line so that other output does not mix with it.
  void Clear();
  // Ends the drawn line.
  void Finish();

 private:
  void Draw();

  std::FILE* out_;
  bool terminal_;
  std::int64_t file_size_;
  std::string status_;  // UTF-8
  std::int64_t bytes_ = 0;
  float percent_ = 0;
  bool drawn_ = false;
  bool started_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
};

// "12.3 MiB" and the like.
std::string HumanBytes(double bytes);

}  // namespace ovix::cli
