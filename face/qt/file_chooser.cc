#include "face/qt/file_chooser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "platform/error.h"
#include "face/qt/qt_face.h"

namespace ovix {
namespace {

constexpr int kConnectTimeoutMs = 1000;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Connects without blocking beyond the timeout; true when the server took it.
bool Reachable(const sockaddr* address, socklen_t length) {
  int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, address, length) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    ok = ::poll(&p, 1, kConnectTimeoutMs) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return ok;
}

bool UnixReachable(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Reachable(reinterpret_cast<const sockaddr*>(&address), length);
}

bool WaylandUsable() {
  std::string name = Env("WAYLAND_DISPLAY");
  if (name.empty()) return false;
  if (name.front() != '/') {
    std::string runtime = Env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    name = runtime + "/" + name;
  }
  return UnixReachable(name, false);
}

// DISPLAY is [host]:number[.screen].
bool X11Usable() {
  std::string display = Env("DISPLAY");
  std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 4)
    return false;
  if (host.empty() || host == "unix") {
    std::string path = "/tmp/.X11-unix/X" + number;
    return UnixReachable(path, true) || UnixReachable(path, false);
  }
  if (host == "localhost") host = "127.0.0.1";
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<std::uint16_t>(6000 + std::stoi(number)));
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1)
    return Reachable(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = v4.sin_port;
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1)
    return Reachable(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  return false;
}

// Qt ends the process when its platform cannot start, so the platform is
// chosen here from what answered, and one without a screen is refused.
void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  std::string platform = Env("QT_QPA_PLATFORM");
  if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0)
    throw Error(kInvalidCall, "the Qt platform " + platform + " shows no dialog to a user");
  bool x11 = X11Usable();
  bool wayland = !x11 && WaylandUsable();
  if (!x11 && !wayland) throw Error(kInvalidCall, "no display to show the file dialog on");
  if (platform.empty()) ::setenv("QT_QPA_PLATFORM", x11 ? "xcb" : "wayland", 1);
  static int argc = 1;
  static char name[] = "ovixupload";
  static char* argv[] = {name, nullptr};
  // Lives as long as the process: the dialog may be shown again.
  new QApplication(argc, argv);
}

}  // namespace

bool DisplayUsable() { return X11Usable() || WaylandUsable(); }

std::optional<std::u16string> ChooseFileToOpen(const std::u16string& title, const std::u16string& filter,
                                               const std::u16string& current) {
  EnsureApplication();
  LoadQtTranslations();
  QFileDialog dialog(nullptr, ToQString(title));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(NameFiltersFromFilter(filter));
  if (!current.empty()) {
    QFileInfo info(ToQString(current));
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  } else {
    // Not the working directory the browser gave the host.
    dialog.setDirectory(QDir::homePath());
  }
  // Above the browser window that asked for it.
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return FromQString(files.front());
}

}  // namespace ovix
