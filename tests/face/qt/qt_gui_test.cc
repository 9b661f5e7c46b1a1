// The window of `ovixupload gui`: its events as JSON lines and its exit
// status, with the window driven through its buttons and closed like a
// user would.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "host/qt/gui_window.h"
#include "host/qt/ovix_upload_widget.h"
#include "tests/face/qt/qt_test_support.h"
#include "tests/face/qt/upload_support.h"

using ovix::OvixUploadWidget;
using ovix::testing::DialogAnswerer;

namespace {

// Runs `script` on the window once it shows, inside the window's event loop.
class OnWindowShown : public QObject {
 public:
  explicit OnWindowShown(std::function<void(OvixUploadWidget&)> script) : script_(std::move(script)) {
    qApp->installEventFilter(this);
  }
  ~OnWindowShown() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<OvixUploadWidget*>(watched);
    if (window != nullptr && event->type() == QEvent::Show && window->isWindow() && !started_) {
      started_ = true;
      QTimer::singleShot(0, window, [this, window] { script_(*window); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(OvixUploadWidget&)> script_;
  bool started_ = false;
};

struct Run {
  int status = -1;
  std::vector<nlohmann::json> events;
};

Run RunWindow(const ovix::ContainerOptions& options, std::function<void(OvixUploadWidget&)> script) {
  OnWindowShown driver(std::move(script));
  std::FILE* out = std::tmpfile();
  Run run;
  run.status = ovix::RunGuiWindow(options, out);
  std::rewind(out);
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) run.events.push_back(nlohmann::json::parse(line));
  std::fclose(out);
  return run;
}

QPushButton& Button(OvixUploadWidget& window, const char* name) {
  return *window.findChild<QPushButton*>(QString::fromLatin1(name));
}

void Choose(OvixUploadWidget& window, const QString& path) {
  DialogAnswerer answer([&](QDialog& dialog) { ovix::testing::ChooseFile(dialog, path); });
  QTest::mouseClick(&Button(window, "comd1_Browse"), Qt::LeftButton);
}

}  // namespace

class QtGuiTest : public QObject {
  Q_OBJECT

 private slots:
  void closed_untouched_exits_0() {
    ovix::ContainerOptions options;
    options.para = u"not a code";
    QString title;
    QString filter;
    const Run run = RunWindow(options, [&](OvixUploadWidget& window) {
      title = window.windowTitle();
      filter = window.Filter();
      window.close();
    });
    QCOMPARE(run.status, 0);
    QVERIFY(run.events.empty());
    QCOMPARE(title, QString("OvixUpload"));
    QVERIFY(filter.contains("*.mp4"));  // the common media types by default
  }

  void upload_then_close_exits_0_with_the_event() {
    ovix::testing::PyFtpServer server;
    QTemporaryDir dir;
    const QString path = ovix::testing::WriteFile(dir, "clip.mp4", ovix::testing::MediaBytes(5'500));
    ovix::ContainerOptions options;
    options.para = ovix::testing::ParaFor(server.account()).toStdU16String();
    options.mediafile_id = 42;
    const Run run = RunWindow(options, [&](OvixUploadWidget& window) {
      Choose(window, path);
      QTest::mouseClick(&Button(window, "comd1_Upload"), Qt::LeftButton);
      window.close();
    });
    QCOMPARE(run.status, 0);
    QCOMPARE(run.events.size(), std::size_t(1));
    const nlohmann::json& event = run.events.front();
    QCOMPARE(event.value("event", ""), std::string("UploadSuccess"));
    QCOMPARE(event.value("MediafileId", 0), 42);
    QCOMPARE(event.value("FileName", ""), std::string("clip.mp4"));
    QCOMPARE(event.value("FileSize", 0), 5500);
  }

  void refusal_then_close_exits_1() {
    QTemporaryDir dir;
    const QString path = ovix::testing::WriteFile(dir, "notes.txt", "x");
    ovix::testing::FtpAccount nowhere;
    nowhere.port = 21;
    nowhere.user = "u";
    nowhere.password = "p";
    ovix::ContainerOptions options;
    options.para = ovix::testing::ParaFor(nowhere).toStdU16String();
    options.filter = u"Video|*.mp4";
    const Run run = RunWindow(options, [&](OvixUploadWidget& window) {
      Choose(window, path);
      window.close();
    });
    QCOMPARE(run.status, 1);
    QCOMPARE(run.events.size(), std::size_t(1));
    QCOMPARE(run.events.front().value("event", ""), std::string("UCError"));
    QCOMPARE(run.events.front().value("Msg", ""), std::string("不允许上传此类文件。"));
  }

  // The command's --tls, --ca-file and --pin reach the window's uploads:
  // a server that is only trusted through them, and one without TLS.
  void connection_options_reach_the_upload() {
    QTemporaryDir dir;
    const ovix::testing::TestCertificate certificate = ovix::testing::MakeTestCertificate(dir.path().toStdString());
    ovix::testing::PyFtpServer tls({.tls = certificate});
    ovix::testing::PyFtpServer plain;
    const QString path = ovix::testing::WriteFile(dir, "clip.mp4", ovix::testing::MediaBytes(5'500));
    struct Row {
      const char* name;
      const ovix::testing::PyFtpServer& server;
      bool tls;
      std::optional<std::string> ca_file;
      std::optional<std::string> pin;
      int status;
      const char* event;
    };
    const Row rows[] = {
        {"pinned", tls, true, std::nullopt, certificate.sha256, 0, "UploadSuccess"},
        {"trusted by a CA file", tls, true, certificate.cert.string(), std::nullopt, 0, "UploadSuccess"},
        {"not trusted", tls, true, std::nullopt, std::nullopt, 1, "UCError"},
        {"TLS asked of a server without it", plain, true, std::nullopt, std::nullopt, 1, "UCError"},
    };
    int n = 0;
    for (const Row& row : rows) {
      ovix::ContainerOptions options;
      // A directory each: the file's name is taken after the first upload.
      options.para = ovix::testing::ParaFor(row.server.account(), "d" + std::to_string(++n)).toStdU16String();
      options.tls = row.tls;
      options.ca_file = row.ca_file;
      options.pin = row.pin;
      const Run run = RunWindow(options, [&](OvixUploadWidget& window) {
        Choose(window, path);
        QTest::mouseClick(&Button(window, "comd1_Upload"), Qt::LeftButton);
        window.close();
      });
      QVERIFY2(run.status == row.status, row.name);
      QVERIFY2(run.events.size() == 1, row.name);
      QVERIFY2(run.events.front().value("event", "") == row.event, row.name);
    }
  }

  // Cancel clicked at 20 %, and the window closed at 20 %: both stop the
  // transfer through the event loop and end with 3.
  void stopped_transfer_exits_3_data() {
    QTest::addColumn<bool>("close_window");
    QTest::newRow("Cancel clicked") << false;
    QTest::newRow("window closed") << true;
  }
  void stopped_transfer_exits_3() {
    QFETCH(bool, close_window);
    ovix::testing::PyFtpServer server;
    QTemporaryDir dir;
    const QString path = ovix::testing::WriteFile(dir, "clip.mp4", ovix::testing::MediaBytes(300'000));
    ovix::ContainerOptions options;
    options.para = ovix::testing::ParaFor(server.account()).toStdU16String();
    bool stopped = false;
    QString status_line;
    const Run run = RunWindow(options, [&](OvixUploadWidget& window) {
      Choose(window, path);
      auto* bar = window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
      QObject::connect(bar, &QProgressBar::valueChanged, &window, [&](int value) {
        if (value != 20 || stopped) return;
        stopped = true;
        QTimer::singleShot(0, &window, [&] {
          if (close_window) {
            window.close();
          } else {
            QTest::mouseClick(&Button(window, "comd1_Cancel"), Qt::LeftButton);
          }
        });
      });
      QTest::mouseClick(&Button(window, "comd1_Upload"), Qt::LeftButton);
      status_line = window.findChild<QLabel*>(QStringLiteral("Label1"))->text();
      if (!close_window) window.close();
    });
    QVERIFY(stopped);
    QCOMPARE(run.status, 3);
    QVERIFY(run.events.empty());
    QCOMPARE(status_line, QString("已取消"));
  }
};

QTEST_MAIN(QtGuiTest)
#include "qt_gui_test.moc"
