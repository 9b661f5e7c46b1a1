// The Para text: the base-41 code in which the host hands over the FTP
// settings, and their split into the connection settings.
//
//   std::u16string plain = ovix::DecodePara(u"z...");   // throws ovix::Error
//   ovix::AssignPara(settings, encoded);                // never throws
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovix {

class CodePage;

// The 41 digits of the code, digit value = position. Holds neither "z" (the
// compact-form marker), "#" (the field separator) nor "?" (what a byte that
// forms no character reads back as). encoder/ holds the same sequence.
extern const std::u16string_view kParaAlphabet;

// The text is read as its bytes in the code page, one digit a byte, each byte
// looked up as the one-character text it reads back as; anything that is not
// an alphabet digit counts as 0. The group count follows the text's UTF-16
// units, so a non-ASCII text can ask for a byte past its end.
// Throws ovix::Error: 9 no whole group, or a position past the input's bytes;
// 6 more than 32767 groups; 5 a group value above 65535.
std::u16string DecodePara(std::u16string_view encoded, const CodePage& codepage);
std::u16string DecodePara(std::u16string_view encoded);  // the process code page

// The inverse: the compact form when every code unit is below 1681.
// Throws ovix::Error(5) for an empty text or one longer than 32767 units.
std::u16string EncodePara(std::u16string_view plain);

struct ConnectionSettings {
  std::u16string mHost;
  std::int16_t mPort = 0;
  std::u16string mUid;
  std::u16string mPwd;
  std::u16string mDir;
  std::u16string mPara;  // the decoded text; empty: not configured
};

// The port field: U+0020 spaces around, an optional sign right before the
// digits, an optional fraction, rounded half to even ("22.5" -> 22). Nothing
// else is a number (no tabs, separators or exponents).
// Throws ovix::Error: 13 not a number, 6 outside -32768..32767 after rounding.
std::int16_t ParsePort(std::u16string_view field);

// Decodes, splits at "#" and stores field by field (host, port, user name,
// password, directory; U+0020 trimmed); success stores the whole decoded text
// in mPara. Any failure leaves the fields stored so far, the later ones as
// they were, and an empty mPara. Never throws.
void AssignPara(ConnectionSettings& settings, std::u16string_view encoded,
                const CodePage& codepage);
void AssignPara(ConnectionSettings& settings, std::u16string_view encoded);

}  // namespace ovix
