// The shipped command's native-host dialog: only the user picks the file.
#include "host/cli/native_host.h"

namespace ovix::cli {

std::unique_ptr<OpenFileDialog> NativeHostDialog() { return std::make_unique<UserFileDialog>(); }

}  // namespace ovix::cli
