// A face without a screen, for tests and the command line: every caption,
// text, value, colour and enabled state can be read back, the host decides
// what the open-file dialog answers, and the loop's yield runs the actions
// that the host queued.
//
//   ovix::HeadlessFace face;
//   face.SelectFile().Choose(u"/tmp/clip.mp4");
//   face.Loop().AtYield(3, [&] { face.Cancel().Click(); });
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "face/face.h"

namespace ovix {

// History (every caption, every value) is kept only when asked for: a host
// that uploads a large file through this face would otherwise keep one entry
// per 1000-byte chunk.
class HeadlessLabel final : public Label {
 public:
  void KeepHistory(bool keep) { keep_history_ = keep; }
  void SetCaption(const std::u16string& caption) override;
  [[nodiscard]] std::u16string Caption() const override { return caption_; }
  void Refresh() override;
  void SetBackColor(Rgb color) override { back_color_ = color; }

  [[nodiscard]] Rgb BackColor() const { return back_color_; }
  // With history: every caption set, in order.
  [[nodiscard]] const std::vector<std::u16string>& Captions() const { return captions_; }
  // With history: the caption at each repaint, in order: what the user saw
  // while the thread was busy.
  [[nodiscard]] const std::vector<std::u16string>& Shown() const { return shown_; }
  [[nodiscard]] std::size_t RefreshCount() const { return refreshes_; }
  // The caption is on screen: repainted since it was last set.
  [[nodiscard]] bool Painted() const { return painted_; }
  void ClearHistory();

 private:
  std::u16string caption_;
  Rgb back_color_{};
  std::vector<std::u16string> captions_;
  std::vector<std::u16string> shown_;
  std::size_t refreshes_ = 0;
  bool painted_ = true;
  bool keep_history_ = false;
};

class HeadlessTextBox final : public TextBox {
 public:
  void SetText(const std::u16string& text) override { text_ = text; }
  [[nodiscard]] std::u16string Text() const override { return text_; }
  void SetBackColor(Rgb color) override { back_color_ = color; }
  [[nodiscard]] Rgb BackColor() const { return back_color_; }

 private:
  std::u16string text_;
  Rgb back_color_{};
};

class HeadlessButton final : public CommandButton {
 public:
  explicit HeadlessButton(std::u16string caption) : caption_(std::move(caption)) {}
  void OnClick(std::function<void()> handler) override { handler_ = std::move(handler); }
  void SetEnabled(bool enabled) override { enabled_ = enabled; }
  [[nodiscard]] bool Enabled() const override { return enabled_; }
  void SetBackColor(Rgb color) override { back_color_ = color; }
  [[nodiscard]] std::u16string Caption() const override { return caption_; }
  [[nodiscard]] Rgb BackColor() const { return back_color_; }

  // What a user's click does: nothing on a disabled button. Returns whether
  // the handler ran.
  bool Click();
  [[nodiscard]] std::size_t ClickCount() const { return clicks_; }

 private:
  std::u16string caption_;
  std::function<void()> handler_;
  bool enabled_ = true;
  Rgb back_color_{};
  std::size_t clicks_ = 0;
};

class HeadlessProgressBar final : public ProgressBar {
 public:
  // Out-of-range values are stored as given, so that tests see them.
  void SetValue(float value) override;
  [[nodiscard]] float Value() const override { return value_; }
  void KeepHistory(bool keep) { keep_history_ = keep; }
  // With history: every value set, in order.
  [[nodiscard]] const std::vector<float>& Values() const { return values_; }

 private:
  float value_ = 0;
  std::vector<float> values_;
  bool keep_history_ = false;
};

// The dialog answers each ShowOpen with what the host set: a chosen file,
// or a close without a choice (the previous file name then stays).
class HeadlessDialog final : public OpenFileDialog {
 public:
  void SetTitle(const std::u16string& title) override { title_ = title; }
  [[nodiscard]] std::u16string Title() const { return title_; }
  // Refuses only what the refusal rule says (none by default: the Qt
  // dialog takes any text).
  void SetFilter(const std::u16string& filter) override;
  [[nodiscard]] std::u16string Filter() const override { return filter_; }
  void ShowOpen() override;
  [[nodiscard]] std::u16string FileName() const override { return file_name_; }

  // The next ShowOpen chooses this path (until changed).
  void Choose(std::u16string path) { answer_ = std::move(path); }
  // The next ShowOpen closes without a choice.
  void CloseWithoutChoice() { answer_.reset(); }
  // Filters for which the rule returns true throw ovix::Error(5).
  void RefuseFilterWhen(std::function<bool(const std::u16string&)> rule) { refuse_ = std::move(rule); }
  [[nodiscard]] std::size_t ShowCount() const { return shows_; }

 private:
  std::u16string title_;
  std::u16string filter_;
  std::u16string file_name_;
  std::optional<std::u16string> answer_;
  std::function<bool(const std::u16string&)> refuse_;
  std::size_t shows_ = 0;
};

class HeadlessMessageBox final : public MessageBox {
 public:
  void Show(const std::u16string& text) override { texts_.push_back(text); }
  [[nodiscard]] const std::vector<std::u16string>& Texts() const { return texts_; }

 private:
  std::vector<std::u16string> texts_;
};

// The message loop: a queue of host actions, run inside Yield (or by
// RunPending between uploads), and hooks called at every yield. Like a real
// message loop it belongs to one thread; other threads hand their work over
// through a hook that polls them.
class HeadlessLoop final : public MessageLoop {
 public:
  // First the hooks with the yield's number (1 for the first), then every
  // action queued before this yield began, in order. Actions queued while
  // it runs wait for the next yield.
  void Yield() override;

  void Post(std::function<void()> action);
  // Runs at every yield; the argument is the yield's number.
  void OnYield(std::function<void(std::size_t)> hook);
  // Runs the action inside the n-th yield (counted from the start).
  void AtYield(std::size_t n, std::function<void()> action);
  // Runs the queued actions outside any yield, as an idle loop would.
  void RunPending();

  [[nodiscard]] std::size_t YieldCount() const { return yields_; }
  [[nodiscard]] std::size_t PendingCount() const { return queue_.size(); }

 private:
  void RunQueued();

  std::deque<std::function<void()>> queue_;
  std::vector<std::function<void(std::size_t)>> hooks_;
  std::size_t yields_ = 0;
};

class HeadlessFace final : public Face {
 public:
  enum class History { kOff, kKeep };
  // kKeep: the labels and the progress bar record every caption and value.
  explicit HeadlessFace(History history = History::kOff);

  // The parts with their read-back and host operations.
  void SetBackColor(Rgb color) override { back_color_ = color; }
  HeadlessLabel& LabelFname() override { return label_fname_; }
  HeadlessLabel& Label1() override { return label1_; }
  HeadlessTextBox& Text1() override { return text1_; }
  HeadlessProgressBar& ProgressBar1() override { return progress_; }
  HeadlessButton& Browse() override { return browse_; }
  HeadlessButton& Upload() override { return upload_; }
  HeadlessButton& Cancel() override { return cancel_; }
  HeadlessDialog& SelectFile() override { return dialog_; }
  HeadlessMessageBox& Box() override { return box_; }
  HeadlessLoop& Loop() override { return loop_; }
  [[nodiscard]] Rgb BackColor() const { return back_color_; }

 private:
  Rgb back_color_{};
  HeadlessLabel label_fname_;
  HeadlessLabel label1_;
  HeadlessTextBox text1_;
  HeadlessProgressBar progress_;
  HeadlessButton browse_{u"浏览"};
  HeadlessButton upload_{u"上传"};
  HeadlessButton cancel_{u"取消"};
  HeadlessDialog dialog_;
  HeadlessMessageBox box_;
  HeadlessLoop loop_;
};

}  // namespace ovix
