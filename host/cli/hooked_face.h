// The face of the command-line containers: the headless face's parts, except
// for a status line and a progress bar that keep only their current value
// (a transfer sets both once per 1000-byte chunk, so a history would grow
// with the file), and hooks that tell the container when the status line
// changes and when the control yields to the message loop: the container
// prints the one and does its own work (a Ctrl-C, a host's command) in the
// other.
#pragma once

#include <functional>
#include <string>

#include "platform/face.h"

namespace ovix::cli {

class HookedFace : public Face {
 public:
  // Called with the new caption whenever the status line's caption changes.
  using StatusHook = std::function<void(const std::u16string&)>;
  // Called at each yield, before the inner loop handles its messages.
  using YieldHook = std::function<void()>;

  explicit HookedFace(Face& inner) : inner_(inner), loop_(inner.Loop()) {}

  void OnStatus(StatusHook hook) { label1_.hook = std::move(hook); }
  void OnYield(YieldHook hook) { loop_.hook = std::move(hook); }
  // How many yields there have been.
  [[nodiscard]] unsigned long long Yields() const { return loop_.count; }

  void SetBackColor(Rgb color) override { inner_.SetBackColor(color); }
  Label& LabelFname() override { return inner_.LabelFname(); }
  Label& Label1() override { return label1_; }
  TextBox& Text1() override { return inner_.Text1(); }
  ProgressBar& ProgressBar1() override { return progress_; }
  CommandButton& Browse() override { return inner_.Browse(); }
  CommandButton& Upload() override { return inner_.Upload(); }
  CommandButton& Cancel() override { return inner_.Cancel(); }
  OpenFileDialog& SelectFile() override { return inner_.SelectFile(); }
  MessageBox& Box() override { return inner_.Box(); }
  MessageLoop& Loop() override { return loop_; }

 private:
  struct StatusLabel : Label {
    void SetCaption(const std::u16string& text) override {
      if (text == caption) return;
      caption = text;
      if (hook) hook(caption);
    }
    std::u16string Caption() const override { return caption; }
    void Refresh() override {}
    void SetBackColor(Rgb) override {}
    std::u16string caption;
    StatusHook hook;
  };
  struct ValueBar : ProgressBar {
    void SetValue(float v) override { value = v; }
    float Value() const override { return value; }
    float value = 0;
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
  StatusLabel label1_;
  ValueBar progress_;
  HookedLoop loop_;
};

}  // namespace ovix::cli
