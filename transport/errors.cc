#include <cstring>
#include <string>
#include <system_error>

#include "transport/types.h"

namespace ovix::inet {
namespace {

const char* OwnText(Code code) {
  switch (static_cast<Errc>(code)) {
    case Errc::kTimeout: return "the server did not answer in time";
    case Errc::kExtendedError: return "the server refused the request";
    case Errc::kNameNotResolved: return "the server's name could not be resolved";
    case Errc::kCancelled: return "the transfer was cancelled";
    case Errc::kLoginRefused: return "the server refused the user name or password";
    case Errc::kCannotConnect: return "the server could not be reached";
    case Errc::kConnectionAborted: return "the connection to the server was broken";
    case Errc::kCertDateInvalid: return "the server's certificate has expired or is not valid yet";
    case Errc::kCertNameInvalid: return "the server's certificate is for another name";
    case Errc::kInvalidCa: return "the server's certificate is not trusted";
    case Errc::kTransferInProgress: return "the connection is busy with a file transfer";
    case Errc::kTlsNotOffered: return "the server does not offer TLS";
    case Errc::kDigestMismatch: return "the server's MD5 of the file differs from ours";
    case Errc::kTlsFailed: return "the secure channel (TLS) failed";
    case Errc::kCertInvalid: return "the server's certificate is not the pinned one";
    case Errc::kCertRevoked: return "the server's certificate has been revoked";
    case Errc::kSizeMismatch: return "the server holds another size than was sent";
    case Errc::kInvalidHandle: return "no connection is open";
    case Errc::kLocalFileChanged: return "the local file changed while it was sent";
  }
  return nullptr;
}

class Category final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "ovix.inet"; }
  [[nodiscard]] std::string message(int value) const override {
    if (value == 0) return {};
    if (const char* text = OwnText(static_cast<Code>(value))) return text;
    return std::generic_category().message(value);
  }
  // An errno means what it means anywhere: errc::invalid_argument matches.
  [[nodiscard]] std::error_condition default_error_condition(int value) const noexcept override {
    if (value != 0 && !OwnText(static_cast<Code>(value)))
      return {value, std::generic_category()};
    return {value, *this};
  }
};

}  // namespace

const std::error_category& TransportCategory() {
  static const Category category;
  return category;
}

std::string CodeText(Code code) { return TransportCategory().message(static_cast<int>(code)); }

}  // namespace ovix::inet
