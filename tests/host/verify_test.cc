// ovixupload upload --verify: after the confirmed size, the server's MD5 of
// its copy. Real servers for what they offer (proftpd's mod_digest: HASH and
// XMD5; pyftpdlib and vsftpd: none); the scripted server for digests that
// no real server gets wrong on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fixtures/ftp_servers.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

bool Sent(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.starts_with(start); });
}

bool AsksDigest(const std::vector<std::string>& transcript) {
  return Sent(transcript, "> HASH ") || Sent(transcript, "> XMD5 ") ||
         Sent(transcript, "> OPTS HASH");
}

class VerifyOnServer : public ::testing::Test {
 protected:
  // One upload with and one without --verify: the copy whole either way,
  // Verified only with the flag, and no digest asked without it.
  void UploadTo(const FtpAccount& account, bool offers_digest) {
    const fs::path file = local_.path() / "clip.mp4";
    WriteSample(file, 300 * 1024 + 17);
    for (bool verify : {true, false}) {
      SCOPED_TRACE(verify ? "--verify" : "without --verify");
      std::vector<std::string> args = {"upload", "--verbose", "--para", ParaFor(account)};
      if (verify) args.push_back("--verify");
      args.push_back(file.string());
      fs::remove(account.root / "clip.mp4");
      RunResult r = RunOvix(args);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto events = JsonLines(r.out);
      ASSERT_EQ(events.size(), 1u) << r.out;
      const json& e = events[0];
      EXPECT_EQ(e["event"], "UploadSuccess");
      EXPECT_EQ(e["CrcString"], Md5Of(file));
      EXPECT_EQ(Md5Of(account.root / "clip.mp4"), Md5Of(file));
      const auto transcript = Lines(r.err);
      if (verify) {
        ASSERT_TRUE(e.contains("Verified")) << r.out;
        EXPECT_EQ(e["Verified"], offers_digest) << r.out << r.err;
        EXPECT_EQ(AsksDigest(transcript), offers_digest) << r.err;
      } else {
        EXPECT_FALSE(e.contains("Verified")) << r.out;
        EXPECT_FALSE(AsksDigest(transcript)) << r.err;
      }
      // The specified members as without the setting, ours after them.
      const std::string end = !verify        ? "\"Duration\":\"0\"}\n"
                              : offers_digest ? "\"Duration\":\"0\",\"Verified\":true}\n"
                                              : "\"Duration\":\"0\",\"Verified\":false}\n";
      EXPECT_TRUE(r.out.ends_with(end)) << r.out;
      EXPECT_EQ(r.err.find(account.password), std::string::npos);
    }
  }

  TempDir local_{"ovix-verify-local"};
};

TEST_F(VerifyOnServer, ProFtpdConfirmsTheCopysMd5) {
  OVIX_SKIP_WITHOUT_PROFTPD();
  ProFtpServer server;
  UploadTo(server.account(), true);
}

// `ovixupload host` as a host program drives it: the setting by name, and
// Verified on the UploadSuccess line of the upload that follows.
TEST_F(VerifyOnServer, TheHostProtocolTellsVerifiedOnItsUploadSuccessLine) {
  OVIX_SKIP_WITHOUT_PROFTPD();
  ProFtpServer server;
  const fs::path file = local_.path() / "clip.mp4";
  WriteSample(file, 100 * 1024 + 3);
  Program host({OvixPath(), "host"});
  const json requests[] = {
      {{"id", 1}, {"cmd", "set"}, {"name", "VerifyOnServer"}, {"value", true}},
      {{"id", 2}, {"cmd", "set"}, {"name", "Para"}, {"value", ParaFor(server.account())}},
      {{"id", 3}, {"cmd", "set"}, {"name", "Filter"}, {"value", "视频|*.mp4"}},
      {{"id", 4}, {"cmd", "select"}, {"file", file.string()}},
      {{"id", 5}, {"cmd", "click"}, {"button", "Browse"}},
      {{"id", 6}, {"cmd", "click"}, {"button", "Upload"}},
  };
  for (const json& request : requests) host.SendLine(request.dump());
  json success;
  for (std::optional<std::string> line; success.is_null() && (line = host.ReadLine(60s));) {
    const json value = json::parse(*line, nullptr, false);
    ASSERT_NE(value.value("event", ""), "UCError") << *line;
    if (value.value("event", "") == "UploadSuccess") success = value;
  }
  ASSERT_FALSE(success.is_null()) << "no UploadSuccess line";
  EXPECT_EQ(success["Verified"], true) << success.dump();
  EXPECT_EQ(success["CrcString"], Md5Of(file));
  EXPECT_EQ(Md5Of(server.account().root / "clip.mp4"), Md5Of(file));
}

TEST_F(VerifyOnServer, PyFtpdlibGivesNoDigestAndTheUploadStandsAsWithoutTheSetting) {
  PyFtpServer server;
  UploadTo(server.account(), false);
}

TEST_F(VerifyOnServer, VsftpdGivesNoDigestAndTheUploadStandsAsWithoutTheSetting) {
  OVIX_SKIP_WITHOUT_VSFTPD();
  VsFtpServer server;
  UploadTo(server.account(), false);
}

constexpr std::size_t kSize = 5000;

// Logged in with these features, the name proved absent, the STOR taken up
// and stored whole with our size: the digest question is next.
FaultScript StoredWhole(const std::vector<std::string>& features) {
  std::vector<std::string> all = {"MLST type*;size*;modify*;"};
  all.insert(all.end(), features.begin(), features.end());
  FaultScript script;
  script.Login(all)
      .FreshName()
      .Expect("PORT", "200 PORT command successful.")
      .Expect("STOR", "150 Ok to send data.")
      .ConnectData()
      .ReceiveData()
      .Send("226 Transfer complete.")
      .ConfirmByMlst(kSize);
  return script;
}

// The next login: the completion's (remote time) or the cleanup's (DELE).
FaultScript NextLogin() {
  FaultScript login;
  login.LoginAgain();
  return login;
}

TEST_F(VerifyOnServer, ADifferentDigestFailsTheTransferAndRemovesOurCopy) {
  const fs::path file = local_.path() / "clip.mp4";
  WriteSample(file, kSize);
  const std::string ours = Md5Of(file);
  std::string lower = ours;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  std::string other = ours;
  other[0] = other[0] == '0' ? '1' : '0';
  const std::string size = std::to_string(kSize);
  struct Row {
    const char* name;
    FaultScript transfer;
    bool succeeds;
    bool verified;
  };
  std::vector<Row> rows;
  rows.push_back({"HASH, MD5 selected first, another digest",
                  StoredWhole({"HASH SHA-1*;SHA-256;MD5"})
                      .Expect("OPTS", "200 MD5")
                      .Expect("HASH", "213 MD5 0-" + size + " " + other + " clip.mp4"),
                  false, false});
  rows.push_back({"XMD5, another digest",
                  StoredWhole({"XMD5"}).Expect("XMD5", "250 " + other), false, false});
  rows.push_back({"HASH, MD5 already selected, ours in lower case",
                  StoredWhole({"HASH SHA-1;MD5*"})
                      .Expect("HASH", "213 MD5 0-" + size + " " + lower + " clip.mp4"),
                  true, true});
  rows.push_back({"XMD5 with ours", StoredWhole({"XMD5"}).Expect("XMD5", "250 " + ours), true,
                  true});
  // Outside input in a form we do not know: no digest, not a mismatch.
  rows.push_back({"XMD5 answers garbage",
                  StoredWhole({"XMD5"}).Expect("XMD5", "250 " + other.substr(1) + "zz"), true,
                  false});
  rows.push_back({"HASH of part of the file, then XMD5 refused",
                  StoredWhole({"HASH MD5*", "XMD5"})
                      .Expect("HASH", "213 MD5 10-" + size + " " + other + " clip.mp4")
                      .Expect("XMD5", "550 Not now."),
                  true, false});
  rows.push_back({"HASH refused", StoredWhole({"HASH MD5*"}).Expect("HASH", "502 No."), true,
                  false});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultScript next = NextLogin();
    if (!row.succeeds) next.Expect("DELE", "250 Deleted.");
    FaultServer server(std::vector<FaultScript>{row.transfer, next});
    RunResult r = RunOvix({"upload", "--verify", "--para",
                           ParaFor("127.0.0.1", server.port(), "user", "secret-pw"),
                           file.string()});
    const auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    const auto commands = server.Commands(row.succeeds ? 2s : 10s);
    EXPECT_EQ(Sent(commands, "DELE"), !row.succeeds);
    if (row.succeeds) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(events[0]["event"], "UploadSuccess") << r.out;
      EXPECT_EQ(events[0].value("Verified", !row.verified), row.verified) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 8) << r.out << r.err;
    EXPECT_EQ(events[0]["event"], "UCError") << r.out;
    EXPECT_EQ(events[0].value("Msg", ""), "无法进行上传文件") << r.out;
    EXPECT_NE(r.err.find("无法进行上传文件(12114)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MD5"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("上传成功"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace ovix::testing
