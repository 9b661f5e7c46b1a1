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

// The port field: optional sign, spaces around, a fraction rounded half to
// even. Throws ovix::Error: 13 not a number, 6 outside -32768..32767.
std::int16_t ParsePort(std::u16string_view field);

// Decodes, splits at "#" and stores field by field; any failure leaves the
// fields stored so far and an empty mPara. Never throws.
void AssignPara(ConnectionSettings& settings, std::u16string_view encoded,
                const CodePage& codepage);
void AssignPara(ConnectionSettings& settings, std::u16string_view encoded);

}  // namespace ovix
