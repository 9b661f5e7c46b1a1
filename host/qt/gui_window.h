// The window of `ovixupload gui`: the widget in a window of its own, its
// events written as JSON lines. RunGui (host/gui.h) makes the application
// and calls RunGuiWindow with standard output.
//
//   QApplication app(argc, argv);
//   int status = ovix::RunGuiWindow(options, stdout);
#pragma once

#include <cstdio>

#include "host/gui.h"

namespace ovix {

// What the exit status says about the last upload of the window's life.
enum GuiExit : int {
  kGuiDone = 0,       // no upload, or the last one ended with UploadSuccess
  kGuiFailed = 1,     // the last event was UCError
  kGuiNoDisplay = 2,  // no display server, and no platform that needs none
  kGuiCancelled = 3,  // the last upload was cancelled (or the window closed during it)
};

// Whether the Qt platform that these arguments and the environment choose
// can start: xcb needs DISPLAY, wayland WAYLAND_DISPLAY, the default one of
// them; offscreen, minimal and the others need neither.
bool DisplayAvailable(int argc, char** argv);

// Shows the window and runs the application's event loop until the window
// closes. Needs a QApplication. Closing the window during an upload cancels
// the transfer first.
int RunGuiWindow(const ContainerOptions& options, std::FILE* events);

}  // namespace ovix
