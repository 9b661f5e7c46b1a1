// One upload through the Qt widget, clicked like a user would, on whatever
// platform QT_QPA_PLATFORM names (the benchmark uses offscreen).
//
//   ovix_qt_upload_bench PARA_FILE MEDIA_FILE
//
// Prints the events as JSON lines and one last line with the time spent in
// the Upload click. Exit 0 after UploadSuccess.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "host/common/events.h"
#include "host/common/para_file.h"
#include "host/qt/ovix_upload_widget.h"
#include "platform/error.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: ovix_qt_upload_bench PARA_FILE MEDIA_FILE\n");
    return 2;
  }
  std::u16string para;
  try {
    para = ovix::ReadParaFile(argv[1]);
  } catch (const ovix::Error& e) {
    std::fprintf(stderr, "error %d: %s\n", e.number(), e.what());
    return 1;
  }
  const QString media = QString::fromLocal8Bit(std::filesystem::absolute(argv[2]).string());

  ovix::OvixUploadWidget widget;
  bool succeeded = false;
  QObject::connect(&widget, &ovix::OvixUploadWidget::UploadSuccess, &widget,
                   [&](qint16 id, const QString& name, const QString& time, qint32 size, const QString& crc,
                       const QString& duration) {
                     succeeded = true;
                     std::puts(ovix::UploadSuccessJson({id, name.toStdU16String(), time.toStdU16String(), size,
                                                        crc.toStdU16String(), duration.toStdU16String()})
                                   .c_str());
                   });
  QObject::connect(&widget, &ovix::OvixUploadWidget::UCError, &widget, [](const QVariant& msg) {
    std::puts(ovix::UCErrorJson(msg.toString().toStdU16String()).c_str());
  });
  widget.SetFilter(QStringLiteral("Media|*.") + QFileInfo(media).suffix());
  widget.SetMediafileId(1);
  widget.SetPara(QString::fromStdU16String(para));
  widget.show();
  QCoreApplication::processEvents();

  // The path as Browse would leave it; the Upload click reads Text1.
  widget.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(media);
  const auto start = std::chrono::steady_clock::now();
  widget.findChild<QPushButton*>(QStringLiteral("comd1_Upload"))->click();
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  std::printf("{\"click_seconds\":%.3f}\n", spent.count());
  return succeeded ? 0 : 1;
}
