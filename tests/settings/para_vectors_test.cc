// The cases of encoder/test/vectors.json, which the JavaScript encoder's
// tests read too: both sides must agree on every one of them.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/codepage.h"
#include "platform/error.h"
#include "tests/fixtures/thrown_error.h"
#include "settings/common.h"

namespace ovix {
namespace {

using testing::ErrorNumberOf;

using nlohmann::json;

const json& Vectors() {
  static const json vectors = [] {
    std::ifstream in(std::string(OVIX_SOURCE_DIR) + "/encoder/test/vectors.json");
    if (!in) throw std::runtime_error("encoder/test/vectors.json not found");
    return json::parse(in);
  }();
  return vectors;
}

// A string, an array of code units, or {prefix, repeat, times, suffix}.
std::u16string Units(const json& value) {
  if (value.is_string()) return FromUtf8(value.get<std::string>());
  std::u16string out;
  for (const json& unit : value) out += static_cast<char16_t>(unit.get<int>());
  return out;
}

std::u16string Text(const json& value) {
  if (!value.is_object()) return Units(value);
  std::u16string out = value.contains("prefix") ? Units(value["prefix"]) : u"";
  const std::u16string repeat = Units(value["repeat"]);
  for (int i = 0, times = value["times"].get<int>(); i < times; ++i) out += repeat;
  if (value.contains("suffix")) out += Units(value["suffix"]);
  return out;
}

// The vectors are ASCII only, so every codeset reads them alike.
const CodePage& Gbk() {
  static const CodePage gbk("CP936");
  return gbk;
}

TEST(ParaVectorsTest, AlphabetIsTheEncodersAlphabet) {
  EXPECT_EQ(std::u16string(kParaAlphabet), Units(Vectors()["alphabet"]));
}

TEST(ParaVectorsTest, RoundTrips) {
  for (const json& row : Vectors()["roundTrip"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    const std::u16string plain = Text(row["plain"]);
    const std::u16string encoded = Text(row["encoded"]);
    EXPECT_EQ(EncodePara(plain), encoded);
    EXPECT_EQ(DecodePara(encoded, Gbk()), plain);
  }
}

TEST(ParaVectorsTest, DecodesTextsNoEncoderWrites) {
  for (const json& row : Vectors()["decodeOnly"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    EXPECT_EQ(DecodePara(Text(row["encoded"]), Gbk()), Text(row["plain"]));
  }
}


TEST(ParaVectorsTest, DecodeErrors) {
  for (const json& row : Vectors()["decodeErrors"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    const std::u16string encoded = Text(row["encoded"]);
    EXPECT_EQ(ErrorNumberOf([&] { (void)DecodePara(encoded, Gbk()); }), row["error"].get<int>());
  }
}

TEST(ParaVectorsTest, EncodeErrors) {
  for (const json& row : Vectors()["encodeErrors"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    const std::u16string plain = Text(row["plain"]);
    EXPECT_EQ(ErrorNumberOf([&] { (void)EncodePara(plain); }), row["error"].get<int>());
  }
}

}  // namespace
}  // namespace ovix
