#include "face/headless/headless_face.h"

#include <utility>

#include "platform/error.h"

namespace ovix {

void HeadlessLabel::SetCaption(const std::u16string& caption) {
  caption_ = caption;
  if (keep_history_) captions_.push_back(caption);
  painted_ = false;
}

void HeadlessLabel::Refresh() {
  ++refreshes_;
  if (keep_history_) shown_.push_back(caption_);
  painted_ = true;
}

void HeadlessLabel::ClearHistory() {
  captions_.clear();
  shown_.clear();
}

bool HeadlessButton::Click() {
  if (!enabled_ || !handler_) return false;
  ++clicks_;
  // A copy: the handler may replace itself.
  auto handler = handler_;
  handler();
  return true;
}

void HeadlessProgressBar::SetValue(float value) {
  value_ = value;
  if (keep_history_) values_.push_back(value);
}

void HeadlessDialog::SetFilter(const std::u16string& filter) {
  if (refuse_ && refuse_(filter)) throw Error(kInvalidCall, "the dialog refuses this filter");
  filter_ = filter;
}

void HeadlessDialog::ShowOpen() {
  ++shows_;
  if (answer_) file_name_ = *answer_;
}

void HeadlessLoop::Yield() {
  const std::size_t number = ++yields_;
  // Index loop: a hook may add hooks.
  for (std::size_t i = 0; i < hooks_.size(); ++i) {
    auto hook = hooks_[i];
    hook(number);
  }
  RunQueued();
}

void HeadlessLoop::Post(std::function<void()> action) { queue_.push_back(std::move(action)); }

void HeadlessLoop::OnYield(std::function<void(std::size_t)> hook) { hooks_.push_back(std::move(hook)); }

void HeadlessLoop::AtYield(std::size_t n, std::function<void()> action) {
  OnYield([n, action = std::move(action)](std::size_t number) {
    if (number == n) action();
  });
}

void HeadlessLoop::RunPending() { RunQueued(); }

void HeadlessLoop::RunQueued() {
  for (std::size_t count = queue_.size(); count > 0 && !queue_.empty(); --count) {
    auto action = std::move(queue_.front());
    queue_.pop_front();
    action();
  }
}

}  // namespace ovix

namespace ovix {

HeadlessFace::HeadlessFace(History history) {
  // The design captions: the buttons carry theirs from construction.
  label_fname_.SetCaption(u"上传文件：");
  const bool keep = history == History::kKeep;
  label_fname_.KeepHistory(keep);
  label1_.KeepHistory(keep);
  progress_.KeepHistory(keep);
}

}  // namespace ovix
