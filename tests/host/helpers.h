// Small things the ovixupload tests share: sample files, a Para for a test
// server's account, and the JSON lines of an output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fixtures/ftp_servers.h"

namespace ovix::testing {

// `size` bytes that differ from file to file (by salt) and within the file.
void WriteSample(const std::filesystem::path& path, std::size_t size, unsigned salt = 1);
void WriteText(const std::filesystem::path& path, const std::string& bytes);

// The encoded Para of "host#port#user#password#dir".
std::string ParaFor(const FtpAccount& account, const std::string& dir = {});
std::string ParaFor(const std::string& host, std::uint16_t port, const std::string& user,
                    const std::string& password, const std::string& dir = {});

// The text's lines, without their line ends; a last line without one is left out.
std::vector<std::string> Lines(const std::string& text);

// Each line of the text parsed as JSON; a line that is not JSON fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& text);

// The MD5 of a file's bytes, upper-case hexadecimal, computed here with
// OpenSSL directly.
std::string Md5Of(const std::filesystem::path& path);

// A port on 127.0.0.1 where nothing listens.
std::uint16_t ClosedPort();

}  // namespace ovix::testing
