#include "control/progress.h"

#include <algorithm>
#include <cmath>

namespace ovix {

std::int16_t TransferPercent(std::int32_t PutSize, std::int32_t TotalSize) {
  if (TotalSize == 0) return 100;
  const double percent =
      std::floor(static_cast<double>(PutSize) / static_cast<double>(TotalSize) * 100.0);
  // Clamped while still a double: converting an out-of-range double to an
  // integer is undefined.
  return static_cast<std::int16_t>(std::clamp(percent, 0.0, 100.0));
}

}  // namespace ovix
