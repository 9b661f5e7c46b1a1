// ovixupload native-host: the control for a web page, as a browser's native
// messaging host. The browser starts one process per port (one per element
// on a page) and speaks the host protocol in its frames (native_framing.h).
// The page never names a file: Browse opens the user's own file dialog.
#pragma once

#include <memory>
#include <string>

#include "host/cli/host_session.h"
#include "face/face.h"

namespace ovix::cli {

// The open-file dialog of native-host mode: the user's own, a Qt dialog on
// the display. Without a display (or without Qt in the build) ShowOpen
// throws, and the control says it could not choose a file.
class UserFileDialog final : public OpenFileDialog {
 public:
  void SetTitle(const std::u16string& title) override { title_ = title; }
  void SetFilter(const std::u16string& filter) override { filter_ = filter; }
  [[nodiscard]] std::u16string Filter() const override { return filter_; }
  void ShowOpen() override;
  [[nodiscard]] std::u16string FileName() const override { return file_name_; }

 private:
  std::u16string title_;
  std::u16string filter_;
  std::u16string file_name_;
};

// The dialog that native-host's Browse opens, made by the program that is
// linked: the user's in ovixupload (native_dialog.cc); the tests' build of
// the command answers with a path that the test names.
[[nodiscard]] std::unique_ptr<OpenFileDialog> NativeHostDialog();

int NativeHost();

}  // namespace ovix::cli
