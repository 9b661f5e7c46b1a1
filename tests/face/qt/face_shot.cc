// Writes a picture of the control's face, as the widget draws it, to a PNG
// file: docs/face.png is made with
//
//   QT_QPA_PLATFORM=offscreen build/tests/face/qt/ovix_face_shot docs/face.png
//
// The face is shown during a transfer, so that the path, the bar and the
// status line have something to show.
#include <cstdio>

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>

#include "host/qt/ovix_upload_widget.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: ovix_face_shot OUTPUT.png\n");
    return 2;
  }
  // Without a CJK font the captions would come out as empty boxes.
  if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) {
    std::fprintf(stderr, "no font for Simplified Chinese (scripts/setup installs fonts-wqy-microhei)\n");
    return 1;
  }
  ovix::OvixUploadWidget widget;
  widget.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(QStringLiteral("/home/user/视频/clip.mp4"));
  widget.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->setValue(40);
  widget.findChild<QLabel*>(QStringLiteral("Label1"))->setText(QStringLiteral("进度：40%"));
  widget.show();
  QCoreApplication::processEvents();
  if (!widget.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
