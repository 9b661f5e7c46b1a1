// The number of allocations the process has made through operator new, so
// that a test can see a stretch of code make none.
//
//   long before = ovix::testing::Allocations();  ...  EXPECT_EQ(Allocations(), before);
#pragma once

namespace ovix::testing {

long Allocations();

}  // namespace ovix::testing
