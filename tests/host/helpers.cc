#include "tests/host/helpers.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "settings/common.h"

namespace ovix::testing {

void WriteSample(const std::filesystem::path& path, std::size_t size, unsigned salt) {
  std::ofstream out(path, std::ios::binary);
  std::uint32_t state = salt * 2654435761u + 1;
  std::string block(65536, '\0');
  while (size > 0) {
    std::size_t n = std::min(size, block.size());
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 1664525u + 1013904223u;
      block[i] = static_cast<char>(state >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

void WriteText(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ParaFor(const std::string& host, std::uint16_t port, const std::string& user,
                    const std::string& password, const std::string& dir) {
  // The port field is a 16-bit signed integer: ports above 32767 are
  // written as their negative twin, which the connect takes back.
  std::string plain = host + "#" + std::to_string(static_cast<std::int16_t>(port)) + "#" + user + "#" + password + "#" + dir;
  return ToUtf8(EncodePara(FromUtf8(plain)));
}

std::string ParaFor(const FtpAccount& account, const std::string& dir) {
  return ParaFor(account.host, account.port, account.user, account.password, dir);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "not JSON: " << line;
    if (!value.is_discarded()) lines.push_back(value);
  }
  return lines;
}

std::string Md5Of(const std::filesystem::path& path) {
  std::string bytes = ReadFileBytes(path);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

std::uint16_t ClosedPort() { return FreePort(); }

}  // namespace ovix::testing
