// FTP replies (RFC 959, 4.2): a three-digit code and one line, or several
// lines from "DDD-" to "DDD ". The parser takes bytes as they come and never
// stores more than a bounded amount, whatever the server sends.
//
//   ReplyParser p;
//   used = p.Feed(bytes, n);
//   if (p.state() == ReplyParser::kComplete) Reply r = p.Take();
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ovix::inet {

struct Reply {
  int code = 0;
  // The lines as received, without line ends; very long lines and very long
  // replies are cut short.
  std::vector<std::string> lines;

  [[nodiscard]] int kind() const { return code / 100; }  // 1 preliminary .. 5 refused
  [[nodiscard]] bool preliminary() const { return kind() == 1; }
  [[nodiscard]] bool positive() const { return kind() == 2; }
  [[nodiscard]] bool intermediate() const { return kind() == 3; }
  [[nodiscard]] bool negative() const { return kind() == 4 || kind() == 5; }
  // The text after the code on the first line ("213 1234" -> "1234").
  [[nodiscard]] std::string argument() const;
  // Every line, each ending in CR LF.
  [[nodiscard]] std::string text() const;
};

// A reply's text names a file other than `path` when a word of it is a name
// that extends ours ("clip.mp4.1", "clip-1.mp4", "clip(1).mp4") or follows
// "FILE:" (RFC 1123 4.1.2.9, as for STOU) and is not ours: a server that
// stored an upload elsewhere says so this way.
bool NamesAnotherFile(const std::string& text, const std::string& path);

// Which command asked a file's MD5.
enum class DigestCommand {
  kHash,  // HASH with MD5 selected: "213 MD5 0-1234 <hex> <path>" (draft-bryan-ftp-hash)
  kXmd5,  // XMD5: "250 <hex>" (or 213)
};

// The MD5 that a reply's final line gives, as 32 upper-case hexadecimal
// digits; nullopt
// for any reply not of exactly that form (a refusal, another algorithm, a
// part of the file, a digest of another length).
std::optional<std::string> DigestOfReply(const Reply& reply, DigestCommand command);

class ReplyParser {
 public:
  static constexpr std::size_t kMaxLine = 8 * 1024;
  static constexpr std::size_t kMaxStored = 64 * 1024;

  enum State { kPartial, kComplete, kMalformed };

  // Consumes bytes up to the end of the first complete reply and returns how
  // many it used; the rest belongs to the next reply.
  std::size_t Feed(const char* data, std::size_t size);
  [[nodiscard]] State state() const { return state_; }
  // The complete reply; the parser starts afresh.
  Reply Take();

 private:
  void EndLine();

  State state_ = kPartial;
  std::string line_;
  bool multiline_ = false;
  std::size_t stored_ = 0;
  Reply reply_;
};

}  // namespace ovix::inet
