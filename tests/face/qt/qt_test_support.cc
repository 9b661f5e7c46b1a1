#include "tests/face/qt/qt_test_support.h"

#include <utility>

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>

namespace ovix::testing {

DialogAnswerer::DialogAnswerer(std::function<void(QDialog&)> answer) : answer_(std::move(answer)) {
  qApp->installEventFilter(this);
}

DialogAnswerer::~DialogAnswerer() { qApp->removeEventFilter(this); }

bool DialogAnswerer::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    if (auto* dialog = qobject_cast<QDialog*>(watched)) {
      // Queued: it runs inside the dialog's own exec() loop.
      QPointer<QDialog> shown(dialog);
      QTimer::singleShot(0, this, [this, shown] {
        if (!shown) return;
        ++answered_;
        answer_(*shown);
      });
    }
  }
  return QObject::eventFilter(watched, event);
}

void ChooseFile(QDialog& dialog, const QString& path) {
  auto* files = qobject_cast<QFileDialog*>(&dialog);
  if (files == nullptr) {  // some other dialog: leave it, the test sees no choice
    dialog.reject();
    return;
  }
  files->selectFile(path);
  dialog.accept();  // QFileDialog::accept checks the chosen name first
}

PaintCounter::PaintCounter(QObject& widget) { widget.installEventFilter(this); }

bool PaintCounter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint) ++paints_;
  return QObject::eventFilter(watched, event);
}

}  // namespace ovix::testing
