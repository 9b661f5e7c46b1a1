#include <cctype>

#include "transport/ftp_client.h"

namespace ovix::inet {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Features ParseFeatures(const Reply& feat) {
  // Listed or not: FEAT is the whole list (RFC 2389). SIZE and MDTM predate
  // it, so a server may have them unlisted; those stay unknown.
  Features f;
  f.mlst = Capability::kNo;
  f.utf8 = Capability::kNo;
  for (std::size_t i = 1; i + 1 < feat.lines.size(); ++i) {
    std::string line = feat.lines[i];
    auto b = line.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    std::string name = Upper(line.substr(b, line.find(' ', b) - b));
    if (name == "MLST") f.mlst = Capability::kYes;
    if (name == "UTF8") f.utf8 = Capability::kYes;
    if (name == "SIZE") f.size = Capability::kYes;
    if (name == "MDTM") f.mdtm = Capability::kYes;
  }
  return f;
}

FtpClient::FtpClient(const Options& options)
    : options_(options), control_(options.io_timeout, options.transcript) {}

std::optional<Features> CapabilityMemo::Find(const std::string& key) const {
  for (const auto& [k, features] : known_)
    if (k == key) return features;
  return std::nullopt;
}

void CapabilityMemo::Keep(const std::string& key, const Features& features) {
  for (auto& [k, known] : known_)
    if (k == key) {
      known = features;
      return;
    }
  known_.emplace_back(key, features);
}


}  // namespace ovix::inet
