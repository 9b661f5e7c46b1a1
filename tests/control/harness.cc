#include "tests/control/harness.h"

#include <openssl/evp.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <fstream>

#include "platform/codepage.h"
#include "settings/common.h"

namespace ovix::testing {
namespace {

// Local paths reach the file system in the process code page, which comes
// from the locale: non-ASCII file names need a UTF-8 one, set before anything
// asks for the code page.
const bool kUtf8Locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

ControlEnvironment TestEnvironment() {
  ControlEnvironment environment;
  environment.codepage = &CodePage::Utf8();
  environment.ftp_options.connect_timeout = std::chrono::milliseconds(5'000);
  environment.ftp_options.io_timeout = std::chrono::milliseconds(5'000);
  return environment;
}

}  // namespace

Received Recorder::Now(std::string kind) const {
  Received r;
  r.kind = std::move(kind);
  r.status_then = face_.Label1().Caption();
  r.progress_then = face_.ProgressBar1().Value();
  r.ftp_held_then = control_ != nullptr && control_->HoldsFtp();
  return r;
}

void Recorder::UploadSuccess(std::int16_t MediafileId, const std::u16string& FileName,
                             const std::u16string& ModifyTime, std::int32_t FileSize,
                             const std::u16string& CrcString, const std::u16string& Duration) {
  Received r = Now("UploadSuccess");
  r.mediafile_id = MediafileId;
  r.file_name = FileName;
  r.modify_time = ModifyTime;
  r.file_size = FileSize;
  r.crc = CrcString;
  r.duration = Duration;
  events.push_back(r);
}

void Recorder::UCError(const std::u16string& Msg) {
  Received r = Now("UCError");
  r.msg = Msg;
  events.push_back(r);
}

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Utf8(std::u16string_view text) { return CodePage::Utf8().ToAnsi(text); }

std::u16string ParaFor(const std::string& host, int port, const std::string& user,
                       const std::string& password, const std::string& dir) {
  // Ports above 32767 only fit the 16-bit field as their signed reading,
  // which the transport reads back as unsigned.
  const int field = static_cast<std::int16_t>(static_cast<std::uint16_t>(port));
  return EncodePara(CodePage::Utf8().FromAnsi(host + "#" + std::to_string(field) + "#" + user +
                                              "#" + password + "#" + dir));
}

Harness::Harness() : control(face, TestEnvironment()) {
  control_view = &control;
  control.Advise(&recorder);
}

Harness::~Harness() = default;

void Harness::Configure(const FtpAccount& account, const std::string& dir) {
  control.SetPara(ParaFor(account.host, account.port, account.user, account.password, dir));
}

void Harness::ConfigureNoServer() {
  control.SetPara(ParaFor("127.0.0.1", FreePort(), "nobody", "nothing", ""));
}

std::filesystem::path Harness::MakeFile(const std::string& name, std::size_t size) {
  std::filesystem::path path = dir_.path() / name;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + i / 251) & 0xFF));
  return path;
}

void Harness::SetPath(const std::filesystem::path& path) {
  face.Text1().SetText(CodePage::Utf8().FromAnsi(path.string()));
}

std::vector<std::string> Harness::Kinds() const {
  std::vector<std::string> kinds;
  for (const auto& e : recorder.events) kinds.push_back(e.kind);
  return kinds;
}

std::u16string Md5Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789ABCDEF";
  std::u16string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += static_cast<char16_t>(hex[digest[i] >> 4]);
    text += static_cast<char16_t>(hex[digest[i] & 15]);
  }
  return text;
}

std::u16string UtcTimeOf(const std::filesystem::path& path) {
  const auto written = std::filesystem::last_write_time(path);
  const auto system = std::chrono::file_clock::to_sys(written);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(system));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return Widen(text);
}

}  // namespace ovix::testing
