// The hosted controls that make up the upload control's face, and the yield
// to the message loop.
//
// The control only ever talks to these interfaces; face/headless/ gives a
// face that tests and the command line drive, face/qt/ the real one.
//
//   face.Label1().SetCaption(u"正在验证...");
//   face.Label1().Refresh();   // visible although the thread stays busy
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ovix {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// RGB(234, 243, 255), the pale blue of the face.
inline constexpr Rgb kFaceBackground{234, 243, 255};

class Label {
 public:
  virtual ~Label() = default;
  virtual void SetCaption(const std::u16string& caption) = 0;
  [[nodiscard]] virtual std::u16string Caption() const = 0;
  // Repaints now, while the caller keeps the thread busy.
  virtual void Refresh() = 0;
  virtual void SetBackColor(Rgb color) = 0;
};

class TextBox {
 public:
  virtual ~TextBox() = default;
  virtual void SetText(const std::u16string& text) = 0;
  [[nodiscard]] virtual std::u16string Text() const = 0;
  virtual void SetBackColor(Rgb color) = 0;
};

class CommandButton {
 public:
  virtual ~CommandButton() = default;
  // The handler runs on the UI thread for each click of an enabled button.
  virtual void OnClick(std::function<void()> handler) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  [[nodiscard]] virtual bool Enabled() const = 0;
  virtual void SetBackColor(Rgb color) = 0;
  [[nodiscard]] virtual std::u16string Caption() const = 0;
};

// Range 0 to 100.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual void SetValue(float value) = 0;
  [[nodiscard]] virtual float Value() const = 0;
};

class OpenFileDialog {
 public:
  virtual ~OpenFileDialog() = default;
  virtual void SetTitle(const std::u16string& title) = 0;
  // "Description|patterns|Description|patterns". Throws ovix::Error when the
  // dialog refuses the text; the old filter then stays.
  virtual void SetFilter(const std::u16string& filter) = 0;
  [[nodiscard]] virtual std::u16string Filter() const = 0;
  // Modal. Returns normally also when the user closes it without a choice.
  virtual void ShowOpen() = 0;
  // The full path of the chosen file, empty until one was chosen.
  [[nodiscard]] virtual std::u16string FileName() const = 0;
};

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Modal, with an OK button only.
  virtual void Show(const std::u16string& text) = 0;
};

class MessageLoop {
 public:
  virtual ~MessageLoop() = default;
  // Handles every message pending for the thread, then returns.
  virtual void Yield() = 0;
};

// One instance of the face: the children of the control, in its own colours.
class Face {
 public:
  virtual ~Face() = default;
  virtual void SetBackColor(Rgb color) = 0;  // the control itself
  virtual Label& LabelFname() = 0;
  virtual Label& Label1() = 0;
  virtual TextBox& Text1() = 0;
  virtual ProgressBar& ProgressBar1() = 0;
  virtual CommandButton& Browse() = 0;
  virtual CommandButton& Upload() = 0;
  virtual CommandButton& Cancel() = 0;
  virtual OpenFileDialog& SelectFile() = 0;
  virtual MessageBox& Box() = 0;
  virtual MessageLoop& Loop() = 0;
};

}  // namespace ovix
