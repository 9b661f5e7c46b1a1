// The two framings of the host protocol, in-process: messages cut wherever
// the reads end, and the input that no message can be taken from.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/cli/line_framing.h"
#include "host/cli/native_framing.h"

namespace ovix::cli {
namespace {

// Each message as its text, or "error: ..." (with "!" when fatal).
std::vector<std::string> Drain(Framing& framing) {
  std::vector<std::string> out;
  while (auto message = framing.Next())
    out.push_back(message->error.empty() ? message->text
                                         : "error" + std::string(message->fatal ? "!" : "") + ": " + message->error);
  return out;
}

std::string Header(std::uint32_t length) {
  char bytes[4];
  std::memcpy(bytes, &length, 4);
  return std::string(bytes, 4);
}

TEST(Framing, WrapThenCutGivesTheMessagesBackWhereverTheReadsEnd) {
  LineFraming lines;
  NativeFraming frames;
  const std::vector<std::string> messages = {R"({"id":1})", "", R"({"t":"视频"})"};
  for (Framing* framing : std::vector<Framing*>{&lines, &frames}) {
    SCOPED_TRACE(framing == &lines ? "lines" : "native");
    std::string wire;
    for (const std::string& m : messages) framing->Wrap(m, wire);
    // One byte at a time: no read boundary may matter.
    std::vector<std::string> got;
    for (char c : wire) {
      framing->Append(std::string_view(&c, 1));
      for (std::string& m : Drain(*framing)) got.push_back(std::move(m));
    }
    framing->Finish();
    for (std::string& m : Drain(*framing)) got.push_back(std::move(m));
    EXPECT_EQ(got, messages);
    EXPECT_FALSE(framing->Partial());
  }
}

TEST(NativeFraming, PartialFramesAndBrokenInput) {
  struct Row {
    const char* name;
    std::string input;
    bool finish;
    std::vector<std::string> messages;
    bool partial;
  };
  const Row rows[] = {
      {"half a header", std::string("\x02\x00", 2), false, {}, true},
      {"a header and part of its body", Header(4) + "ab", false, {}, true},
      {"the input ends inside a frame", Header(4) + "ab", true, {"error!: the input ended inside a message"}, false},
      // Not taken: a length this large is a stream out of step.
      {"a frame over the limit", Header(kMaxNativeInput + 1) + "{}", false,
       {"error!: a message of 1048577 bytes; at most 1048576 are taken"}, false},
      {"a frame at the limit waits for its body", Header(kMaxNativeInput), false, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NativeFraming frames;
    frames.Append(row.input);
    if (row.finish) frames.Finish();
    EXPECT_EQ(Drain(frames), row.messages);
    EXPECT_EQ(frames.Partial(), row.partial);
    // After a fatal error nothing more is taken.
    if (!row.messages.empty()) {
      std::string more;
      frames.Wrap("{}", more);
      frames.Append(more);
      EXPECT_EQ(Drain(frames), std::vector<std::string>{});
    }
  }
}

TEST(LineFraming, ALineOverTheLimitIsOneErrorAndTheNextLineStillComes) {
  LineFraming lines;
  lines.Append(std::string(kMaxInputBytes + 1, 'x') + "\n{\"id\":2}\r\n");
  EXPECT_EQ(Drain(lines), (std::vector<std::string>{"error: a line longer than 1048576 bytes", "{\"id\":2}"}));
}

}  // namespace
}  // namespace ovix::cli
