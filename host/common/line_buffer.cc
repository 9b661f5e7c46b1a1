#include "host/common/line_buffer.h"

namespace ovix {

void LineBuffer::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    if (!discarding_) {
      if (partial_.size() + piece.size() > max_line_) {
        discarding_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
      } else {
        partial_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    if (discarding_) {
      ready_.push_back({{}, true});
      discarding_ = false;
    } else {
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      ready_.push_back({std::move(partial_), false});
      partial_.clear();
    }
  }
}

void LineBuffer::Finish() {
  if (discarding_) {
    ready_.push_back({{}, true});
  } else if (!partial_.empty()) {
    if (partial_.back() == '\r') partial_.pop_back();
    ready_.push_back({std::move(partial_), false});
  }
  partial_.clear();
  discarding_ = false;
}

std::optional<LineBuffer::Line> LineBuffer::Next() {
  if (ready_.empty()) return std::nullopt;
  Line line = std::move(ready_.front());
  ready_.pop_front();
  return line;
}

}  // namespace ovix
