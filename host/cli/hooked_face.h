// The face of the command-line containers: the headless face's parts, except
// for a status line and a progress bar that keep only their current value
// (a transfer sets both once per 1000-byte chunk, so a history would grow
// with the file), and hooks that tell the container when the status line
// changes, when anything that a host mirrors changes (status line, progress
// bar, Text1, the buttons' enabled states), and when the control yields to
// the message loop: the container prints or sends the one and does its own
// work (a Ctrl-C, a host's command) in the other.
#pragma once

#include <functional>
#include <string>

#include "face/face.h"

namespace ovix::cli {

class HookedFace : public Face {
 public:
  // Called with the new caption whenever the status line's caption changes.
  using StatusHook = std::function<void(const std::u16string&)>;
  // Called after any of the mirrored parts changed.
  using ChangeHook = std::function<void()>;
  // Called at each yield, before the inner loop handles its messages.
  using YieldHook = std::function<void()>;

  explicit HookedFace(Face& inner)
      : inner_(inner),
        text1_(inner.Text1(), change_),
        browse_(inner.Browse(), change_),
        upload_(inner.Upload(), change_),
        cancel_(inner.Cancel(), change_),
        dialog_(&inner.SelectFile()),
        loop_(inner.Loop()) {
    label1_.change = &change_;
    progress_.change = &change_;
  }

  void OnStatus(StatusHook hook) { label1_.hook = std::move(hook); }
  void OnChange(ChangeHook hook) { change_ = std::move(hook); }
  void OnYield(YieldHook hook) { loop_.hook = std::move(hook); }
  // Browse shows this dialog instead of the inner face's; it must outlive the face.
  void UseDialog(OpenFileDialog& dialog) { dialog_ = &dialog; }
  // How many yields there have been.
  [[nodiscard]] unsigned long long Yields() const { return loop_.count; }

  void SetBackColor(Rgb color) override { inner_.SetBackColor(color); }
  Label& LabelFname() override { return inner_.LabelFname(); }
  Label& Label1() override { return label1_; }
  TextBox& Text1() override { return text1_; }
  ProgressBar& ProgressBar1() override { return progress_; }
  CommandButton& Browse() override { return browse_; }
  CommandButton& Upload() override { return upload_; }
  CommandButton& Cancel() override { return cancel_; }
  OpenFileDialog& SelectFile() override { return *dialog_; }
  MessageBox& Box() override { return inner_.Box(); }
  MessageLoop& Loop() override { return loop_; }

 private:
  static void Notify(const ChangeHook* change) {
    if (change != nullptr && *change) (*change)();
  }
  struct StatusLabel : Label {
    void SetCaption(const std::u16string& text) override {
      if (text == caption) return;
      caption = text;
      if (hook) hook(caption);
      Notify(change);
    }
    std::u16string Caption() const override { return caption; }
    void Refresh() override {}
    void SetBackColor(Rgb) override {}
    std::u16string caption;
    StatusHook hook;
    const ChangeHook* change = nullptr;
  };
  struct ValueBar : ProgressBar {
    void SetValue(float v) override {
      if (v == value) return;
      value = v;
      Notify(change);
    }
    float Value() const override { return value; }
    float value = 0;
    const ChangeHook* change = nullptr;
  };
  struct WatchedTextBox : TextBox {
    WatchedTextBox(TextBox& inner, const ChangeHook& change) : inner(inner), change(change) {}
    void SetText(const std::u16string& text) override {
      bool changed = text != inner.Text();
      inner.SetText(text);
      if (changed) Notify(&change);
    }
    std::u16string Text() const override { return inner.Text(); }
    void SetBackColor(Rgb color) override { inner.SetBackColor(color); }
    TextBox& inner;
    const ChangeHook& change;
  };
  struct WatchedButton : CommandButton {
    WatchedButton(CommandButton& inner, const ChangeHook& change) : inner(inner), change(change) {}
    void OnClick(std::function<void()> handler) override { inner.OnClick(std::move(handler)); }
    void SetEnabled(bool enabled) override {
      bool changed = enabled != inner.Enabled();
      inner.SetEnabled(enabled);
      if (changed) Notify(&change);
    }
    bool Enabled() const override { return inner.Enabled(); }
    void SetBackColor(Rgb color) override { inner.SetBackColor(color); }
    std::u16string Caption() const override { return inner.Caption(); }
    CommandButton& inner;
    const ChangeHook& change;
  };
  struct HookedLoop : MessageLoop {
    explicit HookedLoop(MessageLoop& inner) : inner(inner) {}
    void Yield() override {
      ++count;
      if (hook) hook();
      inner.Yield();
    }
    MessageLoop& inner;
    YieldHook hook;
    unsigned long long count = 0;
  };

  Face& inner_;
  ChangeHook change_;
  StatusLabel label1_;
  ValueBar progress_;
  WatchedTextBox text1_;
  WatchedButton browse_;
  WatchedButton upload_;
  WatchedButton cancel_;
  OpenFileDialog* dialog_;
  HookedLoop loop_;
};

}  // namespace ovix::cli
