// The widget as a Qt host uses it: its first appearance, its properties and
// invokable methods, and whole uploads to a real pyftpdlib server driven
// through real clicks on its buttons.
#include <filesystem>
#include <fstream>
#include <string>

#include <QCryptographicHash>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "host/qt/ovix_upload_widget.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/face/qt/qt_test_support.h"
#include "tests/face/qt/upload_support.h"

namespace fs = std::filesystem;
using ovix::OvixUploadWidget;
using ovix::testing::DialogAnswerer;
using ovix::testing::MediaBytes;
using ovix::testing::ParaFor;
using ovix::testing::PyFtpServer;
using ovix::testing::WriteFile;

namespace {

const QColor kPaleBlue(234, 243, 255);
const QString kNotAllowed = QStringLiteral("不允许上传此类文件。");

struct ShownWidget {
  OvixUploadWidget widget;
  ShownWidget() { widget.show(); }
  template <typename W>
  W& Child(const char* name) {
    W* child = widget.findChild<W*>(QString::fromLatin1(name));
    if (child == nullptr) qFatal("no child %s", name);
    return *child;
  }
  QPushButton& Browse() { return Child<QPushButton>("comd1_Browse"); }
  QPushButton& Upload() { return Child<QPushButton>("comd1_Upload"); }
  QPushButton& Cancel() { return Child<QPushButton>("comd1_Cancel"); }
  QLabel& Label1() { return Child<QLabel>("Label1"); }
  QLabel& LabelFname() { return Child<QLabel>("Label_fname"); }
  QLineEdit& Text1() { return Child<QLineEdit>("Text1"); }
  QProgressBar& ProgressBar1() { return Child<QProgressBar>("ProgressBar1"); }

  // Browse, with the dialog answered by `path`.
  void ChooseThroughBrowse(const QString& path) {
    DialogAnswerer answer([&](QDialog& dialog) { ovix::testing::ChooseFile(dialog, path); });
    QTest::mouseClick(&Browse(), Qt::LeftButton);
  }
};

// Records the label's text at each of its paints.
class PaintRecorder : public QObject {
 public:
  PaintRecorder(QLabel& label, QStringList& texts) : label_(label), texts_(texts) { label.installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &label_ && event->type() == QEvent::Paint) texts_ << label_.text();
    return QObject::eventFilter(watched, event);
  }

 private:
  QLabel& label_;
  QStringList& texts_;
};

QColor CentreOf(QWidget& widget, QPoint offset_from_right = {6, 0}) {
  const QImage image = widget.grab().toImage();
  return image.pixelColor(image.width() - offset_from_right.x(), image.height() / 2 + offset_from_right.y());
}

}  // namespace

class QtWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void new_control_shows_its_face() {
    ShownWidget shown;
    QCOMPARE(shown.widget.sizeHint(), QSize(500, 94) * shown.widget.logicalDpiX() / 96);
    QCOMPARE(shown.LabelFname().text(), QString("上传文件："));
    QCOMPARE(shown.Browse().text(), QString("浏览"));
    QCOMPARE(shown.Upload().text(), QString("上传"));
    QCOMPARE(shown.Cancel().text(), QString("取消"));
    QCOMPARE(shown.Label1().text(), QString());
    QCOMPARE(shown.Text1().text(), QString());
    QCOMPARE(shown.ProgressBar1().value(), 0);
    QCOMPARE(shown.ProgressBar1().minimum(), 0);
    QCOMPARE(shown.ProgressBar1().maximum(), 100);
    for (QPushButton* button : {&shown.Browse(), &shown.Upload(), &shown.Cancel()}) {
      QVERIFY(button->isEnabled());
      QCOMPARE(CentreOf(*button), kPaleBlue);
    }
    QCOMPARE(CentreOf(shown.Label1()), kPaleBlue);
    QCOMPARE(CentreOf(shown.LabelFname(), {2, 0}), kPaleBlue);
    QCOMPARE(CentreOf(shown.Text1()), kPaleBlue);
    // The control itself: below the progress bar, left of the status line's text.
    QCOMPARE(shown.widget.grab().toImage().pixelColor(3, shown.widget.height() - 3), kPaleBlue);
    // An empty progress bar: its inside shows no filled chunk.
    const QImage bar = shown.ProgressBar1().grab().toImage();
    QCOMPARE(bar.pixelColor(4, bar.height() / 2), bar.pixelColor(bar.width() - 5, bar.height() / 2));

    QCOMPARE(shown.widget.property("Filter").toString(), QString("???|*.err"));
    QCOMPARE(shown.widget.property("Para").toString(), QString());
    QVERIFY(!shown.widget.HasMediafileId());
    QCOMPARE(shown.widget.property("MediafileId").toInt(), 0);
    QCOMPARE(shown.Child<QFileDialog>("CommonDialog_SelectFile").windowTitle(),
             QString("请选择要上传的媒体文件"));
  }

  void properties_round_trip() {
    OvixUploadWidget widget;
    QVERIFY(widget.setProperty("Filter", QString("Video|*.mp4;*.avi|Audio|*.mp3")));
    QCOMPARE(widget.property("Filter").toString(), QString("Video|*.mp4;*.avi|Audio|*.mp3"));
    QCOMPARE(widget.findChild<QFileDialog*>()->nameFilters(),
             (QStringList{"Video (*.mp4 *.avi)", "Audio (*.mp3)"}));
    for (int id : {1234, -5, 0, -32768, 32767}) {
      QVERIFY(widget.setProperty("MediafileId", id));
      QCOMPARE(widget.property("MediafileId").toInt(), id);
      QVERIFY(widget.HasMediafileId());
    }
    // Outside the 16-bit range: refused, not wrapped into another id.
    for (int id : {32768, 40000, -32769}) {
      QTest::ignoreMessage(QtWarningMsg, QRegularExpression("MediafileId .* outside"));
      widget.setProperty("MediafileId", id);
      QCOMPARE(widget.property("MediafileId").toInt(), 32767);
    }
    ovix::testing::FtpAccount account;
    account.port = 2121;
    account.user = "u";
    account.password = "p";
    QVERIFY(widget.setProperty("Para", ParaFor(account, "media")));
    QCOMPARE(widget.property("Para").toString(), QString("127.0.0.1#2121#u#p#media"));
    QVERIFY(widget.setProperty("Para", QString("not a code")));
    QCOMPARE(widget.property("Para").toString(), QString());
  }

  void each_enabling_method_greys_its_own_button_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("button");
    QTest::newRow("SetComdBrowseEnabled") << "SetComdBrowseEnabled" << "comd1_Browse";
    QTest::newRow("SetComdUploadEnabled") << "SetComdUploadEnabled" << "comd1_Upload";
    QTest::newRow("SetComdCancelEnabled") << "SetComdCancelEnabled" << "comd1_Cancel";
  }
  void each_enabling_method_greys_its_own_button() {
    QFETCH(QString, method);
    QFETCH(QString, button);
    ShownWidget shown;
    const QStringList all{"comd1_Browse", "comd1_Upload", "comd1_Cancel"};
    const QImage enabled = shown.Child<QPushButton>(button.toLatin1().constData()).grab().toImage();
    QVERIFY(QMetaObject::invokeMethod(&shown.widget, method.toLatin1().constData(), Q_ARG(bool, false)));
    for (const QString& name : all) {
      QVERIFY2(shown.widget.findChild<QPushButton*>(name)->isEnabled() == (name != button), qPrintable(name));
    }
    QVERIFY(shown.Child<QPushButton>(button.toLatin1().constData()).grab().toImage() != enabled);
    QVERIFY(QMetaObject::invokeMethod(&shown.widget, method.toLatin1().constData(), Q_ARG(bool, true)));
    for (const QString& name : all) QVERIFY(shown.widget.findChild<QPushButton*>(name)->isEnabled());
  }

  void browse_checks_the_type_against_the_filter_data() {
    QTest::addColumn<QString>("filter");  // empty: the initial one
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("listed type") << "Video|*.mp4;*.avi" << "clip.avi" << true;
    QTest::newRow("upper-case extension") << "Video|*.mp4;*.avi" << "clip.MP4" << true;
    QTest::newRow("unlisted type") << "Video|*.mp4;*.avi" << "clip.wmv" << false;
    QTest::newRow("initial filter takes .err") << "" << "trace.err" << true;
    QTest::newRow("initial filter refuses .mp4") << "" << "clip.mp4" << false;
  }
  void browse_checks_the_type_against_the_filter() {
    QFETCH(QString, filter);
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = WriteFile(dir, name, MediaBytes(10));
    QVERIFY(!path.isEmpty());

    ShownWidget shown;
    ovix::testing::FtpAccount nowhere;  // Browse needs settings, not a server
    nowhere.port = 21;
    nowhere.user = "u";
    nowhere.password = "p";
    shown.widget.SetPara(ParaFor(nowhere));
    if (!filter.isEmpty()) shown.widget.SetFilter(filter);
    QSignalSpy errors(&shown.widget, &OvixUploadWidget::UCError);
    shown.ChooseThroughBrowse(path);
    if (accepted) {
      QCOMPARE(errors.count(), 0);
      QCOMPARE(shown.Text1().text(), path);
    } else {
      QCOMPARE(errors.count(), 1);
      const QVariant msg = errors.front().front().value<QVariant>();
      QCOMPARE(msg.typeId(), QMetaType::QString);
      QCOMPARE(msg.toString(), kNotAllowed);
      QCOMPARE(shown.Text1().text(), QString());
    }
    QCOMPARE(shown.Label1().text(), QString());
  }

  // The connection's properties, and the detail of a failure as a signal
  // right after UCError: the step, the server's reply, never the password.
  void connection_properties_and_the_failure_detail() {
    ShownWidget shown;
    QCOMPARE(shown.widget.property("Tls").toBool(), false);
    QCOMPARE(shown.widget.property("Passive").toBool(), false);
    QCOMPARE(shown.widget.property("VerifyOnServer").toBool(), false);
    QVERIFY(!shown.widget.ServerVerified().isValid());
    QVERIFY(shown.widget.setProperty("VerifyOnServer", true));
    QCOMPARE(shown.widget.property("VerifyOnServer").toBool(), true);
    shown.widget.SetVerifyOnServer(false);
    QVERIFY(shown.widget.setProperty("Tls", true));
    QVERIFY(shown.widget.setProperty("CaFile", QStringLiteral("/tmp/ca.pem")));
    QVERIFY(shown.widget.setProperty("Pin", QString(64, QChar('A'))));
    QVERIFY(shown.widget.setProperty("Passive", true));
    QCOMPARE(shown.widget.property("Tls").toBool(), true);
    QCOMPARE(shown.widget.property("CaFile").toString(), QStringLiteral("/tmp/ca.pem"));
    QCOMPARE(shown.widget.property("Pin").toString(), QString(64, QChar('a')));
    QCOMPARE(shown.widget.property("Passive").toBool(), true);
    shown.widget.SetPin(QStringLiteral("12:34"));  // no pin: the old one stays
    QCOMPARE(shown.widget.Pin(), QString(64, QChar('a')));
    shown.widget.SetTls(false);
    shown.widget.SetCaFile(QString());
    shown.widget.SetPin(QString());
    shown.widget.SetPassive(false);

    PyFtpServer server;
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "clip.mp4", MediaBytes(2'000));
    ovix::testing::FtpAccount wrong = server.account();
    wrong.password = "wrong-secret-pw";
    shown.widget.SetPara(ParaFor(wrong));
    shown.widget.SetFilter("Video|*.mp4");
    QList<QString> order;
    connect(&shown.widget, &OvixUploadWidget::UCError, this, [&] { order << "UCError"; });
    connect(&shown.widget, &OvixUploadWidget::UCErrorDetail, this, [&] { order << "UCErrorDetail"; });
    QSignalSpy details(&shown.widget, &OvixUploadWidget::UCErrorDetail);
    shown.ChooseThroughBrowse(path);
    QTest::mouseClick(&shown.Upload(), Qt::LeftButton);
    QTRY_COMPARE(details.count(), 1);
    QCOMPARE(order, (QList<QString>{"UCError", "UCErrorDetail"}));
    QCOMPARE(details.front().at(0).value<QVariant>().toString(),
             QStringLiteral("无法连接媒体服务器，不能进行上传。"));
    const QVariantMap detail = details.front().at(1).toMap();
    QCOMPARE(detail.value("Step").toString(), QStringLiteral("login"));
    QCOMPARE(detail.value("ReplyCode").toInt(), 530);
    QCOMPARE(detail.value("Code").toLongLong(), 12014);
    for (const char* key : {"CodeText", "Command", "ReplyText", "SystemError", "SystemErrorText", "Hint"})
      QVERIFY2(detail.contains(key), key);
    for (const QVariant& value : detail) QVERIFY(!value.toString().contains("wrong-secret-pw"));
  }

  void whole_upload_through_the_buttons() {
    PyFtpServer server;
    QTemporaryDir dir;
    const QByteArray bytes = MediaBytes(250'500);
    const QString path = WriteFile(dir, "clip.mp4", bytes);
    QVERIFY(!path.isEmpty());

    ShownWidget shown;
    shown.widget.SetPara(ParaFor(server.account(), "media"));
    shown.widget.SetFilter("Video|*.mp4");
    shown.widget.SetMediafileId(1234);
    QSignalSpy successes(&shown.widget, &OvixUploadWidget::UploadSuccess);
    QSignalSpy errors(&shown.widget, &OvixUploadWidget::UCError);
    QList<int> progress;
    QStringList status;
    connect(&shown.ProgressBar1(), &QProgressBar::valueChanged, this, [&](int value) {
      progress << value;
      status << shown.Label1().text();
    });

    // What the status line showed each time it was painted: the steps that
    // block the thread must still reach the screen.
    QStringList painted;
    PaintRecorder recorder(shown.Label1(), painted);

    shown.ChooseThroughBrowse(path);
    QCOMPARE(shown.Text1().text(), path);
    QTest::mouseClick(&shown.Upload(), Qt::LeftButton);

    QTRY_COMPARE(successes.count(), 1);
    QCOMPARE(errors.count(), 0);
    const QList<QVariant> args = successes.front();
    QCOMPARE(args.at(0).value<qint16>(), qint16(1234));
    QCOMPARE(args.at(1).toString(), QString("clip.mp4"));
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(args.at(2).toString()).hasMatch());
    QCOMPARE(args.at(3).value<qint32>(), qint32(bytes.size()));
    QCOMPARE(args.at(4).toString(),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper()));
    QCOMPARE(args.at(5).toString(), QString("0"));

    QCOMPARE(shown.Label1().text(), QString("clip.mp4 上传成功"));
    QCOMPARE(shown.ProgressBar1().value(), 100);
    const qsizetype verifying = painted.indexOf(QString("正在验证..."));
    const qsizetype connecting = painted.indexOf(QString("连接服务器..."));
    QVERIFY2(verifying >= 0 && connecting > verifying, qPrintable(painted.join(" | ")));
    QCOMPARE(painted.back(), QString("clip.mp4 上传成功"));
    // It moved through the percentages one step at a time, with the status line.
    QVERIFY(progress.size() >= 90);
    for (qsizetype i = 1; i < progress.size(); ++i) QVERIFY(progress[i] > progress[i - 1]);
    QCOMPARE(progress.back(), 100);
    QVERIFY(status.contains(QString("进度：50%")));

    const fs::path remote = server.account().root / "media" / "clip.mp4";
    QCOMPARE(QByteArray::fromStdString(ovix::testing::ReadFileBytes(remote)), bytes);
  }

  void cancel_clicked_during_the_transfer() {
    PyFtpServer server;
    QTemporaryDir dir;
    // Large enough that the click, queued at 30 %, lands before 50 % even
    // though the yields handle events only every kYieldInterval.
    const QByteArray bytes = MediaBytes(1'000'000);
    const QString path = WriteFile(dir, "clip.mp4", bytes);
    QVERIFY(!path.isEmpty());

    ShownWidget shown;
    shown.widget.SetPara(ParaFor(server.account()));
    shown.widget.SetFilter("Video|*.mp4");
    shown.widget.SetMediafileId(7);
    QSignalSpy successes(&shown.widget, &OvixUploadWidget::UploadSuccess);
    QSignalSpy errors(&shown.widget, &OvixUploadWidget::UCError);
    int clicks = 0;
    int highest = 0;
    bool busy_shown = false;
    // At 30 % a click on Cancel is queued; the transfer's next yield handles it.
    connect(&shown.ProgressBar1(), &QProgressBar::valueChanged, this, [&](int value) {
      highest = std::max(highest, value);
      if (value == 30) busy_shown = !shown.Upload().isEnabled() && !shown.Browse().isEnabled();
      if (value == 30 && clicks++ == 0) {
        QTimer::singleShot(0, &shown.Cancel(), [&] { QTest::mouseClick(&shown.Cancel(), Qt::LeftButton); });
      }
    });
    QSignalSpy upload_clicked(&shown.Upload(), &QPushButton::clicked);

    shown.ChooseThroughBrowse(path);
    QTest::mouseClick(&shown.Upload(), Qt::LeftButton);

    QTRY_COMPARE(upload_clicked.count(), 1);
    QCOMPARE(clicks, 1);
    QCOMPARE(successes.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(shown.Label1().text(), QString("已取消"));
    QCOMPARE(shown.ProgressBar1().value(), 0);
    QVERIFY2(highest >= 30 && highest < 50, qPrintable(QString::number(highest)));
    // The transfer stopped early, and its partial copy is removed.
    const fs::path remote = server.account().root / "clip.mp4";
    QVERIFY(!fs::exists(remote));
    // Unavailable while the transfer ran, available again afterwards.
    QVERIFY(busy_shown);
    QVERIFY(shown.Upload().isEnabled());
    QVERIFY(shown.Browse().isEnabled());
  }
};

QTEST_MAIN(QtWidgetTest)
#include "qt_widget_test.moc"
