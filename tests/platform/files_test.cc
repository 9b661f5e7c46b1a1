#include "platform/files.h"

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/error.h"
#include "tests/fixtures/thrown_error.h"
#include "platform/file_syscalls.h"
#include "tests/fixtures/child_process.h"

namespace ovix {
namespace {

using testing::ErrorNumberOf;

namespace fs = std::filesystem;

// Paths reach the file system in the process code page, fixed at its first
// use; UTF-8 lets the tables hold Chinese names.
const bool kUtf8Locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

std::u16string U16(const fs::path& p) { return FromUtf8(p.string()); }

void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}


class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kUtf8Locale);
    ASSERT_TRUE(CodePage::System().IsUtf8());
    WriteFile(root() / "movie.mp4", "12345");
    WriteFile(root() / "empty.mp4", "");
    WriteFile(root() / ".hidden", "x");
    WriteFile(root() / "视频.mp4", "abc");
    WriteFile(root() / "a?", "decoy");
    fs::create_directory(root() / "dir");
    fs::create_directory(root() / ".config");
    WriteFile(root() / ".config" / "inside.mp4", "x");
    fs::create_symlink(root() / "movie.mp4", root() / "link.mp4");
    fs::create_symlink(root() / "dir", root() / "dirlink");
    fs::create_symlink(root() / "gone", root() / "dangling.mp4");
    fs::create_symlink(root() / "loop", root() / "loop");
    ASSERT_EQ(mkfifo((root() / "pipe").c_str(), 0600), 0);
  }

  const fs::path& root() const { return dir_.path(); }
  std::u16string At(const char* name) const { return U16(root() / name); }

  testing::TempDir dir_{"ovix-files"};
};

TEST(BareNameTest, TakesTheTextAfterTheLastSlash) {
  struct Case {
    const char* name;
    std::u16string path;
    std::u16string bare;
  };
  const Case cases[] = {
      {"absolute", u"/home/u/movie.mp4", u"movie.mp4"},
      {"relative", u"videos/a.b.mp4", u"a.b.mp4"},
      {"no directory", u"movie.mp4", u"movie.mp4"},
      {"chinese", u"/媒体/视频.mp4", u"视频.mp4"},
      {"trailing slash", u"/home/u/", u""},
      {"root", u"/", u""},
      {"empty", u"", u""},
      // On Linux a backslash is an ordinary character of a name.
      {"backslash", u"C:\\media\\a.mp4", u"C:\\media\\a.mp4"},
      {"double slash", u"a//b", u"b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BareName(c.path), c.bare);
  }
}

TEST_F(FilesTest, ExistenceAndVisibility) {
  struct Case {
    const char* name;
    std::u16string path;
    bool exists;
    bool visible;
  };
  const std::u16string lone_surrogate = At("a") + char16_t(0xD800);
  const Case cases[] = {
      {"regular file", At("movie.mp4"), true, true},
      {"empty file", At("empty.mp4"), true, true},
      {"chinese name", At("视频.mp4"), true, true},
      {"directory", At("dir"), true, false},
      {"directory with trailing slash", At("dir") + u"/", true, false},
      {"hidden file", At(".hidden"), true, false},
      {"hidden directory", At(".config"), true, false},
      // Only the last name counts; a hidden folder on the way does not.
      {"file inside a hidden directory", U16(root() / ".config" / "inside.mp4"), true, true},
      {"missing", At("nothing.mp4"), false, false},
      {"below a file", U16(root() / "movie.mp4" / "x"), false, false},
      {"link to a file", At("link.mp4"), true, true},
      {"link to a directory", At("dirlink"), true, false},
      {"dangling link", At("dangling.mp4"), false, false},
      {"link loop", At("loop"), false, false},
      // Not a regular file: opening or reading it could block.
      {"fifo", At("pipe"), true, false},
      // The code page cannot carry the text unchanged; it must not fall back
      // on the file "a?" that the lossy form names.
      {"unconvertible character", lone_surrogate, false, false},
      {"embedded nul", At("movie.mp4") + std::u16string(1, u'\0') + u"x", false, false},
      {"empty path", u"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PathExists(c.path), c.exists);
    EXPECT_EQ(IsVisibleFile(c.path), c.visible);
  }
}

TEST_F(FilesTest, FileLengthAndItsErrors) {
  EXPECT_EQ(FileLength(At("movie.mp4")), 5);
  EXPECT_EQ(FileLength(At("empty.mp4")), 0);
  EXPECT_EQ(FileLength(At("视频.mp4")), 3);
  EXPECT_EQ(FileLength(At("link.mp4")), 5);

  struct Case {
    const char* name;
    std::u16string path;
    int number;
  };
  const Case cases[] = {
      {"missing", At("nothing.mp4"), kFileNotFound},
      {"below a file", U16(root() / "movie.mp4" / "x"), kFileNotFound},
      {"dangling link", At("dangling.mp4"), kFileNotFound},
      {"unconvertible character", At("a") + char16_t(0xD800), kFileNotFound},
      {"link loop", At("loop"), ELOOP},
      {"name too long", U16(root() / std::string(300, 'n')), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorNumberOf([&] { (void)FileLength(c.path); }), c.number);
    // 53 is the control's own number; any other is the system's errno.
    EXPECT_EQ(testing::ErrorKindOf([&] { (void)FileLength(c.path); }),
              c.number == kFileNotFound ? ErrorKind::kControl : ErrorKind::kSystem);
  }
}

TEST_F(FilesTest, OpenErrors) {
  struct Case {
    const char* name;
    std::u16string path;
    int number;
  };
  const Case cases[] = {
      {"missing", At("nothing.mp4"), kFileNotFound},
      {"below a file", U16(root() / "movie.mp4" / "x"), kFileNotFound},
      {"unconvertible character", At("a") + char16_t(0xD800), kFileNotFound},
      {"link loop", At("loop"), ELOOP},
      {"name too long", U16(root() / std::string(300, 'n')), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorNumberOf([&] { (void)BinaryFile::Open(c.path); }), c.number);
    // 53 is the control's own number; any other is the system's errno.
    EXPECT_EQ(testing::ErrorKindOf([&] { (void)BinaryFile::Open(c.path); }),
              c.number == kFileNotFound ? ErrorKind::kControl : ErrorKind::kSystem);
  }
}

TEST_F(FilesTest, ReadFillsTheBufferUntilTheEnd) {
  WriteFile(root() / "ten", "0123456789");
  auto file = BinaryFile::Open(At("ten"));
  EXPECT_EQ(file.Length(), 10);
  std::vector<std::byte> buffer(4);
  std::string seen;
  std::vector<std::size_t> sizes;
  for (;;) {
    std::size_t n = file.Read(buffer);
    sizes.push_back(n);
    seen.append(reinterpret_cast<const char*>(buffer.data()), n);
    if (n == 0) break;
  }
  EXPECT_EQ(seen, "0123456789");
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2, 0}));
}

// The path may have been swapped after IsVisibleFile said yes: Open checks
// the descriptor itself. A FIFO without a writer used to block open(2) for
// good, so the call runs on a thread with a deadline, and a writer is opened
// to free it if it hangs.
TEST_F(FilesTest, OpenRefusesWhatIsNotARegularFile) {
  fs::create_symlink(root() / "pipe", root() / "pipelink");
  struct Case {
    const char* name;
    std::u16string path;
  };
  const Case cases[] = {
      {"fifo without a writer", At("pipe")},
      {"link to a fifo", At("pipelink")},
      {"directory", At("dir")},
      {"link to a directory", At("dirlink")},
      {"character device", u"/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = std::async(std::launch::async, [&] {
      return ErrorNumberOf([&] { (void)BinaryFile::Open(c.path); });
    });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "open blocked";
      int writer = ::open((root() / "pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(opened.get(), kFileNotFound);
  }
}

TEST_F(FilesTest, IdentityTellsAnotherFileOrChangedContents) {
  WriteFile(root() / "a.mp4", "same");
  WriteFile(root() / "b.mp4", "same");
  const FileIdentity a = BinaryFile::Open(At("a.mp4")).Identity();
  struct stat st {};
  ASSERT_EQ(::stat((root() / "a.mp4").c_str(), &st), 0);
  EXPECT_EQ(a.device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(a.inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(a.size, 4);
  EXPECT_EQ(a.mtime_ns, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);

  EXPECT_EQ(BinaryFile::Open(At("a.mp4")).Identity(), a) << "the same file, opened again";
  EXPECT_NE(BinaryFile::Open(At("b.mp4")).Identity(), a) << "same bytes, another file";
  EXPECT_EQ(BinaryFile::Open(At("link.mp4")).Identity(),
            BinaryFile::Open(At("movie.mp4")).Identity())
      << "a link is what it points to";

  // An open file follows its own inode: the identity now, not at the open.
  auto file = BinaryFile::Open(At("a.mp4"));
  WriteFile(root() / "a.mp4", "rewritten");
  FileIdentity now = file.Identity();
  EXPECT_EQ(now.inode, a.inode);
  EXPECT_EQ(now.size, 9);

  // The same size, another modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "a.mp4").c_str(), times, 0), 0);
  FileIdentity touched = file.Identity();
  EXPECT_EQ(touched.size, now.size);
  EXPECT_EQ(touched.mtime_ns, 12345'000'000'678LL);

  // Replaced by rename: the path names another inode.
  WriteFile(root() / "new", "rewritten");
  fs::rename(root() / "new", root() / "a.mp4");
  EXPECT_NE(BinaryFile::Open(At("a.mp4")).Identity().inode, a.inode);

  file.Close();
  EXPECT_EQ(ErrorNumberOf([&] { (void)file.Identity(); }), EBADF);
}

// Rewritten in place, the same size, and its modification time put back
// to the nanosecond: the change time still tells.
TEST_F(FilesTest, IdentityTellsARewriteWhoseTimeWasPutBack) {
  WriteFile(root() / "a.mp4", "first");
  auto file = BinaryFile::Open(At("a.mp4"));
  const FileIdentity before = file.Identity();
  struct stat st {};
  ASSERT_EQ(::stat((root() / "a.mp4").c_str(), &st), 0);
  EXPECT_EQ(before.ctime_ns, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);

  // Kernels before multigrain timestamps stamp a change from a clock that
  // moves once a tick: a rewrite within the same tick would keep the time.
  for (struct timespec now {};;) {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec * 1'000'000'000LL + now.tv_nsec > before.ctime_ns) break;
  }
  WriteFile(root() / "a.mp4", "other");
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "a.mp4").c_str(), times, 0), 0);
  const FileIdentity after = file.Identity();
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.mtime_ns, before.mtime_ns);
  EXPECT_NE(after, before);
}

TEST_F(FilesTest, MovedFileKeepsTheDescriptor) {
  auto first = BinaryFile::Open(At("movie.mp4"));
  BinaryFile second = std::move(first);
  std::vector<std::byte> buffer(5);
  EXPECT_EQ(second.Read(buffer), 5u);
  EXPECT_EQ(ErrorNumberOf([&] { (void)first.Read(buffer); }), EBADF);

  auto third = BinaryFile::Open(At("empty.mp4"));
  third = std::move(second);
  EXPECT_EQ(third.Read(buffer), 0u);  // second's position: already at the end
  third.Close();
  third.Close();  // a second close does nothing
  EXPECT_EQ(ErrorNumberOf([&] { (void)third.Read(buffer); }), EBADF);
}

TEST_F(FilesTest, DestructorClosesTheDescriptor) {
  int fd = -1;
  {
    auto file = BinaryFile::Open(At("movie.mp4"));
    // The next free descriptor is one above the file's.
    fd = ::dup(0);
    ::close(fd);
  }
  int again = ::open((root() / "movie.mp4").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_LT(again, fd);  // the file's own descriptor was free again
  ::close(again);
}

// A scripted read(2): each call takes the next step; past the script, the
// real call.
struct ReadStep {
  ssize_t max_bytes;  // < 0: fail with error
  int error;
};
std::vector<ReadStep> g_steps;
std::size_t g_step = 0;
std::size_t g_calls = 0;

ssize_t ScriptedRead(int fd, void* buffer, std::size_t count) {
  ++g_calls;
  if (g_step < g_steps.size()) {
    ReadStep step = g_steps[g_step++];
    if (step.max_bytes < 0) {
      errno = step.error;
      return -1;
    }
    count = std::min(count, static_cast<std::size_t>(step.max_bytes));
  }
  return ::read(fd, buffer, count);
}

int g_close_calls = 0;
int InterruptedClose(int fd) {
  ++g_close_calls;
  ::close(fd);  // Linux frees the descriptor even when it reports EINTR
  errno = EINTR;
  return -1;
}

class FileSyscallsTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    g_steps.clear();
    g_step = g_calls = 0;
    g_close_calls = 0;
    previous_read_ = file_syscalls::ReplaceRead(&ScriptedRead);
    previous_close_ = file_syscalls::ReplaceClose(nullptr);
    WriteFile(root() / "ten", "0123456789");
  }
  void TearDown() override {
    file_syscalls::ReplaceRead(previous_read_);
    file_syscalls::ReplaceClose(previous_close_);
  }
  file_syscalls::ReadFn previous_read_{};
  file_syscalls::CloseFn previous_close_{};
};

TEST_F(FileSyscallsTest, ReadRetriesInterruptedAndShortReads) {
  struct Case {
    const char* name;
    std::vector<ReadStep> steps;
    std::size_t calls;  // including the one that meets the end of the file
  };
  const Case cases[] = {
      {"interrupted once", {{-1, EINTR}}, 3},
      {"interrupted twice", {{-1, EINTR}, {-1, EINTR}}, 4},
      {"short reads", {{3, 0}, {1, 0}, {2, 0}}, 5},
      {"interrupted between short reads", {{3, 0}, {-1, EINTR}, {4, 0}}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_steps = c.steps;
    g_step = g_calls = 0;
    auto file = BinaryFile::Open(At("ten"));
    std::vector<std::byte> buffer(16);
    ASSERT_EQ(file.Read(buffer), 10u);
    EXPECT_EQ(std::memcmp(buffer.data(), "0123456789", 10), 0);
    EXPECT_EQ(g_calls, c.calls);
  }
}

TEST_F(FileSyscallsTest, ReadAheadServesSmallReadsFromOneSystemCall) {
  struct Case {
    const char* name;
    std::size_t read_ahead;
    std::size_t chunk;
    std::size_t calls;  // read(2) calls, those that meet the end included
  };
  const Case cases[] = {
      {"no read-ahead: one call a chunk", 0, 3, 6},
      {"read-ahead holds the file", 64, 3, 3},
      {"read-ahead smaller than the file", 4, 3, 5},
      {"chunks larger than the read-ahead go straight to the file", 2, 6, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_steps.clear();
    g_step = g_calls = 0;
    auto file = BinaryFile::Open(At("ten"), c.read_ahead);
    std::vector<std::byte> buffer(c.chunk);
    std::string seen;
    while (std::size_t n = file.Read(buffer)) {
      seen.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    EXPECT_EQ(seen, "0123456789");
    EXPECT_EQ(g_calls, c.calls);
  }
}

TEST_F(FileSyscallsTest, ReadPassesOtherErrorsOn) {
  struct Case {
    const char* name;
    std::vector<ReadStep> steps;
    int number;
  };
  const Case cases[] = {
      {"i/o error at once", {{-1, EIO}}, EIO},
      {"i/o error after a short read", {{4, 0}, {-1, EIO}}, EIO},
      {"interrupted, then would block", {{-1, EINTR}, {-1, EAGAIN}}, EAGAIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_steps = c.steps;
    g_step = 0;
    auto file = BinaryFile::Open(At("ten"));
    std::vector<std::byte> buffer(16);
    EXPECT_EQ(ErrorNumberOf([&] { (void)file.Read(buffer); }), c.number);
  }
}

TEST_F(FileSyscallsTest, CloseIsNotRetriedAfterEintr) {
  file_syscalls::ReplaceClose(&InterruptedClose);
  {
    auto file = BinaryFile::Open(At("ten"));
    file.Close();
    EXPECT_EQ(g_close_calls, 1);
  }
  EXPECT_EQ(g_close_calls, 1);  // the destructor does not try again
}

}  // namespace
}  // namespace ovix
