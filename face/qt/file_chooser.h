// The user's open-file dialog as a window of its own, for a process that
// has no Qt application yet (ovixupload native-host): the application is
// made on first use, and only when a display is there to show it on.
//
//   auto path = ovix::ChooseFileToOpen(u"选择文件", u"视频|*.mp4", u"");
//   if (path) ...   // nullopt: closed without a choice
#pragma once

#include <optional>
#include <string>

namespace ovix {

// Whether DISPLAY or WAYLAND_DISPLAY names a display server that takes a
// connection now. Only local sockets and numeric or "localhost" TCP
// displays are tried: resolving a name could block.
[[nodiscard]] bool DisplayUsable();

// Modal. `filter` is "desc|patterns|desc|patterns"; `current` the path to
// start from. Throws ovix::Error when there is no usable display.
[[nodiscard]] std::optional<std::u16string> ChooseFileToOpen(const std::u16string& title,
                                                             const std::u16string& filter,
                                                             const std::u16string& current);

}  // namespace ovix
