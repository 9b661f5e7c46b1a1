#include "transport/ftp_reply.h"

#include <utility>

namespace ovix::inet {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "DDD" with a first digit from 1 to 5, then ' ', '-' or nothing.
int CodeOf(const std::string& line) {
  if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !IsDigit(line[1]) || !IsDigit(line[2]))
    return 0;
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

std::string Reply::argument() const {
  if (lines.empty() || lines.front().size() <= 4) return {};
  return lines.front().substr(4);
}

std::string Reply::text() const {
  std::string t;
  for (const auto& l : lines) t += l + "\r\n";
  return t;
}

std::size_t ReplyParser::Feed(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && state_ == kPartial) {
    char c = data[i++];
    if (c == '\n') {
      EndLine();
    } else if (c == '\0') {
      // Telnet's NUL is padding (CR NUL is a bare CR); it carries nothing.
    } else if (line_.size() < kMaxLine) {
      line_ += c;
    }
  }
  return i;
}

void ReplyParser::EndLine() {
  std::string line = std::move(line_);
  line_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!multiline_) {
    if (line.empty()) return;  // a stray line end between replies
    int code = CodeOf(line);
    if (code == 0) {
      state_ = kMalformed;
      return;
    }
    reply_.code = code;
    reply_.lines.push_back(line);
    stored_ = line.size() + 2;
    if (line.size() > 3 && line[3] == '-')
      multiline_ = true;
    else
      state_ = kComplete;
    return;
  }
  bool last = CodeOf(line) == reply_.code && (line.size() == 3 || line[3] == ' ');
  // A line costs its line end too, so that endless empty lines are bounded.
  const std::size_t cost = line.size() + 2;
  if (last || stored_ + cost <= kMaxStored) {
    stored_ += cost;
    reply_.lines.push_back(std::move(line));
  }
  if (last) {
    multiline_ = false;
    state_ = kComplete;
  }
}

Reply ReplyParser::Take() {
  Reply r = std::move(reply_);
  reply_ = Reply{};
  state_ = kPartial;
  multiline_ = false;
  stored_ = 0;
  return r;
}

}  // namespace ovix::inet
