// The Upload click end to end against pyftpdlib on loopback: the outcome
// table, the progress and completion events, and the refusals that protect
// the host from faults.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_syscalls.h"
#include "tests/control/harness.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;

const std::u16string kNotConfigured = u"无法获取配置参数，不能进行上传。";

std::vector<std::u16string> V(std::initializer_list<const char16_t*> items) {
  return {items.begin(), items.end()};
}

// "无法进行上传文件(" + decimal code without leading zeros + ")".
bool IsTransferFailureStatus(const std::u16string& status) {
  return std::regex_match(Utf8(status), std::regex("无法进行上传文件\\((0|[1-9][0-9]*)\\)"));
}

// A completed upload: its event, the server's copy and the face afterwards.
void ExpectCompleted(Harness& h, const FtpAccount& account, const fs::path& local,
                     const std::string& remote, std::int16_t id) {
  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UploadSuccess"});
  const Received& e = h.recorder.events[0];
  const fs::path copy = account.root / remote;
  ASSERT_TRUE(fs::exists(copy)) << remote;
  const std::string bytes = ReadFileBytes(copy);
  EXPECT_EQ(bytes, ReadFileBytes(local));
  EXPECT_EQ(e.mediafile_id, id);
  EXPECT_EQ(e.file_name, CodePage::Utf8().FromAnsi(local.filename().string()));
  EXPECT_EQ(e.file_size, static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(e.crc, Md5Of(bytes));
  EXPECT_EQ(e.modify_time, UtcTimeOf(copy));
  EXPECT_EQ(e.duration, u"0");
  EXPECT_FALSE(e.ftp_held_then) << "the completion releases the connection before the event";
  EXPECT_FALSE(h.control.HoldsFtp());
  EXPECT_EQ(h.face.ProgressBar1().Value(), 100);
}

TEST(Upload, CompletesWithProgress) {
  PyFtpServer server;
  Harness h;
  h.Configure(server.account());
  h.control.SetMediafileId(1234);
  const fs::path local = h.MakeFile("clip.mp4", 2500);
  h.SetPath(local);
  h.ClickUpload();

  ExpectCompleted(h, server.account(), local, "clip.mp4", 1234);
  EXPECT_EQ(h.face.Label1().Captions(),
            V({u"", u"正在验证...", u"连接服务器...", u"进度：40%", u"进度：80%", u"clip.mp4 上传成功"}));
  // Progress texts wait for the next yield; the steps that block are repainted at once.
  EXPECT_EQ(h.face.Label1().Shown(), V({u"", u"正在验证...", u"连接服务器...", u"clip.mp4 上传成功"}));
  EXPECT_EQ(h.face.ProgressBar1().Values(), (std::vector<float>{0, 40, 80, 100}));
  // The event comes before the bar moves to 100.
  EXPECT_EQ(h.recorder.events[0].progress_then, 80);
  EXPECT_EQ(h.recorder.events[0].status_then, u"clip.mp4 上传成功");
  EXPECT_EQ(h.face.Loop().YieldCount(), 2u) << "one yield per full chunk";
}

TEST(Upload, RemoteDirectoryAndBareName) {
  struct Row {
    const char* name;
    std::string dir;         // the Para's directory field
    bool exists_before;      // made on the server's disk first
    std::string remote;      // where the copy lands
  };
  const Row rows[] = {
      {"blank directory", "   ", false, "clip.mp4"},
      {"directory made", "media", false, "media/clip.mp4"},
      {"nested, present", "media/sub", true, "media/sub/clip.mp4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PyFtpServer server;
    if (row.exists_before) fs::create_directories(server.account().root / row.dir);
    Harness h;
    h.Configure(server.account(), row.dir);
    const fs::path local = h.MakeFile("clip.mp4", 1200);
    h.SetPath(local);
    h.ClickUpload();
    // MediafileId never set: the event carries 0.
    ExpectCompleted(h, server.account(), local, row.remote, 0);
    EXPECT_EQ(h.Status(), u"clip.mp4 上传成功");
  }
}

TEST(Upload, NonAsciiNames) {
  PyFtpServer server;
  Harness h;
  h.Configure(server.account(), "媒体");
  const fs::path local = h.MakeFile("片段.mp4", 10);
  h.SetPath(local);
  h.ClickUpload();
  ExpectCompleted(h, server.account(), local, "媒体/片段.mp4", 0);
  EXPECT_EQ(h.Status(), u"片段.mp4 上传成功");
}

TEST(Upload, EmptyFileCompletesAtItsOneEvent) {
  PyFtpServer server;
  Harness h;
  h.Configure(server.account());
  h.control.SetMediafileId(-5);
  const fs::path local = h.MakeFile("empty.mp4", 0);
  h.SetPath(local);
  h.ClickUpload();
  ExpectCompleted(h, server.account(), local, "empty.mp4", -5);
  EXPECT_EQ(h.recorder.events[0].crc, u"D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(h.Status(), u"empty.mp4 上传成功");
}

TEST(Upload, ChunkMultipleEndsInItsLastFullChunk) {
  PyFtpServer server;
  Harness h;
  h.Configure(server.account());
  const fs::path local = h.MakeFile("clip.mp4", 3000);
  h.SetPath(local);
  h.ClickUpload();
  ExpectCompleted(h, server.account(), local, "clip.mp4", 0);
  EXPECT_EQ(h.face.ProgressBar1().Values(), (std::vector<float>{0, 33, 66, 100}));
}

// The rows of the outcome table that end before any transfer.
TEST(Upload, OutcomesBeforeTheTransfer) {
  enum class Setup { kNotConfigured, kBlankPath, kNoServer, kRemoteExists, kNoFolder, kExistsNoFolder };
  enum Order { kStatusThenEvent, kEventThenStatus, kEventOnly };
  struct Row {
    const char* name;
    Setup setup;
    std::u16string status;
    std::u16string error;
    Order order;
  };
  const Row rows[] = {
      {"not configured", Setup::kNotConfigured, kNotConfigured, kNotConfigured, kStatusThenEvent},
      {"blank path", Setup::kBlankPath, u"", u"请选择一个媒体文件", kEventOnly},
      {"first connect fails", Setup::kNoServer, u"无法连接媒体服务器",
       u"无法连接媒体服务器，不能进行上传。", kEventThenStatus},
      {"remote file exists", Setup::kRemoteExists, u"服务器上已经存在同名的文件",
       u"服务器上已经存在同名的文件", kStatusThenEvent},
      {"directory not made", Setup::kNoFolder, u"无法访问服务器上的文件夹",
       u"无法访问服务器上的文件夹", kEventThenStatus},
      // The existence test comes before the directory flag.
      {"directory refused, file there", Setup::kExistsNoFolder, u"服务器上已经存在同名的文件",
       u"服务器上已经存在同名的文件", kStatusThenEvent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without the right to make directories; without "e" a present
    // directory cannot be entered either.
    PyFtpOptions options;
    if (row.setup == Setup::kNoFolder) options.perm = "elradfwMT";
    if (row.setup == Setup::kExistsNoFolder) options.perm = "lradfwMT";
    PyFtpServer server(options);
    Harness h;
    h.face.ProgressBar1().SetValue(55);  // the click resets it
    std::string dir;
    if (row.setup == Setup::kNoFolder || row.setup == Setup::kExistsNoFolder) dir = "media";
    if (row.setup == Setup::kRemoteExists) {
      std::ofstream(server.account().root / "clip.mp4") << "old";
    }
    if (row.setup == Setup::kExistsNoFolder) {
      fs::create_directory(server.account().root / "media");
      std::ofstream(server.account().root / "media" / "clip.mp4") << "old";
    }
    if (row.setup == Setup::kNoServer) {
      h.ConfigureNoServer();
    } else if (row.setup != Setup::kNotConfigured) {
      h.Configure(server.account(), dir);
    }
    if (row.setup == Setup::kBlankPath) {
      h.face.Text1().SetText(u"   ");
    } else {
      h.SetPath(h.MakeFile("clip.mp4", 1500));
    }
    h.ClickUpload();

    EXPECT_EQ(h.Status(), row.status);
    EXPECT_TRUE(h.face.Label1().Painted());
    EXPECT_EQ(h.face.ProgressBar1().Value(), 0);
    ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"});
    EXPECT_EQ(h.recorder.events[0].msg, row.error);
    switch (row.order) {
      case kStatusThenEvent:
        EXPECT_EQ(h.recorder.events[0].status_then, row.status);
        break;
      case kEventThenStatus:
        EXPECT_NE(h.recorder.events[0].status_then, row.status);
        break;
      case kEventOnly:
        EXPECT_EQ(h.face.Label1().Captions(), V({u""}));
        break;
    }
    EXPECT_FALSE(h.control.HoldsFtp());
    EXPECT_EQ(h.face.Loop().YieldCount(), 0u);
    if (row.setup == Setup::kRemoteExists) {
      EXPECT_EQ(ReadFileBytes(server.account().root / "clip.mp4"), "old");
    }
  }
}

TEST(Upload, StoreRefusedReportsTheCode) {
  PyFtpOptions options;
  options.perm = "elr";  // no right to store
  PyFtpServer server(options);
  Harness h;
  h.Configure(server.account());
  h.SetPath(h.MakeFile("clip.mp4", 1500));
  h.ClickUpload();
  EXPECT_TRUE(IsTransferFailureStatus(h.Status())) << Utf8(h.Status());
  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"});
  EXPECT_EQ(h.recorder.events[0].msg, u"无法进行上传文件");
  EXPECT_EQ(h.recorder.events[0].status_then, h.Status()) << "status, then event";
  EXPECT_FALSE(h.control.HoldsFtp());
  EXPECT_FALSE(fs::exists(server.account().root / "clip.mp4"));
}

TEST(Upload, NotConfiguredTouchesNothing) {
  Harness h;
  h.face.Text1().SetText(u"/no/such/file.mp4");
  h.ClickUpload();
  EXPECT_EQ(h.face.Label1().Shown(), V({u"", kNotConfigured.c_str()}));
  ASSERT_EQ(h.recorder.events.size(), 1u);
  EXPECT_EQ(h.recorder.events[0].msg, kNotConfigured);
}

TEST(Upload, LocalFileProblemsBeforeAnyConnection) {
  struct Row {
    const char* name;
    std::u16string status;
  };
  const Row rows[] = {
      {"gone", u"指定文件不存在。"},
      {"a directory", u"无法读取指定文件。"},
      {"2^31 bytes", u"文件太大，不能上传。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    // Any connection would end with the connect failure instead.
    h.ConfigureNoServer();
    fs::path path = h.dir() / "clip.mp4";
    const std::string name = row.name;
    if (name == "a directory") fs::create_directory(path);
    if (name == "2^31 bytes") {
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);  // sparse: no disk used
      ::close(fd);
    }
    h.SetPath(path);
    h.ClickUpload();
    EXPECT_EQ(h.Status(), row.status);
    EXPECT_TRUE(h.face.Label1().Painted());
    ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"});
    EXPECT_EQ(h.recorder.events[0].msg, row.status);
    EXPECT_EQ(h.recorder.events[0].status_then, row.status);
    EXPECT_EQ(h.face.Label1().Captions(), V({u"", u"正在验证...", row.status.c_str()}));
    EXPECT_FALSE(h.control.HoldsFtp());
  }
}

TEST(Upload, FileShrinkingDuringTheTransferIsAFailure) {
  PyFtpServer server;
  Harness h;
  h.Configure(server.account());
  // Larger than the transfer's read-ahead, so that a later read meets the change.
  const fs::path local = h.MakeFile("clip.mp4", 200'000);
  h.SetPath(local);
  h.face.Loop().AtYield(1, [&] { fs::resize_file(local, 1500); });
  h.ClickUpload();
  // The code is the transfer's own, not one left over from the existence test.
  EXPECT_EQ(h.Status(), u"无法进行上传文件(" + Widen(std::to_string(inet::kLocalFileChanged)) + u")");
  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"});
  EXPECT_EQ(h.recorder.events[0].msg, u"无法进行上传文件");
  EXPECT_FALSE(h.control.HoldsFtp());
  EXPECT_FALSE(fs::exists(server.account().root / "clip.mp4")) << "no partial copy";
}

ssize_t FailingRead(int, void*, std::size_t) {
  errno = EIO;
  return -1;
}

TEST(Upload, LocalFileFailingDuringTheTransfer) {
  struct Row {
    const char* name;
    bool remove;
    std::u16string status;
  };
  const Row rows[] = {
      {"read error", false, u"无法读取指定文件。"},
      {"read error, file gone", true, u"指定文件不存在。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PyFtpServer server;
    Harness h;
    h.Configure(server.account());
    // Larger than the transfer's read-ahead, so that a later read fails.
    const fs::path local = h.MakeFile("clip.mp4", 200'000);
    h.SetPath(local);
    file_syscalls::ReadFn previous = nullptr;
    h.face.Loop().AtYield(2, [&] {
      if (row.remove) fs::remove(local);
      previous = file_syscalls::ReplaceRead(&FailingRead);
    });
    h.ClickUpload();
    if (previous != nullptr) file_syscalls::ReplaceRead(previous);
    EXPECT_EQ(h.Status(), row.status);
    ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"});
    EXPECT_EQ(h.recorder.events[0].msg, row.status);
    EXPECT_EQ(h.recorder.events[0].status_then, row.status);
    EXPECT_FALSE(h.control.HoldsFtp());
  }
}

TEST(Upload, UploadAndBrowseClicksDuringTheTransferAreRefused) {
  PyFtpServer server;
  Harness h;
  h.Configure(server.account());
  h.control.SetFilter(u"Media|*.mp4");
  const fs::path local = h.MakeFile("clip.mp4", 3500);
  const fs::path other = h.MakeFile("other.mp4", 10);
  h.SetPath(local);
  h.face.SelectFile().Choose(CodePage::Utf8().FromAnsi(other.string()));
  bool busy_inside = false;
  h.face.Loop().AtYield(2, [&] {
    busy_inside = h.control.Busy();
    // Shown as unavailable, so the clicks are not even handled.
    EXPECT_FALSE(h.face.Upload().Enabled());
    EXPECT_FALSE(h.face.Browse().Enabled());
    EXPECT_TRUE(h.face.Cancel().Enabled());
    EXPECT_FALSE(h.face.Upload().Click());
    EXPECT_FALSE(h.face.Browse().Click());
  });
  h.ClickUpload();
  EXPECT_TRUE(busy_inside);
  EXPECT_FALSE(h.control.Busy());
  EXPECT_TRUE(h.face.Upload().Enabled());
  EXPECT_TRUE(h.face.Browse().Enabled());
  EXPECT_EQ(h.face.SelectFile().ShowCount(), 0u);
  EXPECT_EQ(h.face.Text1().Text(), CodePage::Utf8().FromAnsi(local.string()));
  ExpectCompleted(h, server.account(), local, "clip.mp4", 0);
  EXPECT_FALSE(fs::exists(server.account().root / "other.mp4"));
}

TEST(Upload, ButtonsReturnToWhatTheHostLastSet) {
  struct Row {
    const char* name;
    bool browse_before, upload_before;  // set by the host before the click
    std::optional<bool> browse_during;  // set by the host inside a yield
    bool browse_after, upload_after;
  };
  const Row rows[] = {
      {"both enabled", true, true, std::nullopt, true, true},
      {"browse disabled by the host stays so", false, true, std::nullopt, false, true},
      {"a choice made during the transfer applies after it", true, true, false, false, true},
      {"enabled during the transfer", false, true, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PyFtpServer server;
    Harness h;
    h.Configure(server.account());
    h.SetPath(h.MakeFile("clip.mp4", 3500));
    h.control.SetComdBrowseEnabled(row.browse_before);
    h.control.SetComdUploadEnabled(row.upload_before);
    h.face.Loop().AtYield(1, [&] {
      if (row.browse_during) h.control.SetComdBrowseEnabled(*row.browse_during);
      EXPECT_FALSE(h.face.Browse().Enabled()) << "still busy";
    });
    h.ClickUpload();
    EXPECT_EQ(h.Kinds(), std::vector<std::string>{"UploadSuccess"});
    EXPECT_EQ(h.face.Browse().Enabled(), row.browse_after);
    EXPECT_EQ(h.face.Upload().Enabled(), row.upload_after);
  }
}

TEST(Upload, TwoUploadsInARowOnOneControl) {
  PyFtpServer server;
  Harness h;
  h.Configure(server.account());
  h.SetPath(h.MakeFile("a.mp4", 1100));
  h.ClickUpload();
  h.SetPath(h.MakeFile("b.mp4", 900));
  h.ClickUpload();
  ASSERT_EQ(h.Kinds(), (std::vector<std::string>{"UploadSuccess", "UploadSuccess"}));
  EXPECT_EQ(h.recorder.events[1].file_name, u"b.mp4");
  EXPECT_EQ(ReadFileBytes(server.account().root / "b.mp4"), ReadFileBytes(h.dir() / "b.mp4"));
  EXPECT_EQ(h.Status(), u"b.mp4 上传成功");
}

// vsftpd lists with LIST only, so the existence test and the remote time
// take the other road through the transport.
TEST(UploadVsftpd, CompletesAndRefusesASecondCopy) {
  OVIX_SKIP_WITHOUT_VSFTPD();
  VsFtpServer server;
  Harness h;
  h.Configure(server.account(), "media");
  h.control.SetMediafileId(42);
  const fs::path local = h.MakeFile("clip.mp4", 2100);
  h.SetPath(local);
  h.ClickUpload();
  ExpectCompleted(h, server.account(), local, "media/clip.mp4", 42);

  h.ClickUpload();
  ASSERT_EQ(h.Kinds(), (std::vector<std::string>{"UploadSuccess", "UCError"}));
  EXPECT_EQ(h.recorder.events[1].msg, u"服务器上已经存在同名的文件");
}

// A line break in a local file name must not become a second FTP command.
TEST(Upload, LineBreakInTheFileNameSendsNoCommand) {
  PyFtpServer server;
  std::ofstream(server.account().root / "victim.mp4") << "keep";
  Harness h;
  h.Configure(server.account());
  h.SetPath(h.MakeFile("a\r\nDELE victim.mp4\r\nb.mp4", 1500));
  h.ClickUpload();
  EXPECT_TRUE(IsTransferFailureStatus(h.Status())) << Utf8(h.Status());
  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"});
  EXPECT_EQ(ReadFileBytes(server.account().root / "victim.mp4"), "keep");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(server.account().root)) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace ovix::testing
