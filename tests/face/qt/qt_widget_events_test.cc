// The widget as a Qt host that follows an upload sees it: the signals for
// the file chosen, the progress in bytes and a cancel, in real uploads to
// pyftpdlib; and the widget placed in a layout, which must not stretch it.
#include <QBoxLayout>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "host/qt/ovix_upload_widget.h"
#include "tests/face/qt/qt_test_support.h"
#include "tests/face/qt/upload_support.h"
#include "tests/fixtures/ftp_servers.h"

using ovix::OvixUploadWidget;
using ovix::testing::DialogAnswerer;
using ovix::testing::MediaBytes;
using ovix::testing::ParaFor;
using ovix::testing::PyFtpServer;
using ovix::testing::WriteFile;

namespace {

QPushButton& Button(OvixUploadWidget& widget, const char* name) {
  auto* button = widget.findChild<QPushButton*>(QString::fromLatin1(name));
  if (button == nullptr) qFatal("no button %s", name);
  return *button;
}

// The name typed into the dialog, as a user does: selectFile alone leaves a
// reused dialog's earlier choice in its name field.
void TypeName(QDialog& dialog, const QString& path) {
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (edit == nullptr) qFatal("no name field in the dialog");
  edit->setText(path);
  ovix::testing::ChooseFile(dialog, path);
}

int ChooseThroughBrowse(OvixUploadWidget& widget, const QString& path) {
  DialogAnswerer answer([&](QDialog& dialog) { TypeName(dialog, path); });
  QTest::mouseClick(&Button(widget, "comd1_Browse"), Qt::LeftButton);
  return answer.answered();
}

}  // namespace

class QtWidgetEventsTest : public QObject {
  Q_OBJECT

 private slots:
  void the_signals_of_an_upload_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("cancel_at_percent");  // -1: no Cancel click
    QTest::newRow("whole upload") << 250'500 << -1;
    QTest::newRow("cancel at 30 %") << 1'000'000 << 30;
  }
  void the_signals_of_an_upload() {
    QFETCH(int, size);
    QFETCH(int, cancel_at_percent);
    PyFtpServer server;
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "clip.mp4", MediaBytes(size));
    QVERIFY(!path.isEmpty());

    OvixUploadWidget widget;
    widget.show();
    widget.SetPara(ParaFor(server.account()));
    widget.SetFilter("Video|*.mp4");
    QStringList order;
    QList<qint64> counts;
    int last_percent = -1;
    bool cancel_queued = false;
    connect(&widget, &OvixUploadWidget::FileChosen, this, [&](const QString& chosen) {
      order << "FileChosen " + chosen;
    });
    connect(&widget, &OvixUploadWidget::UploadProgress, this,
            [&](int percent, qint64 sent, qint64 total) {
              if (order.isEmpty() || order.back() != "Progress") order << "Progress";
              counts << sent;
              last_percent = percent;
              QCOMPARE(total, qint64(size));
              if (percent == cancel_at_percent && !cancel_queued) {
                cancel_queued = true;
                QTimer::singleShot(0, &widget, [&] {
                  QTest::mouseClick(&Button(widget, "comd1_Cancel"), Qt::LeftButton);
                });
              }
            });
    connect(&widget, &OvixUploadWidget::UploadSuccess, this, [&] { order << "UploadSuccess"; });
    connect(&widget, &OvixUploadWidget::UCError, this, [&] { order << "UCError"; });
    connect(&widget, &OvixUploadWidget::UploadCancelled, this, [&] { order << "UploadCancelled"; });
    QSignalSpy upload_clicked(&Button(widget, "comd1_Upload"), &QPushButton::clicked);

    ChooseThroughBrowse(widget, path);
    QTest::mouseClick(&Button(widget, "comd1_Upload"), Qt::LeftButton);
    QTRY_COMPARE(upload_clicked.count(), 1);

    // One signal per chunk, each count a chunk further.
    QVERIFY(!counts.isEmpty());
    for (qsizetype i = 0; i < counts.size(); ++i) QCOMPARE(counts[i], qMin(qint64(size), (i + 1) * 1000));
    if (cancel_at_percent < 0) {
      QCOMPARE(order, (QStringList{"FileChosen " + path, "Progress", "UploadSuccess"}));
      QCOMPARE(counts.size(), (size + 999) / 1000);
      QCOMPARE(last_percent, 100);
    } else {
      QCOMPARE(order, (QStringList{"FileChosen " + path, "Progress", "UploadCancelled"}));
      QVERIFY2(last_percent >= 30 && last_percent < 50, qPrintable(QString::number(last_percent)));
    }
  }

  // A second Browse that leaves the same path says nothing new.
  void file_chosen_only_when_the_path_changes() {
    QTemporaryDir dir;
    const QString first = WriteFile(dir, "a.mp4", MediaBytes(10));
    QTemporaryDir other_dir;
    const QString second = WriteFile(other_dir, "b.mp4", MediaBytes(10));
    OvixUploadWidget widget;
    widget.show();
    ovix::testing::FtpAccount nowhere;  // Browse needs settings, not a server
    nowhere.port = 21;
    nowhere.user = "u";
    nowhere.password = "p";
    widget.SetPara(ParaFor(nowhere));
    widget.SetFilter("Video|*.mp4");
    QSignalSpy chosen(&widget, &OvixUploadWidget::FileChosen);
    for (const QString& path : {first, second, second}) QCOMPARE(ChooseThroughBrowse(widget, path), 1);
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(chosen.at(0).at(0).toString(), first);
    QCOMPARE(chosen.at(1).at(0).toString(), second);
  }

  // The face keeps its design size: a layout that has room to spare leaves
  // the widget as large as its children, whichever way it lays out.
  void a_layout_does_not_stretch_the_widget_data() {
    QTest::addColumn<bool>("vertical");
    QTest::newRow("vertical box") << true;
    QTest::newRow("horizontal box") << false;
  }
  void a_layout_does_not_stretch_the_widget() {
    QFETCH(bool, vertical);
    QWidget window;
    auto* layout = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, &window);
    auto* upload = new OvixUploadWidget;
    layout->addWidget(upload);
    window.resize(1200, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize design = QSize(500, 94) * upload->logicalDpiX() / 96;
    QCOMPARE(upload->sizeHint(), design);
    QCOMPARE(upload->size(), design);
    QCOMPARE(upload->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(upload->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // The children end inside it: nothing of the background lies beyond them.
    QRect children;
    for (QWidget* child : upload->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!qobject_cast<QFileDialog*>(child)) children |= child->geometry();
    QVERIFY2(QRect(QPoint(0, 0), upload->size()).contains(children),
             qPrintable(QString("%1x%2").arg(children.right()).arg(children.bottom())));
  }
};

QTEST_MAIN(QtWidgetEventsTest)
#include "qt_widget_events_test.moc"
