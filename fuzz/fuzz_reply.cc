// The reply parser over any byte stream, cut into chunks the way the network
// might deliver it. Whatever the cut, it must give the same replies as when
// it sees the stream whole, and never keep more than its caps allow.
//
// Each reply, read as a digest's answer, gives a well-formed MD5 or none.
//
// Input: byte 0 stretches the body (values from 128 repeat it up to 64
// times, so the caps are in reach of a short input); byte 1 says how many of
// the next bytes are chunk sizes (each 1..256, used in turn); the rest is
// the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "transport/ftp_reply.h"

using ovix::inet::Reply;
using ovix::inet::ReplyParser;

namespace {

struct Outcome {
  std::vector<Reply> replies;
  bool malformed = false;
  std::size_t malformed_at = 0;  // bytes used up to the malformed line's end
};

void CheckBounded(const Reply& r) {
  FUZZ_CHECK(r.code >= 100 && r.code <= 599);
  FUZZ_CHECK(!r.lines.empty());
  FUZZ_CHECK(r.lines.front().compare(0, 3, std::to_string(r.code)) == 0);
  std::size_t stored = 0;
  for (const std::string& line : r.lines) {
    FUZZ_CHECK(line.size() <= ReplyParser::kMaxLine);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(line.find('\0') == std::string::npos);
    stored += line.size() + 2;
  }
  // The cap holds for what is kept before the final line; that line (itself
  // at most kMaxLine) always ends the reply.
  FUZZ_CHECK(stored <= ReplyParser::kMaxStored + ReplyParser::kMaxLine + 2);
}

// A digest taken from outside input is exactly 32 upper-case hexadecimal
// digits, whatever the reply.
void CheckDigest(const Reply& r) {
  for (auto command : {ovix::inet::DigestCommand::kHash, ovix::inet::DigestCommand::kXmd5}) {
    const auto md5 = ovix::inet::DigestOfReply(r, command);
    if (!md5) continue;
    FUZZ_CHECK(md5->size() == 32);
    for (char c : *md5) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  }
}

bool SameReply(const Reply& a, const Reply& b) { return a.code == b.code && a.lines == b.lines; }

// Feeds the stream in chunks of the given sizes, in turn; one chunk of the
// whole stream when there are none.
Outcome Parse(const std::string& stream, const std::vector<std::size_t>& chunks) {
  Outcome outcome;
  ReplyParser parser;
  std::size_t at = 0;
  std::size_t turn = 0;
  while (at < stream.size()) {
    std::size_t size = chunks.empty() ? stream.size() : chunks[turn++ % chunks.size()];
    if (size > stream.size() - at) size = stream.size() - at;
    std::size_t chunk_end = at + size;
    while (at < chunk_end) {
      std::size_t left = chunk_end - at;
      std::size_t used = parser.Feed(stream.data() + at, left);
      FUZZ_CHECK(used <= left);
      at += used;
      if (parser.state() == ReplyParser::kComplete) {
        Reply r = parser.Take();
        FUZZ_CHECK(parser.state() == ReplyParser::kPartial);
        CheckBounded(r);
        // The reply as a STOR's: whatever its words, an answer and no fault.
        (void)ovix::inet::NamesAnotherFile(r.text(), "media/clip.mp4");
        (void)ovix::inet::NamesAnotherFile(r.text(), r.lines.back());
        CheckDigest(r);
        outcome.replies.push_back(std::move(r));
      } else if (parser.state() == ReplyParser::kMalformed) {
        outcome.malformed = true;
        outcome.malformed_at = at;
        return outcome;
      } else {
        FUZZ_CHECK(used == left);  // a partial reply takes everything offered
      }
    }
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t repeat = data[0] >= 128 ? 1 + data[0] % 64 : 1;
  std::size_t header = 2 + data[1] % 8;
  if (header > size) return 0;
  std::vector<std::size_t> chunks;
  for (std::size_t i = 2; i < header; ++i) chunks.push_back(std::size_t{data[i]} + 1);

  std::string body(reinterpret_cast<const char*>(data + header), size - header);
  std::string stream;
  stream.reserve(body.size() * repeat);
  for (std::size_t i = 0; i < repeat; ++i) stream += body;

  const Outcome whole = Parse(stream, {});
  const Outcome cut = Parse(stream, chunks);
  FUZZ_CHECK(whole.malformed == cut.malformed);
  FUZZ_CHECK(whole.malformed_at == cut.malformed_at);
  FUZZ_CHECK(whole.replies.size() == cut.replies.size());
  for (std::size_t i = 0; i < whole.replies.size(); ++i)
    FUZZ_CHECK(SameReply(whole.replies[i], cut.replies[i]));
  return 0;
}
