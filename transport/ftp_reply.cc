#include "transport/ftp_reply.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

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

namespace {

std::string LastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFileLabel(const std::string& word) {
  return word.size() == 5 && (word[0] | 0x20) == 'f' && (word[1] | 0x20) == 'i' &&
         (word[2] | 0x20) == 'l' && (word[3] | 0x20) == 'e' && word[4] == ':';
}

}  // namespace

namespace {

// The words of a reply's first line after its code, split at single spaces.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto end = text.find(' ');
    words.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && s.size() <= 19 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> Md5Hex(std::string_view word) {
  if (word.size() != 32) return std::nullopt;
  std::string hex(word);
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return hex;
}

}  // namespace

std::optional<std::string> DigestOfReply(const Reply& reply, DigestCommand command) {
  // The final line holds it; lines before it ("213-Computing MD5 digest")
  // only pass the time.
  if (reply.lines.empty() || reply.lines.back().size() < 4 || reply.lines.back()[3] != ' ' ||
      reply.lines.back().compare(0, 3, std::to_string(reply.code)) != 0)
    return std::nullopt;
  const std::vector<std::string_view> words =
      Words(std::string_view(reply.lines.back()).substr(4));
  if (command == DigestCommand::kXmd5) {
    if (reply.code != 250 && reply.code != 213) return std::nullopt;
    if (words.size() != 1) return std::nullopt;
    return Md5Hex(words[0]);
  }
  // draft-bryan-ftp-hash: "213 " algorithm " " start "-" end " " hash " "
  // path; only the whole file counts, and the path may hold spaces.
  if (reply.code != 213 || words.size() < 4) return std::nullopt;
  std::string algorithm(words[0]);
  for (char& c : algorithm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (algorithm != "MD5") return std::nullopt;
  const std::string_view range = words[1];
  const auto dash = range.find('-');
  if (dash == std::string_view::npos || range.substr(0, dash) != "0" ||
      !AllDigits(range.substr(dash + 1)))
    return std::nullopt;
  return Md5Hex(words[2]);
}

bool NamesAnotherFile(const std::string& text, const std::string& path) {
  const std::string base = LastComponent(path);
  if (base.empty()) return false;
  const auto dot = base.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  const std::string extension = stem.size() == base.size() ? "" : base.substr(stem.size());
  auto is_break = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '`' ||
           c == ',' || c == ';';
  };
  bool after_file_label = false;
  for (std::size_t at = 0; at < text.size();) {
    while (at < text.size() && is_break(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_break(text[end])) ++end;
    std::string word = text.substr(at, end - at);
    at = end;
    if (word.empty()) continue;
    if (IsFileLabel(word)) {
      after_file_label = true;
      continue;
    }
    while (!word.empty() && std::string_view("()<>[]:.").find(word.back()) != std::string_view::npos)
      word.pop_back();
    while (!word.empty() && std::string_view("()<>[]:").find(word.front()) != std::string_view::npos)
      word.erase(0, 1);
    const std::string name = LastComponent(word);
    const bool labelled = after_file_label;
    after_file_label = false;
    if (name.empty() || name == base) continue;
    if (labelled) return true;
    // What a server adds to make a name unique starts with a separator or
    // a digit: "clip.mp4.1", "clip_2.mp4", but not "clips.mp4".
    auto added_at = [&](std::size_t i) {
      return i < name.size() && (std::string_view(".-_(~").find(name[i]) != std::string_view::npos ||
                                 (name[i] >= '0' && name[i] <= '9'));
    };
    if (name.compare(0, base.size(), base) == 0 && added_at(base.size())) return true;
    if (!extension.empty() && name.size() > base.size() && name.compare(0, stem.size(), stem) == 0 &&
        added_at(stem.size()) &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
      return true;
  }
  return false;
}

}  // namespace ovix::inet
