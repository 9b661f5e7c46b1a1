#include "face/qt/qt_face.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStringView>
#include <QTranslator>
#include <QWidget>

namespace ovix {
namespace {

int Round(int twips, int dpi) { return (twips * dpi + 720) / 1440; }

QColor ToQColor(Rgb color) { return QColor(color.red, color.green, color.blue); }

void FillWith(QWidget& widget, QPalette::ColorRole role, Rgb color) {
  QPalette palette = widget.palette();
  palette.setColor(role, ToQColor(color));
  widget.setPalette(palette);
  widget.setAutoFillBackground(true);
}

// Called once per chunk with the same text most of the time: compares
// without converting so that an unchanged caption costs no allocation.
bool SameText(const QString& shown, const std::u16string& text) {
  return QStringView(text.data(), static_cast<qsizetype>(text.size())) == shown;
}

class QtLabel final : public Label {
 public:
  explicit QtLabel(QLabel& widget) : widget_(widget) {}
  void SetCaption(const std::u16string& caption) override {
    if (!SameText(widget_.text(), caption)) widget_.setText(ToQString(caption));
  }
  std::u16string Caption() const override { return FromQString(widget_.text()); }
  void Refresh() override { widget_.repaint(); }
  void SetBackColor(Rgb color) override { FillWith(widget_, QPalette::Window, color); }

 private:
  QLabel& widget_;
};

class QtTextBox final : public TextBox {
 public:
  explicit QtTextBox(QLineEdit& widget) : widget_(widget) {}
  void SetText(const std::u16string& text) override { widget_.setText(ToQString(text)); }
  std::u16string Text() const override { return FromQString(widget_.text()); }
  void SetBackColor(Rgb color) override {
    QPalette palette = widget_.palette();
    palette.setColor(QPalette::Base, ToQColor(color));
    widget_.setPalette(palette);
  }

 private:
  QLineEdit& widget_;
};

// Buttons in the graphical style: the face colour fills them, with a raised
// edge shaded from the same colour so that they still read as buttons.
class QtCommandButton final : public CommandButton {
 public:
  explicit QtCommandButton(QPushButton& widget) : widget_(widget) {
    clicked_ = QObject::connect(&widget_, &QPushButton::clicked, [this] {
      if (handler_) handler_();
    });
  }
  // The button may outlive the face by a moment while its parent goes.
  ~QtCommandButton() override { QObject::disconnect(clicked_); }
  QtCommandButton(const QtCommandButton&) = delete;
  QtCommandButton& operator=(const QtCommandButton&) = delete;
  void OnClick(std::function<void()> handler) override { handler_ = std::move(handler); }
  void SetEnabled(bool enabled) override { widget_.setEnabled(enabled); }
  bool Enabled() const override { return widget_.isEnabled(); }
  void SetBackColor(Rgb color) override {
    const QColor face = ToQColor(color);
    const QString light = face.lighter(150).name();
    const QString dark = face.darker(170).name();
    widget_.setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 2px solid;"
                                         " border-color: %2 %3 %3 %2; }"
                                         "QPushButton:pressed { border-color: %3 %2 %2 %3; }")
                              .arg(face.name(), light, dark));
  }
  std::u16string Caption() const override { return FromQString(widget_.text()); }

 private:
  QPushButton& widget_;
  std::function<void()> handler_;
  QMetaObject::Connection clicked_;
};

class QtProgressBar final : public ProgressBar {
 public:
  explicit QtProgressBar(QProgressBar& widget) : widget_(widget) {}
  // The bar shows 0 to 100; a value outside is shown at the nearer end.
  void SetValue(float value) override {
    const float shown = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 100.0f);
    value_ = shown;
    widget_.setValue(static_cast<int>(std::lround(shown)));
  }
  float Value() const override { return value_; }

 private:
  QProgressBar& widget_;
  float value_ = 0.0f;
};

class QtOpenFileDialog final : public OpenFileDialog {
 public:
  explicit QtOpenFileDialog(QFileDialog& widget) : widget_(widget) {}
  void SetTitle(const std::u16string& title) override { widget_.setWindowTitle(ToQString(title)); }
  void SetFilter(const std::u16string& filter) override {
    widget_.setNameFilters(NameFiltersFromFilter(filter));
    filter_ = filter;
  }
  std::u16string Filter() const override { return filter_; }
  void ShowOpen() override {
    file_name_.clear();
    // Not the working directory, which for a program started from a menu
    // is often where it is installed.
    const QDir last(last_folder_);
    widget_.setDirectory(!last_folder_.isEmpty() && last.exists() ? last_folder_ : QDir::homePath());
    const int result = widget_.exec();
    ClosePopups();
    if (result != QDialog::Accepted) return;
    const QStringList chosen = widget_.selectedFiles();
    if (chosen.isEmpty()) return;
    file_name_ = FromQString(chosen.front());
    last_folder_ = QFileInfo(chosen.front()).absolutePath();
  }
  std::u16string FileName() const override { return file_name_; }

 private:
  // The dialog is kept for the next Browse, so the file name's completions,
  // open when Enter accepted a typed path, would stay the application's
  // active popup (a window of their own, not the dialog's child), and the
  // next click anywhere would only close them.
  void ClosePopups() {
    for (QCompleter* completer : widget_.findChildren<QCompleter*>()) {
      if (QAbstractItemView* popup = completer->popup(); popup->isVisible()) popup->hide();
    }
  }

  QFileDialog& widget_;
  std::u16string filter_;
  std::u16string file_name_;
  QString last_folder_;
};

class QtMessageBox final : public MessageBox {
 public:
  explicit QtMessageBox(QWidget& parent) : parent_(parent) {}
  void Show(const std::u16string& text) override {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("OvixUpload"), ToQString(text), QMessageBox::Ok,
                    &parent_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }

 private:
  QWidget& parent_;
};

class QtMessageLoop final : public MessageLoop {
 public:
  explicit QtMessageLoop(std::chrono::microseconds interval) : interval_(interval) {}
  void Yield() override {
    using Clock = std::chrono::steady_clock;
    if (handled_ && interval_.count() > 0 && Clock::now() - last_ < interval_) return;
    QCoreApplication::processEvents();
    handled_ = true;
    last_ = Clock::now();
  }

 private:
  std::chrono::microseconds interval_;
  bool handled_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

QRect TwipsToPixels(const TwipRect& twips, int dpi_x, int dpi_y) {
  const int left = Round(twips.left, dpi_x);
  const int top = Round(twips.top, dpi_y);
  const int right = Round(twips.left + twips.width, dpi_x);
  const int bottom = Round(twips.top + twips.height, dpi_y);
  return QRect(left, top, right - left, bottom - top);
}

QStringList NameFiltersFromFilter(const std::u16string& filter) {
  const QStringList pieces = ToQString(filter).split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : pieces[i + 1].split(u';')) {
      if (const QString trimmed = pattern.trimmed(); !trimmed.isEmpty()) patterns << trimmed;
    }
    if (patterns.isEmpty()) continue;
    const QString joined = patterns.join(u' ');
    const QString description = pieces[i].trimmed().isEmpty() ? joined : pieces[i];
    filters << QStringLiteral("%1 (%2)").arg(description, joined);
  }
  return filters;
}

void LoadQtTranslations() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || app->property("ovixQtTranslations").toBool()) return;
  app->setProperty("ovixQtTranslations", true);
  // A host that translates Qt itself keeps its own.
  if (QCoreApplication::translate("QFileDialog", "Look in:") != QLatin1String("Look in:")) return;
  auto* translator = new QTranslator(app);
  if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }
std::u16string FromQString(const QString& text) { return text.toStdU16String(); }

struct QtFace::Parts {
  // Created in stacking order, bottom first: a later sibling is drawn above
  // an earlier one where they overlap (Label_fname over the left edge of Text1).
  Parts(QWidget& surface, std::chrono::microseconds yield_interval)
      : upload(new QPushButton(QStringLiteral("上传"), &surface)),
        cancel(new QPushButton(QStringLiteral("取消"), &surface)),
        browse(new QPushButton(QStringLiteral("浏览"), &surface)),
        text1(new QLineEdit(&surface)),
        dialog(new QFileDialog(&surface)),
        progress(new QProgressBar(&surface)),
        label_fname(new QLabel(QStringLiteral("上传文件："), &surface)),
        label1(new QLabel(&surface)),
        label_fname_face(*label_fname),
        label1_face(*label1),
        text1_face(*text1),
        progress_face(*progress),
        browse_face(*browse),
        upload_face(*upload),
        cancel_face(*cancel),
        dialog_face(*dialog),
        box_face(surface),
        loop_face(yield_interval) {}

  QPushButton* upload;
  QPushButton* cancel;
  QPushButton* browse;
  QLineEdit* text1;
  QFileDialog* dialog;
  QProgressBar* progress;
  QLabel* label_fname;
  QLabel* label1;

  QtLabel label_fname_face;
  QtLabel label1_face;
  QtTextBox text1_face;
  QtProgressBar progress_face;
  QtCommandButton browse_face;
  QtCommandButton upload_face;
  QtCommandButton cancel_face;
  QtOpenFileDialog dialog_face;
  QtMessageBox box_face;
  QtMessageLoop loop_face;
};

QtFace::QtFace(QWidget& surface, std::chrono::microseconds yield_interval)
    : surface_(surface),
      // The translations first: the dialog takes its texts when it is made.
      parts_([&] {
        LoadQtTranslations();
        return std::make_unique<Parts>(surface, yield_interval);
      }()) {
  Parts& p = *parts_;
  p.upload->setObjectName(QStringLiteral("comd1_Upload"));
  p.cancel->setObjectName(QStringLiteral("comd1_Cancel"));
  p.browse->setObjectName(QStringLiteral("comd1_Browse"));
  p.text1->setObjectName(QStringLiteral("Text1"));
  p.dialog->setObjectName(QStringLiteral("CommonDialog_SelectFile"));
  p.progress->setObjectName(QStringLiteral("ProgressBar1"));
  p.label_fname->setObjectName(QStringLiteral("Label_fname"));
  p.label1->setObjectName(QStringLiteral("Label1"));

  // File names reach the status line: never let them be read as markup.
  for (QLabel* label : {p.label_fname, p.label1}) {
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  p.progress->setRange(0, 100);
  p.progress->setValue(0);
  p.progress->setTextVisible(false);

  // A dialog of our own rather than the desktop's, so that it behaves the
  // same everywhere and can be driven without a person.
  p.dialog->setOption(QFileDialog::DontUseNativeDialog);
  p.dialog->setFileMode(QFileDialog::ExistingFile);
  p.dialog->setAcceptMode(QFileDialog::AcceptOpen);
  p.dialog->setWindowModality(Qt::ApplicationModal);

  const int dpi_x = surface.logicalDpiX();
  const int dpi_y = surface.logicalDpiY();
  p.label_fname->setGeometry(TwipsToPixels(kLabelFnameRect, dpi_x, dpi_y));
  p.text1->setGeometry(TwipsToPixels(kText1Rect, dpi_x, dpi_y));
  p.progress->setGeometry(TwipsToPixels(kProgressBar1Rect, dpi_x, dpi_y));
  p.label1->setGeometry(TwipsToPixels(kLabel1Rect, dpi_x, dpi_y));
  p.browse->setGeometry(TwipsToPixels(kBrowseRect, dpi_x, dpi_y));
  p.upload->setGeometry(TwipsToPixels(kUploadRect, dpi_x, dpi_y));
  p.cancel->setGeometry(TwipsToPixels(kCancelRect, dpi_x, dpi_y));

  QWidget::setTabOrder(p.text1, p.browse);
  QWidget::setTabOrder(p.browse, p.upload);
  QWidget::setTabOrder(p.upload, p.cancel);
}

QtFace::~QtFace() = default;

void QtFace::SetBackColor(Rgb color) { FillWith(surface_, QPalette::Window, color); }
Label& QtFace::LabelFname() { return parts_->label_fname_face; }
Label& QtFace::Label1() { return parts_->label1_face; }
TextBox& QtFace::Text1() { return parts_->text1_face; }
ProgressBar& QtFace::ProgressBar1() { return parts_->progress_face; }
CommandButton& QtFace::Browse() { return parts_->browse_face; }
CommandButton& QtFace::Upload() { return parts_->upload_face; }
CommandButton& QtFace::Cancel() { return parts_->cancel_face; }
OpenFileDialog& QtFace::SelectFile() { return parts_->dialog_face; }
MessageBox& QtFace::Box() { return parts_->box_face; }
MessageLoop& QtFace::Loop() { return parts_->loop_face; }

QSize QtFace::DesignSize() const {
  return TwipsToPixels(kDesignSize, surface_.logicalDpiX(), surface_.logicalDpiY()).size();
}

QLabel& QtFace::LabelFnameWidget() const { return *parts_->label_fname; }
QLabel& QtFace::Label1Widget() const { return *parts_->label1; }
QLineEdit& QtFace::Text1Widget() const { return *parts_->text1; }
QProgressBar& QtFace::ProgressBar1Widget() const { return *parts_->progress; }
QPushButton& QtFace::BrowseWidget() const { return *parts_->browse; }
QPushButton& QtFace::UploadWidget() const { return *parts_->upload; }
QPushButton& QtFace::CancelWidget() const { return *parts_->cancel; }
QFileDialog& QtFace::SelectFileWidget() const { return *parts_->dialog; }

}  // namespace ovix
