#include "host/qt/gui_window.h"

#include <string>

#include <QApplication>
#include <QCloseEvent>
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

}  // namespace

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
  widget.SetPara(QString::fromStdU16String(options.para));

  widget.show();
  QApplication::exec();
  return outcome;
}

int RunGui(const ContainerOptions& options, int argc, char** argv) {
  // QApplication keeps a reference to its argc.
  int qt_argc = argc;
  QApplication app(qt_argc, argv);
  return RunGuiWindow(options, stdout);
}

}  // namespace ovix
