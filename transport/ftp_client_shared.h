// What the parts of FtpClient share: ftp_client.cc (the session, its
// commands and data connections), ftp_find.cc (the search for a path and its
// time), ftp_upload.cc (one upload) and ftp_capabilities.cc.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "transport/ftp_reply.h"

namespace ovix::inet::client {

// How long a broken transfer or listing waits for the server to say why.
inline constexpr std::chrono::milliseconds kReasonWait{2'000};

inline bool Unsupported(const Reply& r) { return r.code == 500 || r.code == 502; }

// A final reply to LIST or STOR that turns down its data connection, not
// the path: it could not be opened (425), it broke (426), or it was not
// protected as the server requires (522).
inline bool AboutDataConnection(int reply_code) {
  return reply_code == 425 || reply_code == 426 || reply_code == 522;
}

// The number of a 213 to SIZE; nullopt when it gives none.
inline std::optional<std::uint64_t> SizeOf(const Reply& r) {
  std::string n = r.argument();
  while (!n.empty() && n.back() == ' ') n.pop_back();
  if (n.empty() || n.size() > 19 ||
      !std::all_of(n.begin(), n.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  return std::stoull(n);
}

}  // namespace ovix::inet::client
