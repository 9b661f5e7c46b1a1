#include "control/error_detail.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ovix {

std::string_view StepName(ErrorStep step) {
  switch (step) {
    case ErrorStep::kNone: return "";
    case ErrorStep::kConfiguration: return "configuration";
    case ErrorStep::kSelection: return "selection";
    case ErrorStep::kLocalFile: return "local-file";
    case ErrorStep::kDigest: return "digest";
    case ErrorStep::kResolve: return "resolve";
    case ErrorStep::kConnect: return "connect";
    case ErrorStep::kTls: return "tls";
    case ErrorStep::kLogin: return "login";
    case ErrorStep::kDirectory: return "directory";
    case ErrorStep::kExistence: return "existence";
    case ErrorStep::kDataConnection: return "data-connection";
    case ErrorStep::kTransfer: return "transfer";
    case ErrorStep::kConfirmation: return "confirmation";
    case ErrorStep::kRemoteTime: return "remote-time";
    case ErrorStep::kReading: return "reading";
  }
  return "";
}

std::string SystemErrorText(int number) {
  if (number == 0) return {};
  return std::generic_category().message(number);
}

ErrorStep ConnectStep(const inet::FailureDetail& failure) {
  switch (failure.phase) {
    case inet::Phase::kResolve: return ErrorStep::kResolve;
    case inet::Phase::kConnect: return ErrorStep::kConnect;
    case inet::Phase::kTls: return ErrorStep::kTls;
    case inet::Phase::kLogin: return ErrorStep::kLogin;
    default: break;
  }
  if (failure.code == inet::kNameNotResolved) return ErrorStep::kResolve;
  if (failure.code == inet::kLoginRefused || failure.reply_code == 530) return ErrorStep::kLogin;
  return ErrorStep::kConnect;
}

ErrorStep TransferStep(const inet::FailureDetail& failure) {
  switch (failure.phase) {
    case inet::Phase::kDataConnection: return ErrorStep::kDataConnection;
    case inet::Phase::kConfirmation: return ErrorStep::kConfirmation;
    default: return ErrorStep::kTransfer;
  }
}

ErrorStep ExistenceStep(const inet::FailureDetail& failure) {
  switch (failure.phase) {
    case inet::Phase::kDataConnection: return ErrorStep::kDataConnection;
    case inet::Phase::kTls: return ErrorStep::kTls;
    default: return ErrorStep::kExistence;
  }
}

}  // namespace ovix
