// Lower-casing for comparisons that ignore case, such as a file name's
// extension against a filter's patterns.
//
//   ovix::LowerCase(u"CLIP.ＭＰ４") == u"clip.ｍｐ４"
#pragma once

#include <string>
#include <string_view>

namespace ovix {

// Each character by Unicode's simple lower-case mapping (one character for
// one, so lengths and positions stay as they are). A lone surrogate is kept
// as it is.
[[nodiscard]] std::u16string LowerCase(std::u16string_view text);

}  // namespace ovix
