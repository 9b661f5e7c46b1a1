// The upload control's face built from Qt Widgets: the hosted controls of
// face/face.h laid out on a host widget as designed, in twips converted to
// the host's logical pixels.
//
//   QWidget surface;
//   ovix::QtFace face(surface);            // children of `surface`
//   face.Label1().SetCaption(u"正在验证...");
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include "face/face.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace ovix {

// Twips as designed: 1440 to the inch.
struct TwipRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

inline constexpr TwipRect kDesignSize{0, 0, 7500, 1410};
inline constexpr TwipRect kLabelFnameRect{120, 120, 975, 255};
inline constexpr TwipRect kText1Rect{1080, 120, 6195, 300};
inline constexpr TwipRect kProgressBar1Rect{120, 480, 7260, 300};
inline constexpr TwipRect kLabel1Rect{120, 960, 4420, 375};
inline constexpr TwipRect kBrowseRect{4560, 840, 850, 400};
inline constexpr TwipRect kUploadRect{5520, 840, 850, 400};
inline constexpr TwipRect kCancelRect{6480, 840, 850, 400};

// Device-independent pixels at the given logical dots per inch, each edge
// rounded on its own so that neighbouring controls keep their gaps.
QRect TwipsToPixels(const TwipRect& twips, int dpi_x, int dpi_y);

// "Video|*.mp4;*.avi|Audio|*.mp3" -> {"Video (*.mp4 *.avi)", "Audio (*.mp3)"}.
// A description without patterns at the end of the text is dropped; no pair
// at all gives an empty list (the dialog then lists every file).
QStringList NameFiltersFromFilter(const std::u16string& filter);

// Qt's own texts (the file dialog's labels and buttons) in the language of
// QLocale(), from the translations that Qt installs; once per application,
// and not when the application has them translated already.
void LoadQtTranslations();

QString ToQString(const std::u16string& text);
std::u16string FromQString(const QString& text);

// How often the transfer's yields let Qt handle events. Handling them costs
// about a microsecond even when none is pending, as much as sending a
// 1000-byte chunk on loopback; a yield that comes sooner after the last one
// returns at once. A click then waits at most this long, plus one chunk.
inline constexpr std::chrono::microseconds kYieldInterval{100};

class QtFace final : public Face {
 public:
  // Creates the children on `surface`, which owns them, and fixes their
  // places; `surface` must outlive the face. A zero interval makes every
  // yield handle the pending events.
  explicit QtFace(QWidget& surface, std::chrono::microseconds yield_interval = kYieldInterval);
  ~QtFace() override;
  QtFace(const QtFace&) = delete;
  QtFace& operator=(const QtFace&) = delete;

  void SetBackColor(Rgb color) override;
  Label& LabelFname() override;
  Label& Label1() override;
  TextBox& Text1() override;
  ProgressBar& ProgressBar1() override;
  CommandButton& Browse() override;
  CommandButton& Upload() override;
  CommandButton& Cancel() override;
  OpenFileDialog& SelectFile() override;
  MessageBox& Box() override;
  MessageLoop& Loop() override;

  // The design size in the surface's pixels.
  [[nodiscard]] QSize DesignSize() const;

  // The widgets themselves, for hosts that place them and tests that click.
  [[nodiscard]] QLabel& LabelFnameWidget() const;
  [[nodiscard]] QLabel& Label1Widget() const;
  [[nodiscard]] QLineEdit& Text1Widget() const;
  [[nodiscard]] QProgressBar& ProgressBar1Widget() const;
  [[nodiscard]] QPushButton& BrowseWidget() const;
  [[nodiscard]] QPushButton& UploadWidget() const;
  [[nodiscard]] QPushButton& CancelWidget() const;
  [[nodiscard]] QFileDialog& SelectFileWidget() const;

 private:
  struct Parts;
  QWidget& surface_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace ovix
