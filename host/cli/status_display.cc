#include "host/cli/status_display.h"

#include <algorithm>
#include <cmath>

#include "platform/codepage.h"

namespace ovix::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

bool IsPercentText(const std::string& utf8) { return utf8.rfind("进度：", 0) == 0; }

}  // namespace

std::string HumanBytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

StatusDisplay::StatusDisplay(std::FILE* out, bool terminal, std::int64_t file_size)
    : out_(out), terminal_(terminal), file_size_(file_size) {}

void StatusDisplay::Status(const std::u16string& text) {
  status_ = ToUtf8(text);
  if (!terminal_) {
    if (!status_.empty()) {
      std::fprintf(out_, "%s\n", status_.c_str());
      std::fflush(out_);
    }
    return;
  }
  // A percent comes with every chunk's event; the rate limit covers it.
  if (IsPercentText(status_) && drawn_ && Clock::now() - last_draw_ < kRedrawInterval) return;
  Draw();
}

void StatusDisplay::Progress(std::int64_t bytes, float percent) {
  if (!started_ && bytes > 0) {
    started_ = true;
    start_ = Clock::now();
  }
  bytes_ = bytes;
  percent_ = percent;
  if (terminal_ && Clock::now() - last_draw_ >= kRedrawInterval) Draw();
}

void StatusDisplay::Draw() {
  if (!terminal_) return;
  last_draw_ = Clock::now();
  std::string line = "\r\033[K" + status_;
  if (started_) {
    float shown = std::clamp(percent_, 0.0f, 100.0f);
    int filled = static_cast<int>(shown * kBarWidth / 100);
    line += "  [" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] ";
    line += HumanBytes(static_cast<double>(bytes_)) + " / " +
            HumanBytes(static_cast<double>(file_size_));
    char tail[64];
    double seconds = std::chrono::duration<double>(last_draw_ - start_).count();
    double rate = seconds > 0 ? static_cast<double>(bytes_) / seconds : 0;
    std::snprintf(tail, sizeof tail, "  %3.0f%%  %s/s", std::floor(shown), HumanBytes(rate).c_str());
    line += tail;
  }
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

void StatusDisplay::Clear() {
  if (terminal_ && drawn_) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

void StatusDisplay::Finish() {
  if (!terminal_) return;
  Draw();
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace ovix::cli
