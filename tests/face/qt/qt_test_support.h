// Helpers for the Qt tests: answering modal dialogs from inside the event
// loop that they run, and counting the paints a widget receives.
//
//   ovix::testing::DialogAnswerer answer([](QDialog& d) { d.reject(); });
//   face.SelectFile().ShowOpen();   // returns once `answer` has run
#pragma once

#include <functional>

#include <QDialog>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

class QFileDialog;

namespace ovix::testing {

// Acts on every dialog shown while it lives, once its own event loop runs.
class DialogAnswerer : public QObject {
  Q_OBJECT
 public:
  explicit DialogAnswerer(std::function<void(QDialog&)> answer);
  ~DialogAnswerer() override;
  [[nodiscard]] int answered() const { return answered_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(QDialog&)> answer_;
  int answered_ = 0;
};

// Chooses `path` in the open-file dialog and presses Open.
void ChooseFile(QDialog& dialog, const QString& path);

// Counts the paint events that reach one widget.
class PaintCounter : public QObject {
  Q_OBJECT
 public:
  explicit PaintCounter(QObject& widget);
  [[nodiscard]] int paints() const { return paints_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int paints_ = 0;
};

}  // namespace ovix::testing
