// The type check of a chosen file against the dialog's filter
// ("Video|*.mp4;*.avi|Audio|*.mp3").
//
//   ovix::FilterAllows(u"视频|*.mp4", ovix::Extension(u"/tmp/clip.MP4"));   // true
#pragma once

#include <string_view>

namespace ovix {

// The extension of a path or pattern: from its last "." to its end; empty
// when it has none.
[[nodiscard]] std::u16string_view Extension(std::u16string_view text);

// The extension (with its ".") is one pattern's whole extension, case
// aside. The patterns are the fields after each description, separated by
// ";", "," or white space; a wildcard pattern counts in any field. An empty
// extension is allowed by no filter.
[[nodiscard]] bool FilterAllows(std::u16string_view filter, std::u16string_view extension);

}  // namespace ovix
