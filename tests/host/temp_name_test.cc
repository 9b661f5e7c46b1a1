// ovixupload upload --temp-name: the file is sent under a hidden name of its
// own and appears under its name only by a rename once whole. A watcher on
// the server's directory (inotify) sees what a transcoder would; files of
// other clients under the name survive; failures and cancels remove our
// temporary copy and nothing else.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/ftp_servers.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::regex kTempName(R"(\.clip\.mp4\.[0-9a-f]{8}\.part)");

// What happened to names in one directory, in order.
class DirectoryWatch {
 public:
  struct Change {
    std::uint32_t mask;
    std::string name;
  };

  explicit DirectoryWatch(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                                           IN_DELETE) < 0)
      throw std::runtime_error("inotify failed on " + dir.string());
  }
  ~DirectoryWatch() { ::close(fd_); }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Every change so far, the ones read before included.
  const std::vector<Change>& Changes() {
    Read(0ms);
    return changes_;
  }
  // Waits for a name created that matches; nullopt at the deadline.
  std::optional<std::string> WaitForCreated(const std::regex& name, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    std::size_t seen = 0;
    while (true) {
      for (; seen < changes_.size(); ++seen)
        if ((changes_[seen].mask & IN_CREATE) && std::regex_match(changes_[seen].name, name))
          return changes_[seen].name;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      Read(std::min(left, 100ms));
    }
  }

 private:
  void Read(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    alignas(inotify_event) char buffer[16 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        changes_.push_back({e->mask, e->len ? std::string(e->name) : std::string()});
        at += sizeof(inotify_event) + e->len;
      }
    }
  }

  int fd_;
  std::vector<Change> changes_;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The names in a directory, hidden ones included.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

enum class Server { kPyftpdlib, kVsftpd, kProftpd };

std::string Unavailable(Server server) {
  switch (server) {
    case Server::kPyftpdlib: return {};
    case Server::kVsftpd: return VsFtpServer::Unavailable();
    case Server::kProftpd: return ProFtpServer::Unavailable();
  }
  return "unknown server";
}

FtpAccount Start(Server server, std::shared_ptr<void>& holder) {
  switch (server) {
    case Server::kPyftpdlib: {
      auto s = std::make_shared<PyFtpServer>();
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

class TempName : public ::testing::Test {
 protected:
  fs::path Sample(std::size_t size) {
    fs::path path = local_.path() / "clip.mp4";
    WriteSample(path, size, 5);
    return path;
  }
  // The server's directory "media", made before the upload so that it can
  // be watched.
  static fs::path Media(const FtpAccount& account) {
    fs::path media = account.root / "media";
    fs::create_directory(media);
    // vsftpd's user is not root: the directory must be writable to it.
    fs::permissions(media, fs::perms::all);
    return media;
  }
  TempDir local_{"ovix-tempname-local"};
};

// Whole, byte for byte, under its name; the watcher saw the final name only
// as the target of a rename; nothing of ours is left.
TEST_F(TempName, TheFinalNameAppearsOnlyByTheRenameOfAWholeCopy) {
  const fs::path file = Sample(250'000 + 3);
  for (Server server : {Server::kPyftpdlib, Server::kVsftpd, Server::kProftpd}) {
    SCOPED_TRACE(static_cast<int>(server));
    if (std::string why = Unavailable(server); !why.empty()) {
      std::fprintf(stderr, "skipped one server: %s\n", why.c_str());
      continue;
    }
    std::shared_ptr<void> holder;
    const FtpAccount account = Start(server, holder);
    const fs::path media = Media(account);
    DirectoryWatch watch(media);
    Program program(UploadArgv({"--temp-name", "--para", ParaFor(account, "media"), file.string()}));
    program.CloseInput();
    const RunResult r = program.Finish(60s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    EXPECT_EQ(events[0]["event"], "UploadSuccess");
    EXPECT_EQ(events[0]["FileName"], "clip.mp4") << "hosts never see the temporary name";
    EXPECT_TRUE(Has(r.err, "clip.mp4 上传成功")) << r.err;
    EXPECT_EQ(Md5Of(media / "clip.mp4"), Md5Of(file));
    EXPECT_EQ(Names(media), std::vector<std::string>{"clip.mp4"}) << "no temporary copy left";

    std::smatch stor;
    ASSERT_TRUE(std::regex_search(r.err, stor, std::regex(R"(> STOR media/(\.clip\.mp4\.[0-9a-f]{8}\.part))")))
        << r.err;
    const std::string temp = stor[1];
    EXPECT_TRUE(Has(r.err, "> RNFR media/" + temp)) << r.err;
    EXPECT_TRUE(Has(r.err, "> RNTO media/clip.mp4")) << r.err;

    bool temp_created = false, renamed = false;
    for (const auto& change : watch.Changes()) {
      if (change.name == temp && (change.mask & IN_CREATE)) temp_created = true;
      if (change.name == "clip.mp4") {
        EXPECT_TRUE(change.mask & IN_MOVED_TO) << "the final name came otherwise: " << change.mask;
        EXPECT_TRUE(temp_created) << "the final name before the copy";
        renamed = true;
      }
    }
    EXPECT_TRUE(temp_created);
    EXPECT_TRUE(renamed);
  }
}

TEST_F(TempName, OffSendsToTheFinalNameAndRenamesNothing) {
  PyFtpServer server;
  const fs::path file = Sample(5'000);
  const RunResult r = RunOvix({"upload", "--verbose", "--para", ParaFor(server.account()), file.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "> STOR clip.mp4")) << r.err;
  EXPECT_FALSE(Has(r.err, "RNFR")) << r.err;
  EXPECT_FALSE(Has(r.err, "RNTO")) << r.err;
  EXPECT_FALSE(Has(r.err, ".part")) << r.err;
}

// Another client stores the name while ours is sent: its file stays as it
// is, the upload fails as one whose name is taken, and our copy goes.
TEST_F(TempName, ANameTakenDuringTheTransferIsKeptAndOurCopyRemoved) {
  PyFtpServer server;
  const fs::path media = Media(server.account());
  const fs::path file = Sample(400'000);
  DirectoryWatch watch(media);
  Program program(
      UploadArgv({"--temp-name", "--para", ParaFor(server.account(), "media"), file.string()}));
  program.CloseInput();
  // The STOR made our copy; the client is held while the other file comes,
  // so that it comes before the transfer ends, however fast that is.
  ASSERT_TRUE(watch.WaitForCreated(kTempName, 30s)) << "the transfer never began";
  program.Signal(SIGSTOP);
  WriteText(media / "clip.mp4", "another client's file");
  program.Signal(SIGCONT);
  const RunResult r = program.Finish(60s);
  EXPECT_EQ(r.status, 7) << r.out << r.err;
  const auto events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 1u) << r.out;
  EXPECT_EQ(events[0]["event"], "UCError");
  EXPECT_EQ(events[0]["Msg"], "服务器上已经存在同名的文件") << r.out;
  EXPECT_TRUE(Has(r.err, "服务器上已经存在同名的文件")) << "the status line says so too";
  EXPECT_FALSE(Has(r.err, "RNFR")) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(> DELE media/\.clip\.mp4\.[0-9a-f]{8}\.part)")))
      << r.err;
  EXPECT_FALSE(Has(r.err, "> DELE media/clip.mp4")) << r.err;
  EXPECT_EQ(ReadFileBytes(media / "clip.mp4"), "another client's file");
  EXPECT_EQ(Names(media), std::vector<std::string>{"clip.mp4"}) << "our temporary copy is gone";
}

// A cancel mid-transfer removes our temporary copy, and nothing else.
TEST_F(TempName, ACancelRemovesTheTemporaryCopyOnly) {
  // The server reads 1 MiB a second after a first burst that also fills
  // the sockets' buffers: 8 MiB keep the transfer going for seconds.
  PyFtpServer server({.read_limit = 1 << 20});
  const fs::path media = Media(server.account());
  WriteText(media / "other.mp4", "another file");
  const fs::path file = Sample(8 << 20);
  DirectoryWatch watch(media);
  Program program(
      UploadArgv({"--temp-name", "--para", ParaFor(server.account(), "media"), file.string()}));
  program.CloseInput();
  ASSERT_TRUE(watch.WaitForCreated(kTempName, 30s)) << "the transfer never began";
  // From the first progress on, a Ctrl-C is a Cancel click (before it, the
  // program ends at once).
  ASSERT_TRUE(program.WaitForErr("进度：", 30s));
  program.Signal(SIGINT);
  const RunResult r = program.Finish(60s);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "{\"event\":\"Cancelled\"}\n");
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(> DELE media/\.clip\.mp4\.[0-9a-f]{8}\.part)")))
      << r.err;
  EXPECT_EQ(Names(media), std::vector<std::string>{"other.mp4"});
  EXPECT_EQ(ReadFileBytes(media / "other.mp4"), "another file");
}

// A server that refuses the rename: the upload fails as a transfer (no
// fallback to the final name), and our copy goes.
TEST_F(TempName, ARefusedRenameFailsTheUploadAndRemovesTheCopy) {
  PyFtpOptions options;
  options.perm = "elradmwMT";  // everything but f, the rename
  PyFtpServer server(options);
  const fs::path media = Media(server.account());
  const fs::path file = Sample(30'000);
  const RunResult r = RunOvix({"upload", "--verbose", "--temp-name", "--para",
                               ParaFor(server.account(), "media"), file.string()});
  EXPECT_EQ(r.status, 8) << r.out << r.err;
  const auto events = JsonLines(r.out);
  ASSERT_EQ(events.size(), 1u) << r.out;
  EXPECT_EQ(events[0]["Msg"], "无法进行上传文件") << r.out;
  EXPECT_EQ(events[0]["Detail"]["Step"], "confirmation") << r.out;
  EXPECT_TRUE(std::regex_match(events[0]["Detail"]["Command"].get<std::string>(),
                               std::regex(R"(RNFR media/\.clip\.mp4\.[0-9a-f]{8}\.part)")))
      << r.out;
  EXPECT_EQ(events[0]["Detail"]["ReplyCode"], 550) << r.out;
  EXPECT_TRUE(Has(r.err, "无法进行上传文件(12003)")) << r.err;
  EXPECT_TRUE(Names(media).empty()) << "neither the copy nor a final name is left";
}

// The replies that real servers do not give on demand: a refused RNTO after
// an RNFR taken, and a server that will not say whether a name is free.
TEST_F(TempName, ScriptedRefusalsRemoveOnlyTheTemporaryCopy) {
  const fs::path file = Sample(5'000);
  const std::vector<std::string> mlst = {"MLST type*;size*;modify*;"};
  auto login = [] {
    FaultScript s;  // the upload's first login learned the features
    s.LoginAgain();
    return s;
  };
  FaultScript sent;
  sent.Login(mlst)
      .Expect("MLST", "550 No such file.")  // the final name
      .FreshName()                           // ours
      .Expect("PORT", "200 PORT command successful.")
      .Expect("STOR", "150 Ok to send data.")
      .ConnectData()
      .ReceiveData()
      .Send("226 Transfer complete.")
      .ConfirmByMlst(5000, "20261230100821");
  struct Row {
    const char* name;
    std::vector<FaultScript> connections;
    bool stor_sent;
    bool deleted;
    std::string command;  // of the detail
  };
  std::vector<Row> rows;
  {
    FaultScript completion = login();
    completion.Expect("MLST", "550 No such file.")
        .Expect("RNFR", "350 Ready for destination name.")
        .Expect("RNTO", "553 Rename refused.");
    FaultScript removal = login();
    removal.Expect("DELE", "250 Deleted.");
    rows.push_back({"RNTO refused", {sent, completion, removal}, true, true, "RNTO clip.mp4"});
  }
  {
    // Asked before the transfer, the final name gets no answer but a
    // refusal: under TempName nothing is sent.
    FaultScript drop_box;
    drop_box.Login()
        .Expect("TYPE", "200 Type set to I.")
        .Expect("SIZE", "502 Not implemented.")
        .Expect("MDTM", "502 Not implemented.")
        .Expect("PORT", "200 PORT command successful.")
        .Expect("LIST", "532 Listing needs an account.");
    rows.push_back({"a drop box that refuses to list", {drop_box}, false, false, "LIST clip.mp4"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultServer server(row.connections);
    RunResult r = RunOvix({"upload", "--temp-name", "--para", ParaFor(server.account()), file.string()});
    EXPECT_EQ(r.status, 8) << r.out << r.err;
    const auto events = JsonLines(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    EXPECT_EQ(events[0].value("Msg", ""), "无法进行上传文件") << r.out;
    EXPECT_EQ(events[0]["Detail"]["Command"], row.command) << r.out;
    const auto commands = server.Commands(row.deleted ? 10s : 2s);
    auto sent_command = [&](const std::string& prefix) {
      return std::any_of(commands.begin(), commands.end(),
                         [&](const std::string& c) { return c.starts_with(prefix); });
    };
    EXPECT_EQ(sent_command("STOR"), row.stor_sent);
    EXPECT_EQ(sent_command("DELE .clip.mp4."), row.deleted);
    EXPECT_FALSE(sent_command("DELE clip.mp4")) << "the final name is never removed";
  }
}

}  // namespace
}  // namespace ovix::testing
