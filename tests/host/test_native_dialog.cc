// The native-host dialog of the tests' build of the command
// (ovixupload-test-hooks): with OVIX_NATIVE_HOST_TEST_FILE set, set by a
// launcher that the test's manifest names, Browse is answered with that
// path instead of the user's choice. The shipped command has no such way
// round the user.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "host/cli/native_host.h"
#include "platform/codepage.h"
#include "platform/error.h"

namespace ovix::cli {
namespace {

constexpr const char* kTestFileVariable = "OVIX_NATIVE_HOST_TEST_FILE";

class TestFileDialog final : public OpenFileDialog {
 public:
  void SetTitle(const std::u16string& title) override { user_.SetTitle(title); }
  void SetFilter(const std::u16string& filter) override { user_.SetFilter(filter); }
  [[nodiscard]] std::u16string Filter() const override { return user_.Filter(); }
  void ShowOpen() override {
    const char* test_file = std::getenv(kTestFileVariable);
    if (test_file == nullptr || *test_file == '\0') {
      user_.ShowOpen();
      chosen_.reset();
      return;
    }
    if (test_file[0] != '/') throw Error(kInvalidCall, std::string(kTestFileVariable) + " is not an absolute path");
    chosen_ = FromUtf8(test_file);
  }
  [[nodiscard]] std::u16string FileName() const override { return chosen_ ? *chosen_ : user_.FileName(); }

 private:
  UserFileDialog user_;
  std::optional<std::u16string> chosen_;
};

}  // namespace

std::unique_ptr<OpenFileDialog> NativeHostDialog() { return std::make_unique<TestFileDialog>(); }

}  // namespace ovix::cli
