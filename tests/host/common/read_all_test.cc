// The final-newline rule of a whole input.
#include <gtest/gtest.h>

#include "host/common/read_all.h"

namespace ovix {
namespace {

TEST(FinalNewline, OnlyOneLineEndGoes) {
  EXPECT_EQ(WithoutFinalNewline("abc\n"), "abc");
  EXPECT_EQ(WithoutFinalNewline("abc\r\n"), "abc");
  EXPECT_EQ(WithoutFinalNewline("abc\n\n"), "abc\n");
  EXPECT_EQ(WithoutFinalNewline("abc\r"), "abc\r");
  EXPECT_EQ(WithoutFinalNewline(""), "");
  EXPECT_EQ(WithoutFinalNewline("\n"), "");
}

}  // namespace
}  // namespace ovix
