#include <algorithm>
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
    if (name == "MLST") {
      f.mlst = Capability::kYes;
      // " MLST type*;size*;modify*;": the facts, those given unasked starred.
      std::string facts = Upper(line.substr(std::min(line.size(), line.find(' ', b))));
      bool size = false;
      bool modify = false;
      std::size_t at = 0;
      while (at < facts.size()) {
        std::size_t end = std::min(facts.find(';', at), facts.size());
        std::string fact = facts.substr(at, end - at);
        fact.erase(0, std::min(fact.size(), fact.find_first_not_of(' ')));
        size = size || fact == "SIZE*";
        modify = modify || fact == "MODIFY*";
        at = end + 1;
      }
      f.mlst_size_and_time = size && modify;
    }
    if (name == "UTF8") f.utf8 = Capability::kYes;
    if (name == "SIZE") f.size = Capability::kYes;
    if (name == "MDTM") f.mdtm = Capability::kYes;
    if (name == "XMD5") f.xmd5 = Capability::kYes;
    if (name == "HASH") {
      // " HASH SHA-1;SHA-256*;MD5": the algorithms, the selected one starred.
      std::string list = Upper(line.substr(std::min(line.size(), line.find(' ', b))));
      std::size_t at = 0;
      while (at <= list.size()) {
        std::size_t end = std::min(list.find(';', at), list.size());
        std::string algorithm = list.substr(at, end - at);
        while (!algorithm.empty() && algorithm.front() == ' ') algorithm.erase(0, 1);
        while (!algorithm.empty() && algorithm.back() == ' ') algorithm.pop_back();
        const bool selected = !algorithm.empty() && algorithm.back() == '*';
        if (selected) algorithm.pop_back();
        if (algorithm == "MD5") {
          f.hash_md5 = Capability::kYes;
          f.md5_selected = selected;
        }
        at = end + 1;
      }
    }
  }
  return f;
}

FtpClient::FtpClient(const Options& options)
    : options_(options), control_(options.io_timeout, options.transcript) {}

std::optional<Features> CapabilityMemo::Find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [k, features] : known_)
    if (k == key) return features;
  return std::nullopt;
}

void CapabilityMemo::Keep(const std::string& key, const Features& features) {
  std::lock_guard lock(mutex_);
  for (auto& [k, known] : known_)
    if (k == key) {
      known = features;
      return;
    }
  known_.emplace_back(key, features);
}


}  // namespace ovix::inet
