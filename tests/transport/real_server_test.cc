// The transport against real servers: pyftpdlib (MLST), vsftpd (LIST +
// MDTM, an empty listing for a missing path), inetutils-ftpd and ftp-srv
// (LIST that echoes a file's path).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "transport/inet.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/fixtures/allocation_count.h"
#include "tests/transport/inet_test_util.h"

namespace ovix::inet {
namespace {

namespace fs = std::filesystem;
using ovix::testing::FtpAccount;
using ovix::testing::FtpSrvServer;
using ovix::testing::InetutilsFtpServer;
using ovix::testing::PyFtpServer;
using ovix::testing::ReadFileBytes;
using ovix::testing::VsFtpServer;
using testing::kMay2010Noon;
using testing::kMay2010NoonUnix;
using testing::Pattern;
using testing::ShortOptions;
using testing::WriteAll;

enum class Server { kPyFtpd, kVsftpd, kInetutils, kFtpSrv };

const char* NameOf(Server s) {
  switch (s) {
    case Server::kPyFtpd: return "pyftpdlib";
    case Server::kVsftpd: return "vsftpd";
    case Server::kInetutils: return "inetutils";
    case Server::kFtpSrv: return "ftpsrv";
  }
  return "?";
}

std::string ServerName(const ::testing::TestParamInfo<Server>& info) { return NameOf(info.param); }

void PrintTo(Server s, std::ostream* os) { *os << NameOf(s); }

void WriteFile(const fs::path& path, const std::string& bytes, std::int64_t mtime) {
  std::ofstream(path, std::ios::binary) << bytes;
  utimbuf times{mtime, mtime};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class RealServer : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Server::kVsftpd:
        OVIX_SKIP_WITHOUT_VSFTPD();
        vsftpd_ = std::make_unique<VsFtpServer>();
        account_ = vsftpd_->account();
        break;
      case Server::kInetutils:
        OVIX_SKIP_WITHOUT_INETUTILS_FTPD();
        inetutils_ = std::make_unique<InetutilsFtpServer>();
        account_ = inetutils_->account();
        break;
      case Server::kFtpSrv:
        OVIX_SKIP_WITHOUT_FTPSRV();
        ftpsrv_ = std::make_unique<FtpSrvServer>();
        account_ = ftpsrv_->account();
        break;
      case Server::kPyFtpd:
        pyftpd_ = std::make_unique<PyFtpServer>();
        account_ = pyftpd_->account();
        break;
    }
    net_ = InternetOpen("ovixftp", ShortOptions(std::chrono::milliseconds(10'000)));
    ASSERT_NE(net_, kNoHandle);
  }
  void TearDown() override {
    if (net_) InternetCloseHandle(net_);
  }

  Handle Connect() {
    return InternetConnect(net_, account_.host, account_.port, account_.user, account_.password);
  }
  // Files the server writes belong to its user; the tests read them as root.
  fs::path OnDisk(const std::string& name) const { return account_.root / name; }
  bool ListsDirectoryItself() const { return GetParam() == Server::kPyFtpd; }

  std::unique_ptr<PyFtpServer> pyftpd_;
  std::unique_ptr<VsFtpServer> vsftpd_;
  std::unique_ptr<InetutilsFtpServer> inetutils_;
  std::unique_ptr<FtpSrvServer> ftpsrv_;
  FtpAccount account_;
  Handle net_ = kNoHandle;
};

TEST_P(RealServer, LogsInAndRefusesAWrongPassword) {
  Handle conn = Connect();
  ASSERT_NE(conn, kNoHandle) << GetLastError() << " " << LastResponse();
  EXPECT_TRUE(InternetCloseHandle(conn));

  Handle refused = InternetConnect(net_, account_.host, account_.port, account_.user, "wrong");
  EXPECT_EQ(refused, kNoHandle);
  EXPECT_EQ(GetLastError(), kLoginRefused);
  EXPECT_EQ(LastResponse().substr(0, 3), "530");
}

TEST_P(RealServer, ChangesAndCreatesDirectories) {
  Handle conn = Connect();
  ASSERT_NE(conn, kNoHandle);
  EXPECT_FALSE(FtpSetCurrentDirectory(conn, "media"));
  EXPECT_EQ(GetLastError(), kExtendedError);
  EXPECT_EQ(LastResponse().substr(0, 3), "550");

  EXPECT_TRUE(FtpCreateDirectory(conn, "media"));
  EXPECT_TRUE(fs::is_directory(OnDisk("media")));
  // It exists; ftp-srv says yes all the same.
  EXPECT_EQ(FtpCreateDirectory(conn, "media"), GetParam() == Server::kFtpSrv);
  if (GetParam() != Server::kFtpSrv) {
    EXPECT_EQ(GetLastError(), kExtendedError);
  }

  ASSERT_TRUE(FtpSetCurrentDirectory(conn, "media"));
  // Relative paths now resolve inside it.
  EXPECT_TRUE(FtpCreateDirectory(conn, "2026"));
  EXPECT_TRUE(fs::is_directory(OnDisk("media/2026")));
  EXPECT_TRUE(InternetCloseHandle(conn));
}

TEST_P(RealServer, FindsListedEntriesOnly) {
  WriteFile(OnDisk("clip.mp4"), std::string(4321, 'x'), kMay2010NoonUnix);
  WriteFile(OnDisk("-dash.bin"), "12345", kMay2010NoonUnix + 61);
  fs::create_directories(OnDisk("box/inner"));
  fs::create_directories(OnDisk("void"));
  fs::create_directories(OnDisk("sub"));
  WriteFile(OnDisk("sub/deep.mp4"), "123", kMay2010NoonUnix + 7);
  WriteFile(OnDisk("my clip.mp4"), "1234", kMay2010NoonUnix + 9);
  Handle conn = Connect();
  ASSERT_NE(conn, kNoHandle);

  struct Row {
    const char* name;
    std::string path;
    bool found;
    std::string entry;  // as MLST lists it; LIST lists a directory's content
    std::string entry_by_list;
    bool directory;
    std::uint64_t size;
    std::uint64_t time;  // 0: not compared
  };
  const Row rows[] = {
      {"a file, its exact UTC time", "clip.mp4", true, "clip.mp4", "clip.mp4", false, 4321,
       kMay2010Noon},
      {"a name that looks like an option", "-dash.bin", true, "-dash.bin", "-dash.bin", false, 5,
       kMay2010Noon + 610'000'000},
      // The second, not the listing's minute, even where LIST names the file
      // by its path.
      {"a file in a directory", "sub/deep.mp4", true, "deep.mp4", "deep.mp4", false, 3,
       kMay2010Noon + 70'000'000},
      // inetutils-ftpd's ls splits the path and lists nothing.
      {"a name holding a space", "my clip.mp4", true, "my clip.mp4", "my clip.mp4", false, 4,
       kMay2010Noon + 90'000'000},
      {"a directory", "box", true, "box", "inner", true, 0, 0},
      {"a missing path", "nothing.mp4", false, "", "", false, 0, 0},
      {"a missing path in a missing directory", "no/such.mp4", false, "", "", false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FindData d;
    d.name = "untouched";
    Handle found = FtpFindFirstFile(conn, row.path, &d);
    ASSERT_EQ(found != kNoHandle, row.found) << GetLastError() << " " << LastResponse();
    if (!row.found) {
      EXPECT_EQ(d.name, "untouched");
      // Proved missing everywhere: ftp-srv answers such a LIST with a 451,
      // and then SIZE of the name with 550.
      EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(ENOENT));
      continue;
    }
    if (row.directory && GetParam() == Server::kFtpSrv) {
      // ftp-srv gives a directory's SIZE, which finds it before a LIST
      // would: found, by its own name, as what SIZE cannot tell from a file.
      EXPECT_EQ(d.name, row.entry);
      EXPECT_TRUE(InternetCloseHandle(found));
      continue;
    }
    EXPECT_EQ(d.name, ListsDirectoryItself() ? row.entry : row.entry_by_list);
    EXPECT_EQ(d.directory, row.directory);
    if (!row.directory) {
      EXPECT_EQ(d.size, row.size);
    }
    if (row.time) {
      EXPECT_EQ(d.last_write.Count(), row.time);
    }
    EXPECT_TRUE(InternetCloseHandle(found));
    EXPECT_FALSE(InternetCloseHandle(found));  // closed already
  }
  // An empty directory: MLST lists the directory, LIST lists nothing; ftp-srv
  // gives a SIZE of a directory too.
  FindData d;
  Handle found = FtpFindFirstFile(conn, "void", &d);
  EXPECT_EQ(found != kNoHandle, ListsDirectoryItself() || GetParam() == Server::kFtpSrv);
  if (found) InternetCloseHandle(found);
  EXPECT_TRUE(InternetCloseHandle(conn));
}

TEST_P(RealServer, UploadsArriveByteForByte) {
  Handle conn = Connect();
  ASSERT_NE(conn, kNoHandle);
  const std::size_t sizes[] = {0, 999, 1000, 2500, 3000, 3 * 1024 * 1024 + 17};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string name = "up" + std::to_string(size) + ".bin";
    std::string bytes = Pattern(size);
    Handle file = FtpOpenFile(conn, name, TransferType::kBinary);
    ASSERT_NE(file, kNoHandle) << GetLastError() << " " << LastResponse();
    ASSERT_TRUE(WriteAll(file, bytes)) << GetLastError();
    // True only once the server confirmed every byte (226, and SIZE).
    ASSERT_TRUE(InternetCloseHandle(file)) << GetLastError() << " " << LastResponse();
    EXPECT_TRUE(ReadFileBytes(OnDisk(name)) == bytes);

    FindData d;
    Handle found = FtpFindFirstFile(conn, name, &d);
    ASSERT_NE(found, kNoHandle);
    EXPECT_EQ(d.size, size);
    InternetCloseHandle(found);
  }
  EXPECT_TRUE(InternetCloseHandle(conn));
}

TEST_P(RealServer, AsciiUploadsAreNotCheckedBySize) {
  Handle conn = Connect();
  ASSERT_NE(conn, kNoHandle);
  const std::string text = "one\r\ntwo\r\n";
  Handle file = FtpOpenFile(conn, "text.txt", TransferType::kAscii);
  ASSERT_NE(file, kNoHandle);
  ASSERT_TRUE(WriteAll(file, text));
  // pyftpdlib and inetutils-ftpd store LF line ends, so their size differs
  // from what was sent.
  EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError();
  bool to_lf = GetParam() == Server::kPyFtpd || GetParam() == Server::kInetutils;
  EXPECT_EQ(ReadFileBytes(OnDisk("text.txt")), to_lf ? "one\ntwo\n" : text);
  EXPECT_TRUE(InternetCloseHandle(conn));
}

TEST_P(RealServer, AnOpenFileHoldsTheConnection) {
  Handle conn = Connect();
  ASSERT_NE(conn, kNoHandle);
  Handle file = FtpOpenFile(conn, "held.bin", TransferType::kBinary);
  ASSERT_NE(file, kNoHandle);
  FindData d;
  EXPECT_FALSE(FtpSetCurrentDirectory(conn, "."));
  EXPECT_EQ(GetLastError(), kTransferInProgress);
  EXPECT_EQ(FtpFindFirstFile(conn, "held.bin", &d), kNoHandle);
  EXPECT_EQ(GetLastError(), kTransferInProgress);
  EXPECT_EQ(FtpOpenFile(conn, "other.bin", TransferType::kBinary), kNoHandle);
  EXPECT_EQ(GetLastError(), kTransferInProgress);
  ASSERT_TRUE(WriteAll(file, Pattern(2500)));

  // Closing the connection completes the file and ends its handle.
  EXPECT_TRUE(InternetCloseHandle(conn)) << GetLastError() << " " << LastResponse();
  EXPECT_TRUE(ReadFileBytes(OnDisk("held.bin")) == Pattern(2500));
  std::uint32_t written = 0;
  EXPECT_FALSE(InternetWriteFile(file, "x", 1, &written));
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EBADF));
  EXPECT_FALSE(InternetCloseHandle(file));
  EXPECT_FALSE(FtpSetCurrentDirectory(conn, "."));
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EBADF));
}

TEST_P(RealServer, ClosingTheSessionEndsItsConnections) {
  Handle a = Connect(), b = Connect();
  ASSERT_NE(a, kNoHandle);
  ASSERT_NE(b, kNoHandle);
  Handle file = FtpOpenFile(b, "session.bin", TransferType::kBinary);
  ASSERT_NE(file, kNoHandle);
  ASSERT_TRUE(WriteAll(file, Pattern(3000)));
  EXPECT_TRUE(InternetCloseHandle(net_));
  net_ = kNoHandle;
  EXPECT_TRUE(ReadFileBytes(OnDisk("session.bin")) == Pattern(3000));
  for (Handle h : {a, b, file}) {
    SCOPED_TRACE(h);
    EXPECT_FALSE(InternetCloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EBADF));
  }
}

TEST_P(RealServer, WritesAllocateNothing) {
  Handle conn = Connect();
  ASSERT_NE(conn, kNoHandle);
  Handle file = FtpOpenFile(conn, "quiet.bin", TransferType::kBinary);
  ASSERT_NE(file, kNoHandle);
  const std::string chunk = Pattern(1000);
  std::uint32_t written = 0;
  long before = ovix::testing::Allocations();
  bool ok = true;
  for (int i = 0; i < 3000 && ok; ++i) ok = InternetWriteFile(file, chunk.data(), 1000, &written);
  long during = ovix::testing::Allocations() - before;
  ASSERT_TRUE(ok) << GetLastError();
  EXPECT_EQ(during, 0);
  EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError();
  EXPECT_EQ(fs::file_size(OnDisk("quiet.bin")), 3'000'000u);
  EXPECT_TRUE(InternetCloseHandle(conn));
}

TEST_P(RealServer, ReadsFileTimesToTheSecond) {
  WriteFile(OnDisk("clip.mp4"), "x", kMay2010NoonUnix + 7);
  Handle conn = Connect();
  ASSERT_NE(conn, kNoHandle);
  struct Row {
    const char* name;
    std::string path;
    std::uint32_t code;  // 0: the time is read
    std::uint64_t time;
  };
  const Row rows[] = {
      {"a file", "clip.mp4", 0, kMay2010Noon + 70'000'000},
      {"a missing file", "nothing.mp4", static_cast<std::uint32_t>(ENOENT), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FileTime t = FileTime::FromCount(1);
    bool ok = FtpGetFileTime(conn, row.path, &t);
    ASSERT_EQ(ok, row.code == 0) << GetLastError() << " " << LastResponse();
    if (ok) {
      EXPECT_EQ(t.Count(), row.time);
    } else {
      EXPECT_EQ(GetLastError(), row.code);
      EXPECT_EQ(t.Count(), 1u);
    }
  }
  EXPECT_TRUE(InternetCloseHandle(conn));
}

TEST_P(RealServer, AfterAnUploadTheSameConnectionReadsItsTimeOrDeletesIt) {
  Handle conn = Connect();
  ASSERT_NE(conn, kNoHandle);
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "deleted");
    std::string name = keep ? "kept.bin" : "dropped.bin";
    Handle file = FtpOpenFile(conn, name, TransferType::kBinary);
    ASSERT_NE(file, kNoHandle) << GetLastError();
    ASSERT_TRUE(WriteAll(file, Pattern(2500)));
    // Both need the connection, which the open file holds.
    FileTime t;
    EXPECT_FALSE(FtpGetFileTime(conn, name, &t));
    EXPECT_EQ(GetLastError(), kTransferInProgress);
    EXPECT_FALSE(FtpDeleteFile(conn, name));
    EXPECT_EQ(GetLastError(), kTransferInProgress);
    auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
    ASSERT_TRUE(InternetCloseHandle(file)) << GetLastError();
    if (keep) {
      ASSERT_TRUE(FtpGetFileTime(conn, name, &t)) << GetLastError() << " " << LastResponse();
      std::time_t on_disk = std::chrono::system_clock::to_time_t(
          std::chrono::file_clock::to_sys(fs::last_write_time(OnDisk(name))));
      // ftp-srv gives milliseconds as well.
      EXPECT_EQ(t.Count() / 10'000'000, static_cast<std::uint64_t>(on_disk) + 11'644'473'600ull);
      EXPECT_GE(on_disk, std::chrono::system_clock::to_time_t(before));
    } else {
      ASSERT_TRUE(FtpDeleteFile(conn, name)) << GetLastError() << " " << LastResponse();
      EXPECT_FALSE(fs::exists(OnDisk(name)));
      EXPECT_FALSE(FtpDeleteFile(conn, name));  // gone already
      EXPECT_EQ(GetLastError(), kExtendedError);
      EXPECT_EQ(LastResponse().substr(0, 3), "550");
    }
  }
  EXPECT_TRUE(fs::exists(OnDisk("kept.bin")));
  EXPECT_TRUE(InternetCloseHandle(conn));
}

INSTANTIATE_TEST_SUITE_P(Inet, RealServer,
                         ::testing::Values(Server::kPyFtpd, Server::kVsftpd, Server::kInetutils,
                                           Server::kFtpSrv),
                         ServerName);

// What each server's 550 proves, now that a reply that says "no such file"
// is taken at its word: a missing name is absent however it is asked (MLST,
// SIZE, or a LIST), a directory is not, nor a file in a directory the
// account may not enter, where the server can tell. pure-ftpd says "Can't
// check for file existence" to a missing name and that file alike, vsftpd
// and inetutils-ftpd answer its SIZE as a missing name's and list nothing
// of it: those three are left out of that row.
TEST(InetServers, AMissingNameIsAbsentAndAnUnreadableOneIsNot) {
  struct Peer {
    const char* name;
    std::string unavailable;
    std::function<std::shared_ptr<void>(FtpAccount*)> start;
    bool tells_unreadable;
  };
  auto starter = [](auto make) {
    return [make](FtpAccount* account) -> std::shared_ptr<void> {
      auto server = make();
      *account = server->account();
      return server;
    };
  };
  const Peer peers[] = {
      {"pyftpdlib", "", starter([] { return std::make_shared<PyFtpServer>(); }), true},
      {"proftpd", ovix::testing::ProFtpServer::Unavailable(),
       starter([] { return std::make_shared<ovix::testing::ProFtpServer>(); }), true},
      {"pure-ftpd", ovix::testing::PureFtpServer::Unavailable(),
       starter([] { return std::make_shared<ovix::testing::PureFtpServer>(); }), false},
      {"vsftpd", VsFtpServer::Unavailable(), starter([] { return std::make_shared<VsFtpServer>(); }),
       false},
      {"inetutils", InetutilsFtpServer::Unavailable(),
       starter([] { return std::make_shared<InetutilsFtpServer>(); }), false},
      {"ftp-srv", FtpSrvServer::Unavailable(), starter([] { return std::make_shared<FtpSrvServer>(); }),
       true},
      {"twisted", ovix::testing::TwistedFtpServer::Unavailable(),
       starter([] { return std::make_shared<ovix::testing::TwistedFtpServer>(); }), true},
  };
  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    if (!peer.unavailable.empty()) continue;
    FtpAccount account;
    std::shared_ptr<void> server = peer.start(&account);
    // Not empty: a LIST of an empty directory lists nothing.
    fs::create_directories(account.root / "box");
    std::ofstream(account.root / "box" / "inner.mp4") << "inside";
    fs::create_directories(account.root / "locked");
    std::ofstream(account.root / "locked" / "clip.mp4") << "taken";
    fs::permissions(account.root / "locked", fs::perms::none);
    Handle net = InternetOpen("ovixftp", ShortOptions(std::chrono::milliseconds(10'000)));
    Handle conn = InternetConnect(net, account.host, account.port, account.user, account.password);
    ASSERT_NE(conn, kNoHandle) << GetLastError() << " " << LastResponse();
    struct Row {
      const char* path;
      bool absent;
    };
    const Row rows[] = {{"missing.mp4", true}, {"no/such.mp4", true}, {"box", false},
                        {"locked/clip.mp4", false}};
    for (const Row& row : rows) {
      SCOPED_TRACE(row.path);
      if (!peer.tells_unreadable && std::string(row.path) == "locked/clip.mp4") continue;
      FindData d;
      Handle found = FtpFindFirstFile(conn, row.path, &d);
      if (found != kNoHandle) InternetCloseHandle(found);
      const bool absent = found == kNoHandle && GetLastError() == static_cast<std::uint32_t>(ENOENT);
      EXPECT_EQ(absent, row.absent) << GetLastError() << " " << LastResponse();
    }
    InternetCloseHandle(net);
    fs::permissions(account.root / "locked", fs::perms::owner_all);
  }
}

// pyftpdlib on ::1: the data connection goes by EPRT (RFC 2428).
TEST(InetIpv6, UploadsToARealServerByEprt) {
  PyFtpServer server(ovix::testing::PyFtpOptions{.ipv6 = true});
  const FtpAccount& a = server.account();
  Handle net = InternetOpen("ovixftp", ShortOptions(std::chrono::milliseconds(10'000)));
  Handle conn = InternetConnect(net, a.host, a.port, a.user, a.password);
  ASSERT_NE(conn, kNoHandle) << GetLastError();
  Handle file = FtpOpenFile(conn, "v6.bin", TransferType::kBinary);
  ASSERT_NE(file, kNoHandle) << GetLastError() << " " << LastResponse();
  ASSERT_TRUE(WriteAll(file, Pattern(2500)));
  EXPECT_TRUE(InternetCloseHandle(file)) << GetLastError();
  EXPECT_TRUE(ReadFileBytes(a.root / "v6.bin") == Pattern(2500));
  FindData d;
  Handle found = FtpFindFirstFile(conn, "v6.bin", &d);
  EXPECT_NE(found, kNoHandle);
  EXPECT_EQ(d.size, 2500u);
  EXPECT_TRUE(InternetCloseHandle(net));
}

}  // namespace
}  // namespace ovix::inet
