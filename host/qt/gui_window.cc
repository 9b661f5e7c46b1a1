#include "host/qt/gui_window.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QPushButton>

#include "host/common/events.h"
#include "host/common/media_filter.h"
#include "host/qt/ovix_upload_widget.h"
#include "platform/error.h"

namespace ovix {
namespace {

void WriteLine(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

// Closing during an upload would leave the transfer running inside the
// nested yields of a hidden window: cancel it, so the Upload click returns
// and the event loop can end.
class CancelOnClose : public QObject {
 public:
  CancelOnClose(OvixUploadWidget& widget, QPushButton& cancel, int& outcome)
      : widget_(widget), cancel_(cancel), outcome_(outcome) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &widget_ && event->type() == QEvent::Close && widget_.Busy()) {
      cancel_.setEnabled(true);
      cancel_.click();
      outcome_ = kGuiCancelled;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  OvixUploadWidget& widget_;
  QPushButton& cancel_;
  int& outcome_;
};

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

bool DisplayAvailable(int argc, char** argv) {
  // Qt takes -platform NAME (or --platform) before QT_QPA_PLATFORM; the
  // value may list fallbacks ("wayland;xcb"), each with ":options".
  std::string platforms = Environment("QT_QPA_PLATFORM");
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform") platforms = argv[i + 1];
  }
  const bool x11 = !Environment("DISPLAY").empty();
  const bool wayland = !Environment("WAYLAND_DISPLAY").empty();
  if (platforms.empty()) return x11 || wayland;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = platforms.find(';', start);
    const std::string entry = platforms.substr(start, end - start);
    const std::string name = entry.substr(0, entry.find(':'));
    // Other platforms (offscreen, minimal, eglfs, vnc...) need no display server.
    if (name == "xcb" ? x11 : name.starts_with("wayland") ? wayland : !name.empty()) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

int RunGuiWindow(const ContainerOptions& options, std::FILE* events) {
  int outcome = kGuiDone;
  OvixUploadWidget widget;
  widget.setWindowTitle(QStringLiteral("OvixUpload"));
  widget.setAttribute(Qt::WA_QuitOnClose);
  widget.setFixedSize(widget.sizeHint());

  QObject::connect(&widget, &OvixUploadWidget::UploadSuccess, &widget,
                   [&](qint16 id, const QString& name, const QString& time, qint32 size,
                       const QString& crc, const QString& duration) {
                     outcome = kGuiDone;
                     WriteLine(events, UploadSuccessJson({id, name.toStdU16String(), time.toStdU16String(),
                                                          size, crc.toStdU16String(),
                                                          duration.toStdU16String()}));
                   });
  QObject::connect(&widget, &OvixUploadWidget::UCError, &widget, [&](const QVariant& msg) {
    outcome = kGuiFailed;
    WriteLine(events, UCErrorJson(msg.toString().toStdU16String()));
  });
  auto* cancel = widget.findChild<QPushButton*>(QStringLiteral("comd1_Cancel"));
  QObject::connect(cancel, &QPushButton::clicked, &widget, [&] {
    // The control stops the transfer at its next chunk and raises nothing;
    // a cancel during the last chunk still ends in UploadSuccess.
    if (widget.Busy()) outcome = kGuiCancelled;
  });
  CancelOnClose closer(widget, *cancel, outcome);
  widget.installEventFilter(&closer);

  widget.SetFilter(options.filter ? QString::fromStdU16String(*options.filter)
                                  : QString::fromStdU16String(std::u16string(kDefaultMediaFilter)));
  if (options.mediafile_id) widget.SetMediafileId(*options.mediafile_id);
  widget.SetTls(options.tls);
  if (options.ca_file) widget.SetCaFile(QFile::decodeName(QByteArray::fromStdString(*options.ca_file)));
  if (options.pin) widget.SetPin(QString::fromStdString(*options.pin));
  widget.SetPassive(options.passive);
  widget.SetPara(QString::fromStdU16String(options.para));

  widget.show();
  QApplication::exec();
  return outcome;
}

int RunGui(const ContainerOptions& options, int argc, char** argv) {
  // Without a display Qt aborts with advice about reinstalling.
  if (!DisplayAvailable(argc, argv)) {
    std::fputs("ovixupload gui: no display: set DISPLAY or WAYLAND_DISPLAY, or pass -platform offscreen\n",
               stderr);
    return kGuiNoDisplay;
  }
  // QApplication keeps a reference to its argc.
  int qt_argc = argc;
  QApplication app(qt_argc, argv);
  return RunGuiWindow(options, stdout);
}

}  // namespace ovix
