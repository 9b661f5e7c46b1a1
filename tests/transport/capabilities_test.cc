// The connections of one upload share what the server said of itself: FEAT
// is asked once, and a refusal learned on one connection is not asked again
// on the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/ftp_servers.h"
#include "tests/transport/inet_test_util.h"
#include "transport/ftp_client.h"

namespace ovix::inet {
namespace {

using testing::ShortOptions;

std::size_t Count(const std::vector<std::string>& lines, const std::string& command) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind("> " + command, 0) == 0;
  }));
}

TEST(InetCapabilities, ConnectionsSharingAMemoAskFeatOnce) {
  ovix::testing::PyFtpServer server;
  const auto& a = server.account();
  struct Row {
    const char* name;
    bool shared;
    std::size_t feats;
  };
  const Row rows[] = {{"a memo for the upload", true, 1}, {"no memo", false, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> lines;
    Options o = ShortOptions();
    o.transcript = [&](std::string_view line) { lines.emplace_back(line); };
    if (row.shared) o.capabilities = std::make_shared<CapabilityMemo>();
    for (int i = 0; i < 3; ++i) {
      Handle net = InternetOpen("ovixftp", o);
      Handle conn = InternetConnect(net, a.host, a.port, a.user, a.password);
      ASSERT_NE(conn, kNoHandle) << GetLastError();
      // What FEAT said still rules: pyftpdlib lists MLST, so the search uses it.
      FindData d;
      EXPECT_EQ(FtpFindFirstFile(conn, "nothing-here.bin", &d), kNoHandle);
      InternetCloseHandle(conn);
      InternetCloseHandle(net);
    }
    EXPECT_EQ(Count(lines, "FEAT"), row.feats);
    EXPECT_EQ(Count(lines, "MLST"), 3u);
  }
}

TEST(InetCapabilities, ARefusalLearnedOnOneConnectionIsNotAskedOnTheNext) {
  // No FEAT (so no MLST either), and MDTM refused on the first connection:
  // the second knows that nothing can tell the time and asks neither.
  ovix::testing::FaultScript first;
  first.Login(std::nullopt).Expect("MDTM", "502 Not implemented.");
  ovix::testing::FaultScript second;
  second.LoginAgain();
  ovix::testing::FaultServer server(std::vector<ovix::testing::FaultScript>{first, second});
  Options o = ShortOptions();
  o.capabilities = std::make_shared<CapabilityMemo>();
  for (int i = 0; i < 2; ++i) {
    Handle net = InternetOpen("ovixftp", o);
    Handle conn = InternetConnect(net, server.host(), server.port(), "user", "secret");
    ASSERT_NE(conn, kNoHandle) << GetLastError();
    FileTime t;
    EXPECT_FALSE(FtpGetFileTime(conn, "clip.mp4", &t));
    InternetCloseHandle(conn);
    InternetCloseHandle(net);
  }
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER user", "PASS ****", "FEAT", "MDTM clip.mp4",
                                                         "QUIT", "USER user", "PASS ****", "QUIT"}));
}

// The digests FEAT offers: MD5 among HASH's algorithms, whether it is the
// selected one (starred), and XMD5.
TEST(InetCapabilities, FeatTellsTheDigestsOnOffer) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    Capability hash_md5;
    bool selected;
    Capability xmd5;
  };
  const Row rows[] = {
      {"proftpd's", {" HASH CRC32;MD5;SHA-1*;SHA-256;SHA-512;", " XMD5"}, Capability::kYes,
       false, Capability::kYes},
      {"MD5 selected, in lower case", {" hash sha-1;md5*"}, Capability::kYes, true,
       Capability::kNo},
      {"HASH without MD5", {" HASH SHA-1*;SHA-256", " XSHA1"}, Capability::kNo, false,
       Capability::kNo},
      {"a longer name is not MD5", {" HASH MD5X*;XMD5"}, Capability::kNo, false, Capability::kNo},
      {"none", {" MDTM", " SIZE"}, Capability::kNo, false, Capability::kNo},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reply feat{211, {"211-Features:"}};
    feat.lines.insert(feat.lines.end(), row.lines.begin(), row.lines.end());
    feat.lines.push_back("211 End");
    const Features f = ParseFeatures(feat);
    EXPECT_EQ(f.hash_md5, row.hash_md5);
    EXPECT_EQ(f.md5_selected, row.selected);
    EXPECT_EQ(f.xmd5, row.xmd5);
  }
}

}  // namespace
}  // namespace ovix::inet
