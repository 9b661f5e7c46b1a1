#include "host/cli/status_display.h"

#include <sys/ioctl.h>

#include "platform/codepage.h"

namespace ovix::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kDefaultColumns = 80;
constexpr double kEstimateAfter = 0.5;  // seconds of transfer before the time left is shown
// A server that reads in bursts leaves the sender waiting up to a second
// between them; this long without a byte is more than a pace.
constexpr auto kStallAfter = std::chrono::seconds(3);

}  // namespace

int TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
}

StatusDisplay::StatusDisplay(std::FILE* out, bool terminal, std::int64_t file_size)
    : out_(out), terminal_(terminal), file_size_(file_size) {}

void StatusDisplay::Status(const std::u16string& text) {
  status_ = text;
  if (out_ == nullptr) return;
  if (!terminal_) {
    if (!status_.empty()) {
      std::fprintf(out_, "%s\n", ToUtf8(status_).c_str());
      std::fflush(out_);
    }
    return;
  }
  // While bytes move, a new status comes with every chunk: the rate limit
  // covers it, and Finish draws the last one.
  const bool moving = started_ && bytes_ < file_size_;
  if (moving && drawn_ && Clock::now() - last_draw_ < kRedrawInterval) return;
  Draw();
}

void StatusDisplay::Progress(std::int64_t bytes, float percent) {
  if (!started_ && bytes > 0) {
    started_ = true;
    start_ = Clock::now();
  }
  if (bytes != bytes_) last_advance_ = Clock::now();
  bytes_ = bytes;
  percent_ = percent;
  if (terminal_ && Clock::now() - last_draw_ >= kRedrawInterval) Draw();
}

void StatusDisplay::Draw() {
  if (!terminal_ || out_ == nullptr) return;
  last_draw_ = Clock::now();
  ProgressLine line{.status = status_, .started = started_, .percent = percent_, .bytes = bytes_,
                    .total = file_size_};
  const double seconds = std::chrono::duration<double>(last_draw_ - start_).count();
  if (started_ && seconds > 0) {
    line.rate = static_cast<double>(bytes_) / seconds;
    // The first bytes fill the socket's buffers faster than the server
    // takes them; an estimate from them would promise too much.
    if (line.rate > 0 && bytes_ < file_size_ && seconds >= kEstimateAfter)
      line.seconds_left = static_cast<double>(file_size_ - bytes_) / line.rate;
    line.stalled = bytes_ < file_size_ && last_draw_ - last_advance_ >= kStallAfter;
  }
  const std::string text = "\r\033[K" + FormatProgressLine(line, TerminalColumns(fileno(out_)));
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

void StatusDisplay::Clear() {
  if (out_ != nullptr && terminal_ && drawn_) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

void StatusDisplay::Finish() {
  if (!terminal_ || out_ == nullptr) return;
  Draw();
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace ovix::cli
