// ovixupload upload --retries: a transfer whose connection breaks midway
// (a relay that resets it after so many bytes) is continued on a new login
// from where the server's copy ends, and arrives whole; without the setting
// it fails as before, its partial copy removed. A server that loses the copy,
// refuses REST, or holds more than was sent, and a cancel in the pause.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/cli/commands.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;
using namespace ovix::cli;
using namespace std::chrono_literals;

constexpr std::size_t kFileSize = 16'000'000 + 7;
constexpr std::uint64_t kCut = 1'000'000;

// tests/fixtures/break_relay.py on 127.0.0.2 in front of a server's port.
class BreakRelay {
 public:
  BreakRelay(std::uint16_t target, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(OVIX_FIXTURES_DIR) + "/break_relay.py",
                                     "--port", std::to_string(target)};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<ChildProcess>(argv, dir_.path() / "relay.log");
    const auto line = process_->ReadLine(Clock::now() + 10s);
    if (!line || !line->starts_with("PORT ")) throw std::runtime_error("break_relay did not start");
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Waits for the relay's next "CUT n"; false at the deadline.
  bool WaitForCut(std::chrono::milliseconds wait) {
    const auto line = process_->ReadLine(Clock::now() + wait);
    return line && line->starts_with("CUT ");
  }

 private:
  TempDir dir_{"ovix-break-relay"};
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

enum class Server { kPyftpdlib, kVsftpd, kProftpd };

const char* NameOf(Server server) {
  switch (server) {
    case Server::kPyftpdlib: return "pyftpdlib";
    case Server::kVsftpd: return "vsftpd";
    case Server::kProftpd: return "proftpd";
  }
  return "?";
}

std::string Unavailable(Server server) {
  switch (server) {
    case Server::kPyftpdlib: return {};
    case Server::kVsftpd: return VsFtpServer::Unavailable();
    case Server::kProftpd: return ProFtpServer::Unavailable();
  }
  return "unknown server";
}

FtpAccount Start(Server server, std::shared_ptr<void>& holder, const PyFtpOptions& py = {}) {
  switch (server) {
    case Server::kPyftpdlib: {
      auto s = std::make_shared<PyFtpServer>(py);
      holder = s;
      return s->account();
    }
    case Server::kVsftpd: {
      auto s = std::make_shared<VsFtpServer>();
      holder = s;
      return s->account();
    }
    case Server::kProftpd: {
      auto s = std::make_shared<ProFtpServer>();
      holder = s;
      return s->account();
    }
  }
  throw std::logic_error("unknown server");
}

// The server's directory "media", writable to every server's user.
fs::path Media(const FtpAccount& account) {
  fs::path media = account.root / "media";
  fs::create_directory(media);
  fs::permissions(media, fs::perms::all);
  return media;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t Count(const std::string& text, const std::regex& what) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), what), std::sregex_iterator()));
}

const std::regex kUploadCommand(R"(> (STOR|APPE) media/clip\.mp4)");
const std::regex kRest(R"(> REST (\d+))");

class Resume : public ::testing::Test {
 protected:
  fs::path Sample() {
    fs::path path = local_.path() / "clip.mp4";
    WriteSample(path, kFileSize, 7);
    return path;
  }
  static std::vector<std::string> Argv(const FtpAccount& account, const BreakRelay& relay,
                                       const fs::path& file, std::vector<std::string> flags) {
    flags.insert(flags.end(), {"--passive", "--para",
                               ParaFor("127.0.0.2", relay.port(), account.user, account.password,
                                       "media"),
                               file.string()});
    return UploadArgv(flags);
  }
  TempDir local_{"ovix-resume-local"};
};

// Each server, with the data connection alone broken and with the control
// connection too: whole with --retries, continued from an offset no later
// than the cut; without it a failure that leaves nothing behind.
TEST_F(Resume, ABrokenTransferIsContinuedWithRetriesAndFailsCleanlyWithout) {
  const fs::path file = Sample();
  for (Server server : {Server::kPyftpdlib, Server::kVsftpd, Server::kProftpd}) {
    if (std::string why = Unavailable(server); !why.empty()) {
      std::fprintf(stderr, "skipped %s: %s\n", NameOf(server), why.c_str());
      continue;
    }
    for (bool control : {false, true}) {
      for (bool retries : {true, false}) {
        SCOPED_TRACE(std::string(NameOf(server)) + (control ? " control+data" : " data") +
                     (retries ? " --retries 3" : " no retries"));
        std::shared_ptr<void> holder;
        const FtpAccount account = Start(server, holder);
        const fs::path media = Media(account);
        std::vector<std::string> relay_args = {"--cut", std::to_string(kCut)};
        if (control) relay_args.push_back("--control");
        BreakRelay relay(account.port, relay_args);
        std::vector<std::string> flags;
        if (retries) flags = {"--retries", "3"};
        Program program(Argv(account, relay, file, flags));
        program.CloseInput();
        const RunResult r = program.Finish(90s);
        EXPECT_TRUE(relay.WaitForCut(1s)) << "the relay broke nothing";
        if (!retries) {
          EXPECT_EQ(r.status, kExitTransfer) << r.out << r.err;
          EXPECT_EQ(Count(r.err, kUploadCommand), 1u) << r.err;
          EXPECT_TRUE(Names(media).empty()) << "the partial copy is removed";
          continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto events = JsonLines(r.out);
        ASSERT_EQ(events.size(), 1u) << r.out;
        EXPECT_EQ(events[0]["event"], "UploadSuccess");
        EXPECT_EQ(events[0]["FileSize"], kFileSize);
        EXPECT_EQ(Md5Of(media / "clip.mp4"), Md5Of(file)) << "byte-exact";
        EXPECT_EQ(Names(media), std::vector<std::string>{"clip.mp4"});
        // proftpd without AllowStoreRestart refuses a STOR after REST (and
        // APPE): the next attempt sends the whole file again.
        EXPECT_EQ(Count(r.err, kUploadCommand), server == Server::kProftpd ? 3u : 2u) << r.err;
        std::smatch rest;
        ASSERT_TRUE(std::regex_search(r.err, rest, kRest)) << r.err;
        const std::uint64_t offset = std::stoull(rest[1]);
        EXPECT_GT(offset, 0u);
        EXPECT_LE(offset, kCut);
      }
    }
  }
}

// What the server does to our copy between attempts, on pyftpdlib.
TEST_F(Resume, WhatTheServerHoldsDecidesHowTheTransferGoesOn) {
  const fs::path file = Sample();
  struct Row {
    const char* name;
    bool refuse_rest;
    std::vector<std::string> on_cut;  // break_relay.py's --on-cut, "PATH" for the copy
    int cuts;
    int retries;
    int status;
    std::size_t uploads;   // STOR and APPE commands
    const char* command;   // one of them, in the transcript
    bool rest;             // a REST went out
    bool copy_left;        // the server still holds a file of the name
  } rows[] = {
      // Gone: a fresh STOR from byte 0 under a name proved free again, never an APPE.
      {"copy lost", false, {"unlink:PATH"}, 1, 2, kExitOk, 2, "> STOR media/clip.mp4", false, true},
      {"REST refused", true, {}, 1, 2, kExitOk, 2, "> APPE media/clip.mp4", true, true},
      // More than we sent: somebody else's bytes, not continued and not removed.
      {"copy longer", false, {"grow:PATH:30000000"}, 1, 2, kExitTransfer, 1, "> STOR media/clip.mp4",
       false, true},
      // Every attempt broken: the click fails after the last, its copy removed.
      {"attempts spent", false, {}, 4, 2, kExitTransfer, 3, "> REST ", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::shared_ptr<void> holder;
    PyFtpOptions options;
    options.refuse_rest = row.refuse_rest;
    const FtpAccount account = Start(Server::kPyftpdlib, holder, options);
    const fs::path media = Media(account);
    std::vector<std::string> relay_args;
    for (int i = 0; i < row.cuts; ++i) relay_args.insert(relay_args.end(), {"--cut", std::to_string(kCut)});
    for (std::string action : row.on_cut) {
      action.replace(action.find("PATH"), 4, (media / "clip.mp4").string());
      relay_args.insert(relay_args.end(), {"--on-cut", action});
    }
    BreakRelay relay(account.port, relay_args);
    Program program(Argv(account, relay, file, {"--retries", std::to_string(row.retries)}));
    program.CloseInput();
    const RunResult r = program.Finish(90s);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_EQ(Count(r.err, kUploadCommand), row.uploads) << r.err;
    EXPECT_NE(r.err.find(row.command), std::string::npos) << r.err;
    EXPECT_EQ(std::regex_search(r.err, kRest), row.rest) << r.err;
    EXPECT_EQ(fs::exists(media / "clip.mp4"), row.copy_left);
    if (row.status == kExitOk) EXPECT_EQ(Md5Of(media / "clip.mp4"), Md5Of(file));
    if (std::string(row.name) == "copy longer") {
      EXPECT_EQ(r.err.find("> DELE"), std::string::npos) << "what is not ours stays";
      EXPECT_GT(fs::file_size(media / "clip.mp4"), kFileSize);
    }
  }
}

// A Cancel (here Ctrl-C) during the pause between attempts ends the click at
// once as a cancel: no further attempt, our copy removed.
TEST_F(Resume, ACancelDuringThePauseEndsTheClickAndRemovesTheCopy) {
  const fs::path file = Sample();
  PyFtpServer server;
  const fs::path media = Media(server.account());
  std::vector<std::string> relay_args;
  for (int i = 0; i < 8; ++i) relay_args.insert(relay_args.end(), {"--cut", "100000"});
  BreakRelay relay(server.account().port, relay_args);
  Program program(Argv(server.account(), relay, file, {"--retries", "7"}));
  program.CloseInput();
  // The fifth break is followed by a pause of 3.2 s.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(relay.WaitForCut(30s)) << i;
  std::this_thread::sleep_for(300ms);
  program.Signal(SIGINT);
  const RunResult r = program.Finish(30s);
  EXPECT_EQ(r.status, kExitCancelled) << r.out << r.err;
  EXPECT_EQ(Count(r.err, kUploadCommand), 5u) << r.err;
  EXPECT_TRUE(Names(media).empty()) << "the partial copy is removed";
}

}  // namespace
}  // namespace ovix::testing
