// A control on the headless face with a recording event sink, local files in
// a temporary directory, and Para texts that point at a test server.
//
//   Harness h;
//   h.Configure(server.account());
//   h.Choose(h.MakeFile("clip.mp4", 2500));
//   h.ClickUpload();
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "control/uc_ftpupload.h"
#include "face/headless/headless_face.h"
#include "tests/fixtures/ftp_servers.h"

namespace ovix::testing {

// One event as the host received it, with what the face showed at that moment.
struct Received {
  std::string kind;  // "UploadSuccess" or "UCError"
  std::u16string msg;
  std::int16_t mediafile_id = 0;
  std::u16string file_name;
  std::u16string modify_time;
  std::int32_t file_size = 0;
  std::u16string crc;
  std::u16string duration;
  std::u16string status_then;
  float progress_then = 0;
  bool ftp_held_then = false;
};

class Recorder : public UC_FtpUploadEvents {
 public:
  Recorder(HeadlessFace& face, const UC_FtpUpload*& control) : face_(face), control_(control) {}
  void UploadSuccess(std::int16_t MediafileId, const std::u16string& FileName,
                     const std::u16string& ModifyTime, std::int32_t FileSize,
                     const std::u16string& CrcString, const std::u16string& Duration) override;
  void UCError(const std::u16string& Msg) override;

  std::vector<Received> events;

 private:
  Received Now(std::string kind) const;
  HeadlessFace& face_;
  const UC_FtpUpload*& control_;
};

std::u16string Widen(std::string_view ascii);
std::string Utf8(std::u16string_view text);

// The encoded Para for host#port#user#password#dir.
std::u16string ParaFor(const std::string& host, int port, const std::string& user,
                       const std::string& password, const std::string& dir);

class Harness {
 public:
  Harness();
  ~Harness();

  void Configure(const FtpAccount& account, const std::string& dir = "");
  // A configuration whose port has no listener.
  void ConfigureNoServer();

  // A file of `size` bytes of a fixed pattern in the temporary directory.
  std::filesystem::path MakeFile(const std::string& name, std::size_t size);
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

  // Puts the path into Text1, as an accepted Browse leaves it.
  void SetPath(const std::filesystem::path& path);
  void ClickUpload() { face.Upload().Click(); }

  [[nodiscard]] std::vector<std::string> Kinds() const;
  [[nodiscard]] std::u16string Status() { return face.Label1().Caption(); }

  TempDir dir_{"ovix-control"};
  HeadlessFace face{HeadlessFace::History::kKeep};
  const UC_FtpUpload* control_view = nullptr;
  Recorder recorder{face, control_view};
  UC_FtpUpload control;
};

// The MD5 of the bytes, upper-case hexadecimal, computed apart from the
// control's own digest.
std::u16string Md5Of(const std::string& bytes);

// The file's modification time in UTC as "yyyy-MM-dd HH:mm:ss".
std::u16string UtcTimeOf(const std::filesystem::path& path);

}  // namespace ovix::testing
