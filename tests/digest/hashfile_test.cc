#include "digest/mhashfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "digest/hash_blocks.h"
#include "platform/codepage.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "tests/fixtures/thrown_error.h"
#include "platform/file_syscalls.h"
#include "tests/fixtures/child_process.h"

namespace ovix {
namespace {

using testing::ErrorNumberOf;

namespace fs = std::filesystem;

const bool kUtf8Locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

std::u16string U16(const fs::path& p) { return FromUtf8(p.string()); }

std::string RandomBytes(std::size_t size, unsigned salt) {
  std::mt19937 gen(salt);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// The digest from coreutils, a tool that shares no code with ours.
std::u16string Md5sum(const fs::path& p) {
  std::string command = "md5sum < '" + p.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return u"popen failed";
  char line[128] = {};
  std::string hex = std::fgets(line, sizeof line, pipe) ? std::string(line, 32) : "";
  ::pclose(pipe);
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return FromUtf8(hex);
}


std::vector<std::byte> Bytes(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// A real MD5 hasher that records the length of each data call and can run an
// action before a chosen call.
struct Recorder {
  std::vector<std::size_t> sizes;
  int creations = 0;
  int finals = 0;
  std::size_t act_before_call = SIZE_MAX;
  std::function<void()> action;
};

class RecordingHasher {
 public:
  explicit RecordingHasher(Recorder& r) : r_(&r), real_(Hasher::Create(kCalgMd5)) {
    ++r.creations;
  }
  void Update(std::span<const std::byte> data) {
    if (r_->sizes.size() == r_->act_before_call && r_->action) r_->action();
    r_->sizes.push_back(data.size());
    real_.Update(data);
  }
  std::vector<std::byte> Final() {
    ++r_->finals;
    return real_.Final();
  }

 private:
  Recorder* r_;
  Hasher real_;
};

class HashFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kUtf8Locale);
    ASSERT_TRUE(CodePage::System().IsUtf8());
  }
  fs::path Make(const std::string& name, const std::string& content) const {
    fs::path p = dir_.path() / name;
    WriteFile(p, content);
    return p;
  }
  std::u16string Recorded(const fs::path& p, Recorder& r) const {
    return HashFileWith(U16(p), [&r] { return RecordingHasher(r); });
  }

  testing::TempDir dir_{"ovix-digest"};
};

TEST_F(HashFileTest, AgreesWithMd5sumAcrossBlockBoundaries) {
  const std::size_t sizes[] = {0,     1,     100,   32767,          32768,
                               32769, 65535, 65536, 65537,          3 * 1024 * 1024,
                               3 * 1024 * 1024 + 12345};
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    fs::path p = Make("f" + std::to_string(size), RandomBytes(size, static_cast<unsigned>(size)));
    std::u16string ours = HashFile(U16(p), kCalgMd5);
    EXPECT_EQ(ours.size(), 32u);
    EXPECT_EQ(ours, Md5sum(p));
  }
}

TEST_F(HashFileTest, KnownDigests) {
  struct Case {
    const char* name;
    std::string content;
    std::uint32_t algorithm;
    std::u16string hex;
  };
  std::string digits80;
  for (int i = 0; i < 8; ++i) digits80 += "1234567890";
  const Case cases[] = {
      {"md5 empty", "", kCalgMd5, u"D41D8CD98F00B204E9800998ECF8427E"},
      {"md5 a", "a", kCalgMd5, u"0CC175B9C0F1B6A831C399E269772661"},
      {"md5 abc", "abc", kCalgMd5, u"900150983CD24FB0D6963F7D28E17F72"},
      {"md5 message digest", "message digest", kCalgMd5, u"F96B697D7CB7938D525A2F31AAF161D0"},
      {"md5 80 digits", digits80, kCalgMd5, u"57EDF4A22BE3C955AC49DA2E2107B67A"},
      // The text follows the digest's length.
      {"sha1 abc", "abc", kCalgSha1, u"A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"sha256 abc", "abc", kCalgSha256,
       u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HashFile(U16(Make("known", c.content)), c.algorithm), c.hex);
  }
}

TEST_F(HashFileTest, ChineseFileName) {
  fs::path p = Make("视频 1.mp4", "abc");
  EXPECT_EQ(HashFile(U16(p), kCalgMd5), u"900150983CD24FB0D6963F7D28E17F72");
}

TEST_F(HashFileTest, BlocksGivenToTheHasher) {
  constexpr std::size_t K = kHashBlockSize;
  struct Case {
    std::size_t length;
    std::vector<std::size_t> calls;
  };
  const Case cases[] = {
      {0, {}},  // no data call at all
      {1, {1}},
      {100, {100}},
      {K - 1, {K - 1}},
      {K, {K}},  // no tail call
      {K + 1, {K, 1}},
      {2 * K, {K, K}},
      {3 * K + 7, {K, K, K, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    fs::path p = Make("blocks", RandomBytes(c.length, 7));
    Recorder r;
    std::u16string hex = Recorded(p, r);
    EXPECT_EQ(r.sizes, c.calls);
    EXPECT_EQ(r.finals, 1);
    EXPECT_EQ(hex, Md5sum(p));
  }
}

TEST_F(HashFileTest, NoVisibleFileFailsBeforeTheHasherIsMade) {
  fs::create_directory(dir_.path() / "dir");
  Make(".x", "hidden");
  struct Case {
    const char* name;
    fs::path path;
  };
  const Case cases[] = {
      {"missing", dir_.path() / "nothing.mp4"},
      {"directory", dir_.path() / "dir"},
      {"hidden file", dir_.path() / ".x"},
      {"below a missing directory", dir_.path() / "no" / "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    EXPECT_EQ(ErrorNumberOf([&] { (void)Recorded(c.path, r); }), kFileNotFound);
    EXPECT_EQ(r.creations, 0);
    // The real service, too: 53 wins over an algorithm it does not know.
    EXPECT_EQ(ErrorNumberOf([&] { (void)HashFile(U16(c.path), 1); }), kFileNotFound);
  }
}

TEST_F(HashFileTest, UnknownAlgorithmFails) {
  fs::path p = Make("movie.mp4", "abc");
  for (std::uint32_t algorithm : {0u, 1u, 0x8001u, 0x8002u, 0x800Eu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(algorithm);
    EXPECT_EQ(ErrorNumberOf([&] { (void)HashFile(U16(p), algorithm); }), kNteBadAlgid);
  }
}

// The file's length when it was opened decides how much is read.
TEST_F(HashFileTest, FileThatShrinksWhileReadFails) {
  const std::string content = RandomBytes(3 * kHashBlockSize + 10, 3);
  fs::path p = Make("shrinks", content);
  Recorder r;
  r.act_before_call = 0;  // the first block has been read; the second will be short
  r.action = [&] { fs::resize_file(p, kHashBlockSize + 100); };
  EXPECT_EQ(ErrorNumberOf([&] { (void)Recorded(p, r); }), kInputPastEndOfFile);
  EXPECT_EQ(r.sizes, (std::vector<std::size_t>{kHashBlockSize}));  // the short block is not hashed
  EXPECT_EQ(r.finals, 0);
}

TEST_F(HashFileTest, FileThatGrowsWhileReadGivesTheDigestOfItsFirstLength) {
  const std::string content = RandomBytes(kHashBlockSize + 10, 4);
  fs::path p = Make("grows", content);
  fs::path original = Make("original", content);
  Recorder r;
  r.act_before_call = 0;
  r.action = [&] {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << "appended while hashing";
  };
  EXPECT_EQ(Recorded(p, r), Md5sum(original));
  EXPECT_EQ(r.sizes, (std::vector<std::size_t>{kHashBlockSize, 10}));
}

// The identity form gives the file it read, and fails when the file changed
// during the reading instead of giving a digest of no state of the file.
TEST_F(HashFileTest, IdentityIsThatOfTheHashedFile) {
  fs::path p = Make("movie.mp4", RandomBytes(2 * kHashBlockSize + 5, 8));
  FileIdentity id;
  EXPECT_EQ(HashFile(U16(p), kCalgMd5, &id), Md5sum(p));
  EXPECT_EQ(id, BinaryFile::Open(U16(p)).Identity());
  EXPECT_EQ(id.size, static_cast<std::int64_t>(2 * kHashBlockSize + 5));
  EXPECT_EQ(HashFile(U16(p), kCalgMd5, nullptr), Md5sum(p));
}

TEST_F(HashFileTest, IdentityFormFailsWhenTheFileChangesWhileRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"grows", [](const fs::path& p) {
         std::ofstream out(p, std::ios::binary | std::ios::app);
         out << "appended while hashing";
       }},
      {"rewritten in place, same size", [](const fs::path& p) {
         std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
         out.seekp(kHashBlockSize + 2);
         out << "xyz";
         out.close();
         // The clock may not have moved since the file was made.
         struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = Make("changes", RandomBytes(kHashBlockSize + 10, 4));
    Recorder r;
    r.act_before_call = 1;  // between the two blocks
    r.action = [&] { c.change(p); };
    FileIdentity id;
    id.size = -1;
    EXPECT_EQ(ErrorNumberOf([&] {
                (void)HashFileWith(U16(p), [&r] { return RecordingHasher(r); }, &id);
              }),
              kInputPastEndOfFile);
    EXPECT_EQ(id.size, -1) << "left alone on failure";
    EXPECT_EQ(r.finals, 0);
  }
}

// make() runs after the existence test and before the open: the moment to
// put a FIFO where the file was. Open must refuse it, not wait for a writer.
TEST_F(HashFileTest, PathSwappedForAFifoAfterTheExistenceTestIsRefused) {
  fs::path p = Make("movie.mp4", "abc");
  auto swap = [&] {
    fs::remove(p);
    ::mkfifo(p.c_str(), 0600);
    return Hasher::Create(kCalgMd5);
  };
  auto hashed = std::async(std::launch::async, [&] {
    return ErrorNumberOf([&] { (void)HashFileWith(U16(p), swap); });
  });
  if (hashed.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "open blocked on the fifo";
    int writer = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_EQ(hashed.get(), kFileNotFound);
}

// Every entry point of the file services, and HashFile on top of them,
// counts a path that the code page cannot carry unchanged as nothing there,
// though the "?" form that a lossy conversion gives names a real file.
TEST_F(HashFileTest, PathsTheCodePageCannotCarryNameNothing) {
  Make("a?", "decoy");
  Make("a??", "decoy");
  const std::u16string dir = U16(dir_.path()) + u"/";
  struct Case {
    const char* name;
    std::u16string path;
  };
  const Case cases[] = {
      {"lone high surrogate", dir + u"a" + char16_t(0xD800)},
      {"lone low surrogate", dir + u"a" + char16_t(0xDC00)},
      {"reversed pair", dir + u"a" + char16_t(0xDE00) + char16_t(0xD83D)},
      {"embedded nul", dir + std::u16string(u"a?\0", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PathExists(c.path));
    EXPECT_FALSE(IsVisibleFile(c.path));
    EXPECT_EQ(ErrorNumberOf([&] { (void)FileLength(c.path); }), kFileNotFound);
    EXPECT_EQ(ErrorNumberOf([&] { (void)BinaryFile::Open(c.path); }), kFileNotFound);
    EXPECT_EQ(ErrorNumberOf([&] { (void)HashFile(c.path, kCalgMd5); }), kFileNotFound);
    FileIdentity id;
    EXPECT_EQ(ErrorNumberOf([&] { (void)HashFile(c.path, kCalgMd5, &id); }), kFileNotFound);
  }
}

// A hasher whose second data call fails, as the service might.
class FailingHasher {
 public:
  explicit FailingHasher(int& calls) : calls_(&calls) {}
  void Update(std::span<const std::byte>) {
    if (++*calls_ == 2) throw Error(kNteFail, "refused");
  }
  std::vector<std::byte> Final() { return {}; }

 private:
  int* calls_;
};

ssize_t g_reads = 0;
int g_fail_read_at = -1;
ssize_t CountingRead(int fd, void* buffer, std::size_t count) {
  if (g_reads++ == g_fail_read_at) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, buffer, count);
}

class HashFileSyscallsTest : public HashFileTest {
 protected:
  void SetUp() override {
    HashFileTest::SetUp();
    g_reads = 0;
    g_fail_read_at = -1;
    previous_ = file_syscalls::ReplaceRead(&CountingRead);
  }
  void TearDown() override { file_syscalls::ReplaceRead(previous_); }
  file_syscalls::ReadFn previous_{};
};

TEST_F(HashFileSyscallsTest, FailedDataCallStopsTheReading) {
  fs::path p = Make("big", RandomBytes(5 * kHashBlockSize, 5));
  int calls = 0;
  EXPECT_EQ(ErrorNumberOf([&] { (void)HashFileWith(U16(p), [&] { return FailingHasher(calls); }); }),
            kNteFail);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(g_reads, 2);  // the remaining blocks are not read
}

TEST_F(HashFileSyscallsTest, FailedReadPassesItsErrnoOn) {
  fs::path p = Make("big", RandomBytes(5 * kHashBlockSize, 5));
  g_fail_read_at = 2;
  Recorder r;
  EXPECT_EQ(ErrorNumberOf([&] { (void)Recorded(p, r); }), EIO);
  EXPECT_EQ(r.sizes.size(), 2u);
  EXPECT_EQ(r.finals, 0);
}

TEST(HexTextTest, TwoUpperCaseDigitsPerByte) {
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    std::u16string hex;
  };
  const Case cases[] = {
      {"empty", {}, u""},
      {"below 16 gets a leading zero", Bytes({0x0A}), u"0A"},
      {"zero", Bytes({0x00}), u"00"},
      {"high nibble", Bytes({0xF0}), u"F0"},
      {"first byte first", Bytes({0x01, 0x23, 0xAB, 0xFF}), u"0123ABFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToHexText(c.bytes), c.hex);
  }
}

TEST(HasherTest, DigestSizes) {
  EXPECT_EQ(Hasher::Create(kCalgMd5).DigestSize(), 16u);
  EXPECT_EQ(Hasher::Create(kCalgSha1).DigestSize(), 20u);
  EXPECT_EQ(Hasher::Create(kCalgSha256).DigestSize(), 32u);
}

TEST(HasherTest, SplitUpdatesGiveTheSameDigest) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  auto bytes = std::as_bytes(std::span(text));
  auto whole = Hasher::Create(kCalgMd5);
  whole.Update(bytes);
  auto split = Hasher::Create(kCalgMd5);
  split.Update(bytes.first(10));
  split.Update({});
  split.Update(bytes.subspan(10));
  auto digest = whole.Final();
  EXPECT_EQ(ToHexText(digest), u"9E107D9D372BB6826BD81D3542A419D6");
  EXPECT_EQ(split.Final(), digest);
}

TEST(HasherTest, MisuseFailsWithTheServiceCodes) {
  auto finished = Hasher::Create(kCalgMd5);
  (void)finished.Final();
  EXPECT_EQ(ErrorNumberOf([&] { finished.Update({}); }), kNteBadHashState);
  EXPECT_EQ(ErrorNumberOf([&] { (void)finished.Final(); }), kNteBadHashState);

  auto source = Hasher::Create(kCalgMd5);
  Hasher target = std::move(source);
  EXPECT_EQ(ErrorNumberOf([&] { source.Update({}); }), kNteBadHash);
  EXPECT_EQ(ErrorNumberOf([&] { (void)source.Final(); }), kNteBadHash);
  EXPECT_EQ(ToHexText(target.Final()), u"D41D8CD98F00B204E9800998ECF8427E");

  EXPECT_EQ(ErrorNumberOf([] { (void)Hasher::Create(0x8001); }), kNteBadAlgid);
  EXPECT_EQ(kNteBadAlgid, -2146893816);  // 0x80090008 as a signed 32-bit number
}

}  // namespace
}  // namespace ovix
