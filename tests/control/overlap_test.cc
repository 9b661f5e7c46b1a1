// The click's later logins made ahead of their turn: a Cancel while they
// are made or held leaves no connection of ours open and no file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/control/harness.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;

// Our sockets to the server's port that are still open on our side
// (established, connecting, or closed by the server but not by us).
int OpenConnectionsTo(std::uint16_t port) {
  int open = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const std::string remote_port = remote.substr(remote.find(':') + 1);
      if (std::stoul(remote_port, nullptr, 16) != port) continue;
      // 01 established, 02 SYN sent, 08 close-wait
      if (state == "01" || state == "02" || state == "08") ++open;
    }
  }
  return open;
}

TEST(LoginAhead, ACancelLeavesNoConnectionAndNoFile) {
  struct Row {
    const char* name;
    const char* dir;
    std::size_t at_yield;
  };
  // With a directory the click makes two logins ahead, without one one;
  // the cancel comes while the completion's is held.
  const Row rows[] = {
      {"with a directory, at the first chunk", "media", 1},
      {"with a directory, at the fifth chunk", "media", 5},
      {"without a directory", "", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PyFtpServer server;
    Harness h;
    h.Configure(server.account(), row.dir);
    h.SetPath(h.MakeFile("clip.mp4", 10000));
    h.face.Loop().AtYield(row.at_yield, [&] { h.face.Cancel().Click(); });
    h.ClickUpload();

    EXPECT_EQ(h.Status(), u"已取消");
    EXPECT_TRUE(h.recorder.events.empty());
    EXPECT_FALSE(h.control.HoldsFtp());
    EXPECT_EQ(OpenConnectionsTo(server.account().port), 0);
    const fs::path copy = server.account().root / row.dir / "clip.mp4";
    EXPECT_FALSE(fs::exists(copy));
  }
}

}  // namespace
}  // namespace ovix::testing
