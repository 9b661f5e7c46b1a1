// ovixupload upload --retries: a transfer whose connection breaks midway
// (a relay that resets it after so many bytes, or resets the control
// connection of an active transfer) is continued on a new login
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
constexpr std::size_t kActiveRate = 32 << 20;

// tests/fixtures/break_relay.py on 127.0.0.2 in front of a server's port,
// so that its passive data relays can take the server's port numbers. An
// active data connection comes from the server's own address, which the
// control checks against its control connection's: on 127.0.0.1 then.
class BreakRelay {
 public:
  BreakRelay(std::uint16_t target, const std::vector<std::string>& args,
             std::string listen = "127.0.0.2")
      : listen_(std::move(listen)) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(OVIX_FIXTURES_DIR) + "/break_relay.py",
                                     "--port", std::to_string(target), "--listen", listen_};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<ChildProcess>(argv, dir_.path() / "relay.log");
    const auto line = process_->ReadLine(Clock::now() + 10s);
    if (!line || !line->starts_with("PORT ")) throw std::runtime_error("break_relay did not start");
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::string& host() const { return listen_; }
  // Waits for the relay's next "CUT n"; false at the deadline.
  bool WaitForCut(std::chrono::milliseconds wait) {
    const auto line = process_->ReadLine(Clock::now() + wait);
    return line && line->starts_with("CUT ");
  }

 private:
  std::string listen_;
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

// `rate`: bytes per second that the server takes (0: no limit).
FtpAccount Start(Server server, std::shared_ptr<void>& holder, PyFtpOptions py = {},
                 ProFtpOptions pro = {}, std::size_t rate = 0) {
  switch (server) {
    case Server::kPyftpdlib: {
      if (rate != 0) py.read_limit = rate;
      auto s = std::make_shared<PyFtpServer>(py);
      holder = s;
      return s->account();
    }
    case Server::kVsftpd: {
      VsFtpOptions vs;
      if (rate != 0) vs.extra_config = "local_max_rate=" + std::to_string(rate) + "\n";
      auto s = std::make_shared<VsFtpServer>(vs);
      holder = s;
      return s->account();
    }
    case Server::kProftpd: {
      if (rate != 0) pro.extra_config = "TransferRate STOR " + std::to_string(rate / 1024) + "\n";
      auto s = std::make_shared<ProFtpServer>(pro);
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

const std::regex kShownPercent("进度：(\\d+)%");

// The percents that the status showed, in order.
std::vector<int> ShownPercents(const std::string& text) {
  std::vector<int> shown;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kShownPercent);
       it != std::sregex_iterator(); ++it)
    shown.push_back(std::stoi((*it)[1]));
  return shown;
}

// How a connection is broken: the data connection after kCut bytes through
// the relay (passive), with its control connection or without; or, in
// active mode, where the data goes from the server straight to us, the
// control connection alone once the server's copy holds kCut bytes.
enum class Cut { kData, kControlAndData, kControlActive };

const char* NameOf(Cut cut) {
  switch (cut) {
    case Cut::kData: return "data";
    case Cut::kControlAndData: return "control+data";
    case Cut::kControlActive: return "control, active";
  }
  return "?";
}

class Resume : public ::testing::Test {
 protected:
  fs::path Sample() {
    fs::path path = local_.path() / "clip.mp4";
    WriteSample(path, kFileSize, 7);
    return path;
  }
  static std::string Para(const FtpAccount& account, const BreakRelay& relay) {
    return ParaFor(relay.host(), relay.port(), account.user, account.password, "media");
  }
  static std::vector<std::string> Argv(const FtpAccount& account, const BreakRelay& relay,
                                       const fs::path& file, std::vector<std::string> flags,
                                       bool passive = true) {
    if (passive) flags.push_back("--passive");
    flags.insert(flags.end(), {"--para", Para(account, relay), file.string()});
    return UploadArgv(flags);
  }
  // `ovixupload host` with the settings by name and the progress events,
  // the whole session's input at once.
  static std::vector<std::string> HostInput(const FtpAccount& account, const BreakRelay& relay,
                                            const fs::path& file, int retries, bool passive) {
    const nlohmann::json lines[] = {
        {{"id", 1}, {"cmd", "set"}, {"name", "ExtraEvents"}, {"value", true}},
        {{"id", 2}, {"cmd", "set"}, {"name", "Retries"}, {"value", retries}},
        {{"id", 3}, {"cmd", "set"}, {"name", "Passive"}, {"value", passive}},
        {{"id", 4}, {"cmd", "set"}, {"name", "Para"}, {"value", Para(account, relay)}},
        {{"id", 5}, {"cmd", "set"}, {"name", "Filter"}, {"value", "视频文件|*.mp4"}},
        {{"id", 6}, {"cmd", "select"}, {"file", file.string()}},
        {{"id", 7}, {"cmd", "click"}, {"button", "Browse"}},
        {{"id", 8}, {"cmd", "click"}, {"button", "Upload"}},
    };
    std::vector<std::string> input;
    for (const auto& line : lines) input.push_back(line.dump());
    return input;
  }
  TempDir local_{"ovix-resume-local"};
};

// Each server and each way of breaking: whole with --retries, continued by
// a REST at or before what the server got, the progress never going back;
// without it a failure that leaves nothing behind. Through a host program
// too, whose progress events count the bytes.
TEST_F(Resume, ABrokenTransferIsContinuedWithRetriesAndFailsCleanlyWithout) {
  const fs::path file = Sample();
  struct Cell {
    Server server;
    Cut cut;
    bool retries;
    bool host = false;                  // through `ovixupload host`, not `upload`
    bool refuse_store_restart = false;  // proftpd's default
  };
  std::vector<Cell> cells;
  for (Server server : {Server::kPyftpdlib, Server::kVsftpd, Server::kProftpd}) {
    for (Cut cut : {Cut::kData, Cut::kControlAndData, Cut::kControlActive}) {
      cells.push_back({server, cut, true});
      cells.push_back({server, cut, false});
    }
    cells.push_back({server, Cut::kData, true, true});
    cells.push_back({server, Cut::kControlActive, true, true});
  }
  // A server that refuses to continue a file (451 to STOR after REST, and
  // to APPE): the next attempt sends the whole file again.
  cells.push_back({Server::kProftpd, Cut::kData, true, false, true});

  for (const Cell& cell : cells) {
    if (std::string why = Unavailable(cell.server); !why.empty()) {
      std::fprintf(stderr, "skipped %s: %s\n", NameOf(cell.server), why.c_str());
      continue;
    }
    SCOPED_TRACE(std::string(NameOf(cell.server)) + ", " + NameOf(cell.cut) +
                 (cell.retries ? ", retries 3" : ", no retries") + (cell.host ? ", host" : "") +
                 (cell.refuse_store_restart ? ", REST refused" : ""));
    std::shared_ptr<void> holder;
    ProFtpOptions pro;
    pro.refuse_store_restart = cell.refuse_store_restart;
    const bool passive = cell.cut != Cut::kControlActive;
    // The relay only watches an active transfer from the side: at full speed
    // a busy machine could let the whole file pass between two looks.
    const FtpAccount account = Start(cell.server, holder, {}, pro, passive ? 0 : kActiveRate);
    const fs::path media = Media(account);
    std::vector<std::string> relay_args = {"--cut", std::to_string(kCut)};
    if (cell.cut != Cut::kData) relay_args.push_back("--control");
    if (!passive) relay_args.insert(relay_args.end(), {"--watch", (media / "clip.mp4").string()});
    BreakRelay relay(account.port, relay_args, passive ? "127.0.0.2" : "127.0.0.1");

    std::unique_ptr<Program> program;
    if (cell.host) {
      program = std::make_unique<Program>(std::vector<std::string>{OvixPath(), "host"});
      for (const std::string& line : HostInput(account, relay, file, 3, passive))
        program->SendLine(line);
    } else {
      std::vector<std::string> flags;
      if (cell.retries) flags = {"--retries", "3"};
      program = std::make_unique<Program>(Argv(account, relay, file, flags, passive));
    }
    program->CloseInput();
    const RunResult r = program->Finish(90s);
    EXPECT_TRUE(relay.WaitForCut(1s)) << "the relay broke nothing";
    if (!cell.retries) {
      EXPECT_EQ(r.status, kExitTransfer) << r.out << r.err;
      EXPECT_EQ(Count(r.err, kUploadCommand), 1u) << r.err;
      EXPECT_TRUE(Names(media).empty()) << "the partial copy is removed";
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Md5Of(media / "clip.mp4"), Md5Of(file)) << "byte-exact";
    EXPECT_EQ(Names(media), std::vector<std::string>{"clip.mp4"});
    std::vector<nlohmann::json> successes;
    for (const auto& event : JsonLines(r.out))
      if (event.value("event", "") == "UploadSuccess") successes.push_back(event);
    ASSERT_EQ(successes.size(), 1u) << r.out;
    EXPECT_EQ(successes[0]["FileSize"], kFileSize);

    if (cell.host) {
      // The counts only grow, across the new login too, and end at the size.
      std::int64_t last_sent = 0;
      std::int64_t last_percent = 0;
      std::size_t progress = 0;
      for (const auto& event : JsonLines(r.out)) {
        if (event.value("event", "") != "Progress") continue;
        ++progress;
        EXPECT_GT(event["BytesSent"].get<std::int64_t>(), last_sent) << event.dump();
        EXPECT_GE(event["Percent"].get<std::int64_t>(), last_percent) << event.dump();
        last_sent = event["BytesSent"];
        last_percent = event["Percent"];
      }
      EXPECT_GT(progress, 0u) << r.out;
      EXPECT_EQ(last_sent, static_cast<std::int64_t>(kFileSize));
      EXPECT_EQ(last_percent, 100);
      continue;
    }
    // The status: a second "连接服务器..." for the new login, and percents
    // that never go back.
    EXPECT_GE(Count(r.err, std::regex("连接服务器\\.\\.\\.")), 2u) << r.err;
    const std::vector<int> shown = ShownPercents(r.err);
    ASSERT_FALSE(shown.empty()) << r.err;
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << r.err;
    EXPECT_GE(shown.back(), 90);

    EXPECT_EQ(Count(r.err, kUploadCommand), cell.refuse_store_restart ? 3u : 2u) << r.err;
    std::smatch rest;
    ASSERT_TRUE(std::regex_search(r.err, rest, kRest)) << r.err;
    const std::uint64_t offset = std::stoull(rest[1]);
    EXPECT_GT(offset, 0u);
    // Through the relay nothing beyond the cut reached the server; in active
    // mode the server got whatever it got until the control connection went.
    EXPECT_LE(offset, passive ? kCut : kFileSize - 1);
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
    if (row.status == kExitOk) {
      EXPECT_EQ(Md5Of(media / "clip.mp4"), Md5Of(file));
    }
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
