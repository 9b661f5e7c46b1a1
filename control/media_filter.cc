#include "control/media_filter.h"

#include <string>

#include "platform/casefold.h"

namespace ovix {
namespace {

// The filter's patterns are the fields after each description
// ("desc|*.mp4;*.avi|..."), separated by ";", "," or white space. A
// substring of the filter text alone would let ".a" through "*.avi", so the
// extension must also be one pattern's whole extension. A wildcard pattern
// counts in any field, so that a filter without descriptions ("*.mp4") or
// with its fields out of step ("v|mp4|*.mp4") still means its patterns; a
// description's plain words ("Clip.avi files") are none. Both sides
// lower-cased.
bool IsPatternSeparator(char16_t c) {
  switch (c) {
    case u';': case u',': case u' ': case u'\t': case u'\n': case u'\r': case u'\v': case u'\f':
    case u'\u3000': case u'\uff1b': case u'\uff0c':  // ideographic space, full-width ; and ,
      return true;
    default:
      return false;
  }
}

}  // namespace

std::u16string_view Extension(std::u16string_view text) {
  const auto dot = text.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : text.substr(dot);
}

bool FilterAllows(std::u16string_view filter, std::u16string_view extension) {
  if (extension.empty()) return false;
  const std::u16string lower_filter = LowerCase(filter);
  const std::u16string lower_extension = LowerCase(extension);
  if (lower_filter.find(lower_extension) == std::u16string::npos) return false;
  std::u16string_view rest = lower_filter;
  for (bool pattern_field = false;; pattern_field = !pattern_field) {
    const auto bar = rest.find(u'|');
    std::u16string_view field = rest.substr(0, bar);
    while (!field.empty()) {
      std::size_t end = 0;
      while (end < field.size() && !IsPatternSeparator(field[end])) ++end;
      const std::u16string_view pattern = field.substr(0, end);
      const bool wildcard = pattern.find_first_of(u"*?") != std::u16string_view::npos;
      if ((pattern_field || wildcard) && Extension(pattern) == lower_extension) return true;
      field.remove_prefix(end == field.size() ? end : end + 1);
    }
    if (bar == std::u16string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

}  // namespace ovix
