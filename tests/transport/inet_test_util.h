// Helpers shared by the transport's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "transport/inet.h"

namespace ovix::inet::testing {

// Short waits, so that a test of a silent server ends quickly.
inline Options ShortOptions(std::chrono::milliseconds io = std::chrono::milliseconds(1'500)) {
  Options o;
  o.connect_timeout = std::chrono::milliseconds(3'000);
  o.io_timeout = io;
  return o;
}

// n bytes holding every byte value, with CR LF pairs and lone CRs and LFs
// among them, so that any line-end conversion shows.
inline std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    switch (i % 300) {
      case 7: s[i] = '\r'; break;
      case 8: s[i] = '\n'; break;
      case 100: s[i] = '\n'; break;
      case 200: s[i] = '\r'; break;
      default: s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    }
  }
  return s;
}

// Writes the bytes in chunks of `chunk`, as the uploader does; false at the
// first failed write.
inline bool WriteAll(Handle file, const std::string& bytes, std::size_t chunk = 1000) {
  std::size_t at = 0;
  do {
    std::uint32_t n = static_cast<std::uint32_t>(std::min(chunk, bytes.size() - at));
    std::uint32_t written = 0;
    if (!InternetWriteFile(file, bytes.data() + at, n, &written)) return false;
    at += n;
  } while (at < bytes.size());
  return true;
}

// 2010-05-01 12:00:00 UTC.
inline constexpr std::uint64_t kMay2010Noon = 129171888000000000ull;
inline constexpr std::int64_t kMay2010NoonUnix = 1272715200;

}  // namespace ovix::inet::testing
