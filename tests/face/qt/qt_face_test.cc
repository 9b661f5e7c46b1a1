// The Qt face on its own: layout, stacking and tab order, colours, the
// dialog's filters, answers, folder and language, the message box, the
// immediate repaint and the yield.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "face/qt/qt_face.h"
#include "tests/face/qt/qt_test_support.h"

using ovix::QtFace;
using ovix::Rgb;
using ovix::TwipRect;

Q_DECLARE_METATYPE(TwipRect)

namespace {

constexpr Rgb kOther{10, 120, 30};

QColor ColorOf(Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

// The surface shown at its design size, with the face on it.
struct ShownFace {
  QWidget surface;
  QtFace face{surface};
  ShownFace() {
    surface.resize(face.DesignSize());
    surface.show();
  }
  void ColourAll(Rgb color) {
    face.SetBackColor(color);
    face.Text1().SetBackColor(color);
    face.Label1().SetBackColor(color);
    face.LabelFname().SetBackColor(color);
    face.Browse().SetBackColor(color);
    face.Upload().SetBackColor(color);
    face.Cancel().SetBackColor(color);
  }
};

}  // namespace

class QtFaceTest : public QObject {
  Q_OBJECT

 private slots:
  void twips_to_pixels_data() {
    QTest::addColumn<TwipRect>("twips");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QRect>("pixels");
    QTest::newRow("design size at 96 dpi") << ovix::kDesignSize << 96 << QRect(0, 0, 500, 94);
    QTest::newRow("Text1 at 96 dpi") << ovix::kText1Rect << 96 << QRect(72, 8, 413, 20);
    QTest::newRow("Label_fname at 96 dpi") << ovix::kLabelFnameRect << 96 << QRect(8, 8, 65, 17);
    QTest::newRow("comd1_Browse at 96 dpi") << ovix::kBrowseRect << 96 << QRect(304, 56, 57, 27);
    QTest::newRow("design size at 144 dpi") << ovix::kDesignSize << 144 << QRect(0, 0, 750, 141);
    // 975 twips is 97.5 px at 144 dpi: the edges round, not the width.
    QTest::newRow("Label_fname at 144 dpi") << ovix::kLabelFnameRect << 144 << QRect(12, 12, 98, 26);
    QTest::newRow("comd1_Cancel at 120 dpi") << ovix::kCancelRect << 120 << QRect(540, 70, 71, 33);
  }
  void twips_to_pixels() {
    QFETCH(TwipRect, twips);
    QFETCH(int, dpi);
    QFETCH(QRect, pixels);
    QCOMPARE(ovix::TwipsToPixels(twips, dpi, dpi), pixels);
  }

  void children_sit_where_designed_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<TwipRect>("twips");
    QTest::newRow("Label_fname") << "Label_fname" << ovix::kLabelFnameRect;
    QTest::newRow("Text1") << "Text1" << ovix::kText1Rect;
    QTest::newRow("ProgressBar1") << "ProgressBar1" << ovix::kProgressBar1Rect;
    QTest::newRow("Label1") << "Label1" << ovix::kLabel1Rect;
    QTest::newRow("comd1_Browse") << "comd1_Browse" << ovix::kBrowseRect;
    QTest::newRow("comd1_Upload") << "comd1_Upload" << ovix::kUploadRect;
    QTest::newRow("comd1_Cancel") << "comd1_Cancel" << ovix::kCancelRect;
  }
  void children_sit_where_designed() {
    QFETCH(QString, name);
    QFETCH(TwipRect, twips);
    ShownFace shown;
    auto* child = shown.surface.findChild<QWidget*>(name);
    QVERIFY(child != nullptr);
    const QRect expected =
        ovix::TwipsToPixels(twips, shown.surface.logicalDpiX(), shown.surface.logicalDpiY());
    QCOMPARE(child->geometry(), expected);
    // No resize handling: a bigger surface leaves the child where it was.
    shown.surface.resize(shown.face.DesignSize() * 2);
    QCoreApplication::processEvents();
    QCOMPARE(child->geometry(), expected);
  }

  void children_stack_bottom_first() {
    QWidget surface;
    QtFace face(surface);
    QStringList stacked;
    for (QObject* child : surface.children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (widget != nullptr && !widget->isWindow()) stacked << widget->objectName();
    }
    QCOMPARE(stacked, (QStringList{"comd1_Upload", "comd1_Cancel", "comd1_Browse", "Text1", "ProgressBar1",
                                   "Label_fname", "Label1"}));
  }

  void tab_runs_from_text1_over_the_buttons() {
    ShownFace shown;
    QWidget* widget = &shown.face.Text1Widget();
    QStringList order;
    for (int i = 0; i < 4; ++i) {
      order << widget->objectName();
      do {
        widget = widget->nextInFocusChain();
      } while (widget->focusPolicy() == Qt::NoFocus || widget->isWindow());
    }
    QCOMPARE(order, (QStringList{"Text1", "comd1_Browse", "comd1_Upload", "comd1_Cancel"}));
    QCOMPARE(shown.face.ProgressBar1Widget().focusPolicy(), Qt::NoFocus);
    QCOMPARE(shown.face.Label1Widget().focusPolicy(), Qt::NoFocus);
    QCOMPARE(shown.face.LabelFnameWidget().focusPolicy(), Qt::NoFocus);
  }

  void back_colour_shows_on_every_part_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("the control") << "";
    QTest::newRow("Text1") << "Text1";
    QTest::newRow("Label1") << "Label1";
    QTest::newRow("Label_fname") << "Label_fname";
    QTest::newRow("comd1_Browse") << "comd1_Browse";
    QTest::newRow("comd1_Upload") << "comd1_Upload";
    QTest::newRow("comd1_Cancel") << "comd1_Cancel";
  }
  void back_colour_shows_on_every_part() {
    QFETCH(QString, name);
    for (Rgb color : {ovix::kFaceBackground, kOther}) {
      ShownFace shown;
      shown.ColourAll(color);
      QWidget* part = name.isEmpty() ? &shown.surface : shown.surface.findChild<QWidget*>(name);
      QVERIFY(part != nullptr);
      const QImage image = part->grab().toImage();
      // Right part of the widget, away from captions; inside any border.
      const QPoint probe(image.width() - 6, image.height() / 2);
      QCOMPARE(image.pixelColor(probe), ColorOf(color));
    }
  }

  void disabling_greys_the_button_out() {
    ShownFace shown;
    shown.ColourAll(ovix::kFaceBackground);
    QPushButton& upload = shown.face.UploadWidget();
    const QImage enabled = upload.grab().toImage();
    shown.face.Upload().SetEnabled(false);
    QVERIFY(!shown.face.Upload().Enabled());
    QVERIFY(!upload.isEnabled());
    QVERIFY(upload.grab().toImage() != enabled);
    shown.face.Upload().SetEnabled(true);
    QVERIFY(upload.isEnabled());
    QCOMPARE(upload.grab().toImage(), enabled);
  }

  void clicks_reach_the_handler_only_when_enabled() {
    ShownFace shown;
    int clicks = 0;
    shown.face.Browse().OnClick([&] { ++clicks; });
    QTest::mouseClick(&shown.face.BrowseWidget(), Qt::LeftButton);
    QCOMPARE(clicks, 1);
    shown.face.Browse().SetEnabled(false);
    QTest::mouseClick(&shown.face.BrowseWidget(), Qt::LeftButton);
    QCOMPARE(clicks, 1);
  }

  void captions_are_plain_text() {
    ShownFace shown;
    shown.face.Label1().SetCaption(u"<b>clip</b>.mp4 上传成功");
    QCOMPARE(shown.face.Label1().Caption(), std::u16string(u"<b>clip</b>.mp4 上传成功"));
    QCOMPARE(shown.face.Label1Widget().textFormat(), Qt::PlainText);
    QCOMPARE(shown.face.LabelFname().Caption(), std::u16string(u"上传文件："));
    QCOMPARE(shown.face.Browse().Caption(), std::u16string(u"浏览"));
    QCOMPARE(shown.face.Upload().Caption(), std::u16string(u"上传"));
    QCOMPARE(shown.face.Cancel().Caption(), std::u16string(u"取消"));
  }

  void refresh_paints_before_returning() {
    ShownFace shown;
    QCoreApplication::processEvents();  // the first show's paints
    ovix::testing::PaintCounter counter(shown.face.Label1Widget());
    shown.face.Label1().SetCaption(u"正在验证...");
    QCOMPARE(counter.paints(), 0);  // a plain caption waits for the loop
    shown.face.Label1().Refresh();
    QCOMPARE(counter.paints(), 1);
  }

  void progress_bar_shows_0_to_100_data() {
    QTest::addColumn<float>("set");
    QTest::addColumn<int>("shown");
    QTest::newRow("0") << 0.0f << 0;
    QTest::newRow("40") << 40.0f << 40;
    QTest::newRow("100") << 100.0f << 100;
    QTest::newRow("above the maximum") << 250.0f << 100;
    QTest::newRow("below the minimum") << -3.0f << 0;
  }
  void progress_bar_shows_0_to_100() {
    QFETCH(float, set);
    QFETCH(int, shown);
    ShownFace face;
    QCOMPARE(face.face.ProgressBar1().Value(), 0.0f);
    QCOMPARE(face.face.ProgressBar1Widget().value(), 0);
    face.face.ProgressBar1().SetValue(set);
    QCOMPARE(face.face.ProgressBar1Widget().value(), shown);
    QCOMPARE(face.face.ProgressBar1().Value(), static_cast<float>(shown));
  }

  void filter_becomes_name_filters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("name_filters");
    QTest::newRow("two pairs") << "Video|*.mp4;*.avi|Audio|*.mp3"
                               << QStringList{"Video (*.mp4 *.avi)", "Audio (*.mp3)"};
    QTest::newRow("the initial filter") << "???|*.err" << QStringList{"??? (*.err)"};
    QTest::newRow("Chinese description") << "视频文件|*.mp4" << QStringList{"视频文件 (*.mp4)"};
    QTest::newRow("spaces around patterns") << "Video| *.mp4 ; *.avi ;" << QStringList{"Video (*.mp4 *.avi)"};
    // A trailing description has no patterns to pair with.
    QTest::newRow("odd trailing piece") << "Video|*.mp4|Audio" << QStringList{"Video (*.mp4)"};
    QTest::newRow("only a description") << "Video" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("pair without patterns") << "None||Audio|*.mp3" << QStringList{"Audio (*.mp3)"};
    QTest::newRow("blank description") << "|*.mp4" << QStringList{"*.mp4 (*.mp4)"};
  }
  void filter_becomes_name_filters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, name_filters);
    QCOMPARE(ovix::NameFiltersFromFilter(filter.toStdU16String()), name_filters);
    QWidget surface;
    QtFace face(surface);
    face.SelectFile().SetFilter(filter.toStdU16String());
    QCOMPARE(face.SelectFile().Filter(), filter.toStdU16String());
    if (!name_filters.isEmpty()) QCOMPARE(face.SelectFileWidget().nameFilters(), name_filters);
  }

  void dialog_returns_the_chosen_path() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("片段 1.mp4");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ShownFace shown;
    shown.face.SelectFile().SetTitle(u"请选择要上传的媒体文件");
    shown.face.SelectFile().SetFilter(u"Video|*.mp4");
    QString title;
    ovix::testing::DialogAnswerer answer([&](QDialog& dialog) {
      title = dialog.windowTitle();
      ovix::testing::ChooseFile(dialog, path);
    });
    shown.face.SelectFile().ShowOpen();
    QCOMPARE(answer.answered(), 1);
    QCOMPARE(title, QString("请选择要上传的媒体文件"));
    QCOMPARE(shown.face.SelectFile().FileName(), path.toStdU16String());
  }

  void dialog_closed_without_a_choice_gives_no_path() {
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ShownFace shown;
    {
      ovix::testing::DialogAnswerer answer([&](QDialog& d) { ovix::testing::ChooseFile(d, path); });
      shown.face.SelectFile().ShowOpen();
    }
    QCOMPARE(shown.face.SelectFile().FileName(), path.toStdU16String());
    ovix::testing::DialogAnswerer answer([](QDialog& d) { d.reject(); });
    shown.face.SelectFile().ShowOpen();
    QCOMPARE(answer.answered(), 1);
    QCOMPARE(shown.face.SelectFile().FileName(), std::u16string());
  }

  // The user's steps: Browse, type the path (the completions pop up), Enter,
  // then a click on the face, which must reach its button. The clicks come
  // through the window, as a person's do, not straight to the button.
  void a_path_typed_with_enter_leaves_the_next_click_to_the_face() {
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ShownFace shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.surface));
    bool completions_shown = false;
    ovix::testing::DialogAnswerer answer([&](QDialog& dialog) {
      auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      QVERIFY(name != nullptr);
      // The dialog opens with the name field ready to type in.
      QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == name; }));
      QTest::keyClicks(name, path);
      // Enter once the completions offer the whole name, as a person sees them.
      completions_shown = QTest::qWaitFor([] {
        auto* popup = qobject_cast<QAbstractItemView*>(QApplication::activePopupWidget());
        return popup != nullptr && popup->model()->rowCount() > 0 &&
               popup->model()->index(0, 0).data().toString().endsWith(QStringLiteral("clip.mp4"));
      });
      QTest::keyClick(name, Qt::Key_Return);
      // A dialog that took no Enter must not hold the test.
      QTimer::singleShot(10'000, &dialog, &QDialog::reject);
    });
    int browses = 0;
    int uploads = 0;
    shown.face.Browse().OnClick([&] {
      ++browses;
      shown.face.SelectFile().ShowOpen();
    });
    shown.face.Upload().OnClick([&] { ++uploads; });
    QWindow& window = *shown.surface.windowHandle();
    QTest::mouseClick(&window, Qt::LeftButton, {}, shown.face.BrowseWidget().geometry().center());
    QTRY_COMPARE(answer.answered(), 1);
    QTRY_VERIFY(!shown.face.SelectFileWidget().isVisible());
    QVERIFY2(completions_shown, "the dialog showed no completions: the case is not the user's");
    QCOMPARE(browses, 1);
    QCOMPARE(shown.face.SelectFile().FileName(), path.toStdU16String());

    QTest::mouseClick(&window, Qt::LeftButton, {}, shown.face.UploadWidget().geometry().center());
    QTRY_COMPARE(uploads, 1);
  }

  // Not the working directory (for a program started from a menu, often
  // where it is installed): the home folder, then the last chosen file's
  // folder while it is there.
  void dialog_starts_at_home_then_where_the_last_file_was() {
    QTemporaryDir install;
    QTemporaryDir media;
    const QString path = media.filePath("clip.mp4");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(install.path()));

    ShownFace shown;
    struct Step {
      const char* name;
      QString choose;  // empty: closed without a choice
      QString starts_in;
    };
    const QString home = QDir(QDir::homePath()).canonicalPath();
    const QString folder = QDir(media.path()).canonicalPath();
    const Step steps[] = {
        {"the first time", path, home},
        {"after a choice", QString(), folder},
        {"after a dialog closed without one", QString(), folder},
        {"once that folder is gone", QString(), home},
    };
    for (const Step& step : steps) {
      if (QByteArray(step.name) == "once that folder is gone") QVERIFY(media.remove());
      QString started;
      ovix::testing::DialogAnswerer answer([&](QDialog& dialog) {
        started = QDir(static_cast<QFileDialog&>(dialog).directory()).canonicalPath();
        if (step.choose.isEmpty()) dialog.reject(); else ovix::testing::ChooseFile(dialog, step.choose);
      });
      shown.face.SelectFile().ShowOpen();
      QCOMPARE(answer.answered(), 1);
      QVERIFY2(started == step.starts_in, qPrintable(QString("%1: %2, not %3").arg(step.name, started, step.starts_in)));
    }
    QVERIFY(QDir::setCurrent(before));
  }

  // Qt's own texts in the dialog follow the process's locale, beside the
  // control's Chinese ones. The ctest entry qt_face_test_zh runs this under
  // a Chinese locale.
  void dialog_speaks_the_locales_language() {
    if (QLocale().language() != QLocale::Chinese) QSKIP("needs a Chinese locale (LC_ALL=zh_CN.UTF-8)");
    QWidget surface;
    QtFace face(surface);
    QFileDialog& dialog = face.SelectFileWidget();
    auto* look_in = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    auto* file_name = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(look_in != nullptr && file_name != nullptr && buttons != nullptr);
    QCOMPARE(look_in->text(), QString("查找范围："));
    QCOMPARE(file_name->text(), QString("文件名称(&N)："));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QString("取消"));
    // A second face adds no second translator: the texts stay.
    QWidget other;
    QtFace again(other);
    QCOMPARE(again.SelectFileWidget().findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(),
             QString("查找范围："));
  }

  void message_box_is_modal_with_the_text() {
    ShownFace shown;
    QString text;
    bool modal = false;
    ovix::testing::DialogAnswerer answer([&](QDialog& dialog) {
      auto* box = qobject_cast<QMessageBox*>(&dialog);
      QVERIFY(box != nullptr);
      text = box->text();
      modal = box->isModal();
      box->accept();
    });
    shown.face.Box().Show(u"无法转换时间 <1>");
    QCOMPARE(answer.answered(), 1);
    QCOMPARE(text, QString("无法转换时间 <1>"));
    QVERIFY(modal);
  }

  void every_yield_handles_pending_events_without_an_interval() {
    QWidget surface;
    QtFace face(surface, std::chrono::microseconds(0));
    for (int i = 0; i < 3; ++i) {
      bool ran = false;
      QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
      face.Loop().Yield();
      QVERIFY(ran);
    }
  }

  void yields_within_the_interval_return_at_once() {
    QWidget surface;
    QtFace face(surface, std::chrono::hours(1));
    int ran = 0;
    QMetaObject::invokeMethod(qApp, [&] { ++ran; }, Qt::QueuedConnection);
    face.Loop().Yield();  // the first one handles them
    QCOMPARE(ran, 1);
    QMetaObject::invokeMethod(qApp, [&] { ++ran; }, Qt::QueuedConnection);
    face.Loop().Yield();
    QCOMPARE(ran, 1);
    QCoreApplication::processEvents();
    QCOMPARE(ran, 2);
  }
};

QTEST_MAIN(QtFaceTest)
#include "qt_face_test.moc"
