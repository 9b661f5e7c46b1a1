// The percent of a running transfer, as the progress display and the
// completion test use it.
//
//   ovix::TransferPercent(1000, 2500) == 40;   // the completion runs at 100
#pragma once

#include <cstdint>

namespace ovix {

// floor(PutSize / TotalSize * 100), the division first, in double precision.
// An empty file (TotalSize 0) is complete at its one event: 100. The result
// is clamped to 0..100, so that a file that grew while it was sent completes
// as 100 and no 16-bit overflow can occur.
std::int16_t TransferPercent(std::int64_t PutSize, std::int64_t TotalSize);

}  // namespace ovix
