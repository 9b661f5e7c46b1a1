// The reply parser on its own: whatever bytes come, a bounded reply or a
// protocol error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/ftp_reply.h"

namespace ovix::inet {
namespace {

using namespace std::string_literals;

struct Parsed {
  ReplyParser::State state;
  Reply reply;
  std::size_t used;
};

// Feeds the bytes one at a time, as a slow server would, and again all at
// once: both must give the same reply.
Parsed Parse(const std::string& bytes) {
  ReplyParser bytewise;
  std::size_t used = 0;
  while (used < bytes.size() && bytewise.state() == ReplyParser::kPartial)
    used += bytewise.Feed(bytes.data() + used, 1);
  ReplyParser whole;
  std::size_t used_whole = whole.Feed(bytes.data(), bytes.size());
  EXPECT_EQ(used, used_whole);
  EXPECT_EQ(bytewise.state(), whole.state());
  Parsed p{bytewise.state(), {}, used};
  if (p.state == ReplyParser::kComplete) {
    p.reply = bytewise.Take();
    EXPECT_EQ(p.reply.lines, whole.Take().lines);
  }
  return p;
}

TEST(InetReply, ParsesWellFormedReplies) {
  struct Row {
    const char* name;
    std::string bytes;
    int code;
    std::vector<std::string> lines;
    std::size_t used;  // the bytes that belong to the reply; 0: all
  };
  const Row rows[] = {
      {"one line", "220 Ready\r\n", 220, {"220 Ready"}, 0},
      {"code only", "200\r\n", 200, {"200"}, 0},
      {"multi-line",
       "211-Features:\r\n MLST size*;modify*;\r\n UTF8\r\n211 End\r\n",
       211,
       {"211-Features:", " MLST size*;modify*;", " UTF8", "211 End"},
       0},
      // RFC 959 4.2: inner lines that start with another code, or with the
      // same code and a dash, do not end the reply.
      {"multi-line with code-like inner lines",
       "226-Done\r\n150 not the end\r\n226-still not\r\n226 End\r\n",
       226,
       {"226-Done", "150 not the end", "226-still not", "226 End"},
       0},
      {"multi-line ended by the bare code", "250-a\r\n250\r\n", 250, {"250-a", "250"}, 0},
      {"LF-only line ends", "331 Password\n", 331, {"331 Password"}, 0},
      {"NUL bytes dropped", "2\0" "20 R\0eady\r\n"s, 220, {"220 Ready"}, 0},
      {"blank lines before the reply", "\r\n\r\n230 In\r\n", 230, {"230 In"}, 0},
      {"the next reply stays unread", "200 A\r\n200 B\r\n", 200, {"200 A"}, 7},
      {"a CR inside a line is kept", "500 a\rb\r\n", 500, {"500 a\rb"}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Parsed p = Parse(row.bytes);
    ASSERT_EQ(p.state, ReplyParser::kComplete);
    EXPECT_EQ(p.reply.code, row.code);
    EXPECT_EQ(p.reply.lines, row.lines);
    EXPECT_EQ(p.used, row.used ? row.used : row.bytes.size());
  }
}

TEST(InetReply, RefusesMalformedReplies) {
  const std::pair<const char*, std::string> rows[] = {
      {"text without a code", "hello\r\n"},
      {"a code of two digits", "22 ready\r\n"},
      {"a first digit out of range", "620 ready\r\n"},
      {"a first digit of zero", "020 ready\r\n"},
      {"no space or dash after the code", "220ready\r\n"},
      {"letters in the code", "2x0 ready\r\n"},
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Parse(bytes).state, ReplyParser::kMalformed);
  }
}

TEST(InetReply, IncompleteRepliesWaitForMore) {
  const std::pair<const char*, std::string> rows[] = {
      {"no line end yet", "220 Ready"},
      {"multi-line without its last line", "211-Features\r\n UTF8\r\n"},
      {"last line of another code", "211-Features\r\n 212 End\r\n"},
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    Parsed p = Parse(bytes);
    EXPECT_EQ(p.state, ReplyParser::kPartial);
    EXPECT_EQ(p.used, bytes.size());
  }
}

TEST(InetReply, BoundsWhatItStores) {
  // One line far longer than the cap: cut, and the reply still ends.
  std::string huge = "220 " + std::string(1 << 20, 'x') + "\r\n";
  Parsed p = Parse(huge);
  ASSERT_EQ(p.state, ReplyParser::kComplete);
  EXPECT_EQ(p.used, huge.size());
  EXPECT_EQ(p.reply.lines.at(0).size(), ReplyParser::kMaxLine);

  // Endless inner lines: stored up to the cap, the last line always kept.
  std::string many = "211-start\r\n";
  for (int i = 0; i < 20'000; ++i) many += " feature line number " + std::to_string(i) + "\r\n";
  many += "211 End\r\n";
  p = Parse(many);
  ASSERT_EQ(p.state, ReplyParser::kComplete);
  std::size_t stored = 0;
  for (const auto& l : p.reply.lines) stored += l.size();
  EXPECT_LE(stored, ReplyParser::kMaxStored + ReplyParser::kMaxLine);
  EXPECT_EQ(p.reply.lines.back(), "211 End");

  // Endless empty inner lines weigh nothing by their text, but each one
  // kept is an entry: they must count against the cap too.
  std::string blank = "211-start\r\n";
  for (int i = 0; i < 1'000'000; ++i) blank += "\r\n";
  blank += "211 End\r\n";
  ReplyParser parser;
  ASSERT_EQ(parser.Feed(blank.data(), blank.size()), blank.size());
  ASSERT_EQ(parser.state(), ReplyParser::kComplete);
  Reply r = parser.Take();
  EXPECT_LE(r.text().size(), ReplyParser::kMaxStored + ReplyParser::kMaxLine + 2);
  EXPECT_EQ(r.lines.back(), "211 End");
}

TEST(InetReply, GivesTheArgumentAndTheText) {
  Parsed p = Parse("213-x\r\n more\r\n213 20100501120000\r\n");
  EXPECT_EQ(p.reply.argument(), "x");
  EXPECT_EQ(p.reply.text(), "213-x\r\n more\r\n213 20100501120000\r\n");
  EXPECT_EQ(Parse("213 4321\r\n").reply.argument(), "4321");
  EXPECT_EQ(Parse("200\r\n").reply.argument(), "");
}

// A server that stored an upload under a name of its own choosing says so in
// its reply; our own name, with or without its path, is no other file.
TEST(InetReply, TellsARenamedUploadFromOurOwnName) {
  struct Row {
    const char* name;
    const char* text;
    const char* path;
    bool other;
  };
  const Row rows[] = {
      {"a number after the name", "150 FILE: clip.mp4.1", "clip.mp4", true},
      {"a number before the extension", "226 Stored as clip-1.mp4.", "media/clip.mp4", true},
      {"in parentheses", "226 Transfer complete (saved as \"clip(2).mp4\")", "clip.mp4", true},
      {"any name after FILE:", "150 File: upload.0001", "clip.mp4", true},
      {"our name after FILE:", "150 FILE: clip.mp4", "clip.mp4", false},
      {"our name with its path", "150 Opening data connection for /home/u/media/clip.mp4.",
       "media/clip.mp4", false},
      {"our name in parentheses", "150 Opening BINARY mode data connection for (clip.mp4)",
       "clip.mp4", false},
      {"no name at all", "226 Transfer complete.", "clip.mp4", false},
      {"a longer word that is no copy", "226 clips.mp4 and clip.mp4x are other words", "clip.mp4",
       false},
      // Taken for a copy: keeping a file is the safe side of a doubt.
      {"a word that could copy a one-letter name", "150 accepted, a_ok", "a", true},
      {"a one-letter name", "150 accepted data connection", "a", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(NamesAnotherFile(row.text, row.path), row.other);
  }
}

// A digest reply is outside input: only exactly 32 hexadecimal digits in
// the command's own form count; anything else is no digest at all.
TEST(InetReply, TakesAnMd5OnlyInItsExactForm) {
  const std::string md5 = "2376ce47ee05028d75dd0daf531fba47";
  const std::string upper = "2376CE47EE05028D75DD0DAF531FBA47";
  struct Row {
    const char* name;
    std::string bytes;
    DigestCommand command;
    std::optional<std::string> digest;
  };
  const Row rows[] = {
      {"HASH", "213 MD5 0-307217 " + md5 + " clip.mp4\r\n", DigestCommand::kHash, upper},
      {"HASH, a path with spaces", "213 md5 0-5 " + upper + " my clip.mp4\r\n",
       DigestCommand::kHash, upper},
      {"HASH after lines that pass the time",
       "213-Computing MD5 digest\r\n213 MD5 0-5 " + md5 + " a\r\n", DigestCommand::kHash, upper},
      {"HASH of another algorithm", "213 SHA-1 0-5 " + md5 + " a\r\n", DigestCommand::kHash,
       std::nullopt},
      {"HASH of part of the file", "213 MD5 1-5 " + md5 + " a\r\n", DigestCommand::kHash,
       std::nullopt},
      {"HASH without a range", "213 MD5 " + md5 + " a\r\n", DigestCommand::kHash, std::nullopt},
      {"HASH without a path", "213 MD5 0-5 " + md5 + "\r\n", DigestCommand::kHash, std::nullopt},
      {"HASH refused", "550 a: No such file\r\n", DigestCommand::kHash, std::nullopt},
      {"HASH, another code", "250 MD5 0-5 " + md5 + " a\r\n", DigestCommand::kHash,
       std::nullopt},
      {"XMD5", "250 " + md5 + "\r\n", DigestCommand::kXmd5, upper},
      {"XMD5 as 213, after a line", "213-Computing\r\n213 " + upper + "\r\n",
       DigestCommand::kXmd5, upper},
      {"XMD5, one digit short", "250 " + md5.substr(1) + "\r\n", DigestCommand::kXmd5,
       std::nullopt},
      {"XMD5, one digit more", "250 " + md5 + "0\r\n", DigestCommand::kXmd5, std::nullopt},
      {"XMD5, no hex digit", "250 " + md5.substr(2) + "zz\r\n", DigestCommand::kXmd5,
       std::nullopt},
      {"XMD5 with words after it", "250 " + md5 + " clip.mp4\r\n", DigestCommand::kXmd5,
       std::nullopt},
      {"XMD5, a space before it", "250  " + md5 + "\r\n", DigestCommand::kXmd5, std::nullopt},
      {"XMD5 refused", "500 XMD5 not understood\r\n", DigestCommand::kXmd5, std::nullopt},
      {"XMD5, a preliminary reply", "150 " + md5 + "\r\n", DigestCommand::kXmd5, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Parsed p = Parse(row.bytes);
    ASSERT_EQ(p.state, ReplyParser::kComplete);
    EXPECT_EQ(DigestOfReply(p.reply, row.command), row.digest);
  }
}

}  // namespace
}  // namespace ovix::inet
