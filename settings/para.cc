#include <array>
#include <cstdint>
#include <string>

#include "platform/codepage.h"
#include "platform/error.h"
#include "settings/common.h"

namespace ovix {

// Letters and digits only, so an encoded text needs no escaping in a URL, an
// HTML attribute or a script string, and reads back unchanged in codesets that
// remap some ASCII punctuation (Shift_JIS turns "\" into the yen sign). The
// look-alikes 0/O/o, 1/I/l and the capital Z (too close to the marker) are
// left out. encoder/ovix-para.mjs holds the same sequence.
const std::u16string_view kParaAlphabet = u"4aM9yWgtwkK7Y6ANmBbS532jTDFURicLVhJQusPG8";

namespace {

constexpr int kMaxGroups = 32767;
constexpr std::uint32_t kCompactLimit = 41 * 41;  // compact values are below this

int DigitOf(char16_t c) {
  std::size_t at = kParaAlphabet.find(c);
  return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}

// The digit value of each byte, worked out once per byte value in one
// decoding: a byte is read back through the code page as a text of its own,
// and only a text of exactly one alphabet character is a digit.
class ByteDigits {
 public:
  explicit ByteDigits(const CodePage& codepage) : codepage_(codepage) { known_.fill(false); }

  std::uint32_t operator()(unsigned char byte) {
    if (!known_[byte]) {
      std::u16string text = codepage_.FromAnsi(std::string(1, static_cast<char>(byte)));
      int digit = text.size() == 1 ? DigitOf(text[0]) : -1;
      digits_[byte] = digit < 0 ? 0 : static_cast<std::uint32_t>(digit);
      known_[byte] = true;
    }
    return digits_[byte];
  }

  // The form marker is compared exactly: a capital Z is no marker.
  bool ReadsAsMarker(unsigned char byte) const {
    return codepage_.FromAnsi(std::string(1, static_cast<char>(byte))) == u"z";
  }

 private:
  const CodePage& codepage_;
  std::array<bool, 256> known_;
  std::array<std::uint32_t, 256> digits_{};
};

}  // namespace

std::u16string DecodePara(std::u16string_view encoded, const CodePage& codepage) {
  if (encoded.empty()) throw Error(kSubscriptOutOfRange, "empty Para text");
  const std::string bytes = codepage.ToAnsi(encoded);
  if (bytes.empty()) throw Error(kSubscriptOutOfRange, "Para text has no bytes");

  ByteDigits digit(codepage);
  const bool compact = digit.ReadsAsMarker(static_cast<unsigned char>(bytes[0]));
  // The group count follows the characters of the text, not its bytes: a text
  // with non-ASCII characters can ask for positions its bytes do not reach.
  const std::size_t n = encoded.size();
  const std::size_t groups = compact ? (n - 1) / 2 : n / 3;
  if (groups == 0) throw Error(kSubscriptOutOfRange, "Para text holds no whole group");
  if (groups > kMaxGroups) throw Error(kOverflow, "Para text holds more than 32767 groups");

  const std::size_t width = compact ? 2 : 3;
  const std::size_t first = compact ? 1 : 0;
  if (first + groups * width > bytes.size()) {
    throw Error(kSubscriptOutOfRange, "Para text reads past its last byte");
  }

  std::u16string plain(groups, u'\0');
  bool too_large = false;
  for (std::size_t k = 0; k < groups; ++k) {
    const char* at = bytes.data() + first + k * width;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value = value * 41 + digit(static_cast<unsigned char>(at[i]));
    }
    too_large |= value > 0xFFFF;
    plain[k] = static_cast<char16_t>(value);
  }
  if (too_large) throw Error(kInvalidCall, "Para group value above 65535");
  return plain;
}

std::u16string DecodePara(std::u16string_view encoded) {
  return DecodePara(encoded, CodePage::System());
}

std::u16string EncodePara(std::u16string_view plain) {
  if (plain.empty()) throw Error(kInvalidCall, "nothing to encode");
  if (plain.size() > kMaxGroups) throw Error(kInvalidCall, "text longer than 32767 units");
  bool compact = true;
  for (char16_t v : plain) compact &= v < kCompactLimit;

  std::u16string out;
  if (compact) {
    out.reserve(1 + 2 * plain.size());
    out += u'z';
    for (char16_t v : plain) {
      out += kParaAlphabet[v / 41];
      out += kParaAlphabet[v % 41];
    }
  } else {
    out.reserve(3 * plain.size());
    for (char16_t v : plain) {
      out += kParaAlphabet[v / 1681];
      out += kParaAlphabet[v / 41 % 41];
      out += kParaAlphabet[v % 41];
    }
  }
  return out;
}

}  // namespace ovix
