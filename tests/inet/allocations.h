// The number of operator new calls in this test program so far.
//
//   long before = Allocations();  ...  EXPECT_EQ(Allocations(), before);
#pragma once

namespace ovix::inet::testing {
long Allocations();
}  // namespace ovix::inet::testing
