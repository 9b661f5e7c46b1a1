#include "control/progress.h"

#include <algorithm>
#include <cmath>

namespace ovix {

std::int16_t TransferPercent(std::int64_t PutSize, std::int64_t TotalSize) {
  if (TotalSize == 0) return 100;
  const double percent =
      std::floor(static_cast<double>(PutSize) / static_cast<double>(TotalSize) * 100.0);
  // Clamped while still a double: converting an out-of-range double to an
  // integer is undefined.
  // Short of the total, never 100: at sizes beyond 2^53 the quotient can
  // round up to 1, and 100 is what completes the upload.
  const double ceiling = PutSize < TotalSize ? 99.0 : 100.0;
  return static_cast<std::int16_t>(std::clamp(percent, 0.0, ceiling));
}

}  // namespace ovix
