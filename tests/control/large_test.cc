// Files of 2 GiB and more, for a host that opts in: sparse files with marks
// at their edges, uploaded to pyftpdlib and compared by size and digest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/control/harness.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kTwoGiB = std::int64_t{1} << 31;

// A sparse file whose first, middle and last bytes are not zero, so that a
// byte out of place changes the digest.
void MakeSparse(const fs::path& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  for (std::int64_t at : {std::int64_t{0}, size / 2, size - 1}) {
    const char mark = static_cast<char>('A' + at % 26);
    ASSERT_EQ(::pwrite(fd, &mark, 1, at), 1);
  }
  ::close(fd);
}

// Streamed, in one buffer: the files do not fit a test's memory budget.
std::u16string StreamedMd5(const fs::path& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(1 << 20);
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  ::close(fd);
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::u16string hex;
  for (unsigned char b : digest) {
    const char* digits = "0123456789ABCDEF";
    hex += static_cast<char16_t>(digits[b >> 4]);
    hex += static_cast<char16_t>(digits[b & 15]);
  }
  return hex;
}

class LargeSink : public UC_FtpUploadExtendedEvents {
 public:
  void UploadSuccess(std::int16_t, const std::u16string&, const std::u16string&, std::int32_t,
                     const std::u16string&, const std::u16string&) override {
    ++classic;
  }
  void UploadSuccessLarge(std::int16_t, const std::u16string& FileName, const std::u16string&,
                          std::int64_t FileSize, const std::u16string& CrcString,
                          const std::u16string&) override {
    name = FileName;
    size = FileSize;
    crc = CrcString;
    ++large;
  }
  void UCError(const std::u16string& Msg) override { errors.push_back(Msg); }

  int classic = 0;
  int large = 0;
  std::u16string name, crc;
  std::int64_t size = 0;
  std::vector<std::u16string> errors;
};

struct LargeControl {
  explicit LargeControl(bool opt_in, UC_FtpUploadEvents* sink) : control(face, Environment(opt_in)) {
    // As the host would: an extended sink advised as one.
    if (auto* extended = dynamic_cast<UC_FtpUploadExtendedEvents*>(sink)) {
      control.Advise(extended);
    } else {
      control.Advise(sink);
    }
  }
  static ControlEnvironment Environment(bool opt_in) {
    ControlEnvironment environment;
    environment.codepage = &CodePage::Utf8();
    environment.host.large_files = opt_in;
    return environment;
  }
  void Upload(const FtpAccount& account, const fs::path& file) {
    control.SetPara(ParaFor(account.host, account.port, account.user, account.password, ""));
    face.Text1().SetText(CodePage::Utf8().FromAnsi(file.string()));
    face.Upload().Click();
  }
  HeadlessFace face;  // no history: a caption and a value per chunk would grow with the file
  UC_FtpUpload control;
};

TEST(LargeFiles, UploadWhole) {
  for (std::int64_t size : {kTwoGiB, (std::int64_t{1} << 32) + 5}) {
    SCOPED_TRACE(size);
    PyFtpServer server;
    TempDir local("ovix-large");
    const fs::path file = local.path() / "big.mp4";
    MakeSparse(file, size);
    LargeSink sink;
    LargeControl c(true, &sink);
    c.Upload(server.account(), file);
    EXPECT_TRUE(sink.errors.empty()) << Utf8(sink.errors.front());
    ASSERT_EQ(sink.large, 1);
    EXPECT_EQ(sink.classic, 0) << "the extension takes the place of the 32-bit event";
    EXPECT_EQ(sink.name, u"big.mp4");
    EXPECT_EQ(sink.size, size);
    EXPECT_EQ(c.face.Label1().Caption(), u"big.mp4 上传成功");
    EXPECT_EQ(c.face.ProgressBar1().Value(), 100);
    const fs::path copy = server.account().root / "big.mp4";
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(copy)), size);
    const std::u16string source_md5 = StreamedMd5(file);
    EXPECT_EQ(sink.crc, source_md5);
    EXPECT_EQ(StreamedMd5(copy), source_md5);
  }
}

// The largest size the 32-bit event carries needs no opt-in: one byte short
// of 2 GiB goes through the classic path whole.
TEST(LargeFiles, TheLargestClassicFileNeedsNoOptIn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "2 GiB through the instrumented transfer path takes minutes";
#endif
  struct Classic : UC_FtpUploadEvents {
    void UploadSuccess(std::int16_t, const std::u16string&, const std::u16string&,
                       std::int32_t FileSize, const std::u16string& CrcString,
                       const std::u16string&) override {
      size = FileSize;
      crc = CrcString;
      ++successes;
    }
    void UCError(const std::u16string& Msg) override { errors.push_back(Msg); }
    int successes = 0;
    std::int32_t size = 0;
    std::u16string crc;
    std::vector<std::u16string> errors;
  } sink;
  constexpr std::int64_t kLargest = kTwoGiB - 1;
  PyFtpServer server;
  TempDir local("ovix-large");
  const fs::path file = local.path() / "big.mp4";
  MakeSparse(file, kLargest);
  LargeControl c(false, &sink);
  c.Upload(server.account(), file);
  EXPECT_TRUE(sink.errors.empty()) << Utf8(sink.errors.front());
  ASSERT_EQ(sink.successes, 1);
  EXPECT_EQ(sink.size, kLargest);
  EXPECT_EQ(c.face.Label1().Caption(), u"big.mp4 上传成功");
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(server.account().root / "big.mp4")), kLargest);
  EXPECT_EQ(sink.crc, StreamedMd5(file));
}

TEST(LargeFiles, RefusedUnlessTheHostOptsInWithTheExtension) {
  struct Row {
    const char* name;
    bool opt_in;
    bool extension;
  };
  const Row rows[] = {
      {"not opted in", false, true},
      {"opted in, but the sink cannot take the size", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir local("ovix-large");
    const fs::path file = local.path() / "big.mp4";
    MakeSparse(file, kTwoGiB);
    LargeSink large_sink;
    struct Classic : UC_FtpUploadEvents {
      void UploadSuccess(std::int16_t, const std::u16string&, const std::u16string&, std::int32_t,
                         const std::u16string&, const std::u16string&) override {}
      void UCError(const std::u16string& Msg) override { errors.push_back(Msg); }
      std::vector<std::u16string> errors;
    } classic_sink;
    UC_FtpUploadEvents* sink = row.extension ? static_cast<UC_FtpUploadEvents*>(&large_sink)
                                             : static_cast<UC_FtpUploadEvents*>(&classic_sink);
    LargeControl c(row.opt_in, sink);
    FtpAccount nowhere;
    nowhere.port = 1;
    nowhere.user = "u";
    nowhere.password = "p";
    c.Upload(nowhere, file);
    const auto& errors = row.extension ? large_sink.errors : classic_sink.errors;
    EXPECT_EQ(errors, std::vector<std::u16string>{u"文件太大，不能上传。"});
    EXPECT_EQ(c.face.Label1().Caption(), u"文件太大，不能上传。");
  }
}

}  // namespace
}  // namespace ovix::testing
