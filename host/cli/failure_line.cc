// The one English line that says what failed and what to do, and the exit
// status of its class, for a failed `ovixupload upload`.
#include <cerrno>
#include <initializer_list>
#include <string_view>

#include "control/error_detail.h"
#include "host/cli/commands.h"
#include "host/cli/terminal_text.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "settings/common.h"

namespace ovix::cli {
namespace {

// The status that the control shows for a name already on the server.
constexpr std::u16string_view kRemoteExists = u"服务器上已经存在同名的文件";

bool Mentions(std::u16string_view text, std::initializer_list<std::u16string_view> words) {
  std::u16string lower(text);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  for (std::u16string_view word : words)
    if (lower.find(word) != std::u16string::npos) return true;
  return false;
}

// "host:port" as the Para names the server, for the user to check; the
// password stays where it is.
std::string ServerOf(const std::u16string& para, bool with_port = true) {
  ConnectionSettings settings;
  AssignPara(settings, para);
  if (settings.mPara.empty()) return "the server";
  std::string text = "'" + EscapeForTerminal(ToUtf8(settings.mHost));
  const int port = settings.mPort < 0 ? settings.mPort + 65536 : settings.mPort;
  if (port != 0 && with_port) text += ":" + std::to_string(port);
  return text + "'";
}

std::string ReplyOf(const ErrorDetail& d) {
  return d.reply_code != 0 ? " (reply " + std::to_string(d.reply_code) + ")" : "";
}

std::string CodeOf(const ErrorDetail& d) {
  std::u16string why = !d.system_error_text.empty() ? d.system_error_text : d.code_text;
  while (!why.empty() && (why.back() == u' ' || why.back() == u':')) why.pop_back();
  return why.empty() ? "" : " (" + EscapeForTerminal(ToUtf8(why)) + ")";
}

std::string ParaProblemOf(const std::u16string& para) {
  std::u16string plain;
  try {
    plain = DecodePara(para);
  } catch (const Error& e) {
    return "the Para does not decode (error " + std::to_string(e.number()) + ": " + e.what() +
           "): make it with 'ovixupload para encode --check TEXT'";
  }
  int number = 0;
  const std::string problem = SettingsProblem(plain, number);
  return "the Para's settings are wrong: " +
         (problem.empty() ? std::string("the control does not take them") : problem) +
         "; check them with 'ovixupload para encode --check TEXT'";
}

}  // namespace

Failure ExplainFailure(const std::u16string& message, const std::optional<ErrorDetail>& detail,
                       const std::u16string& para, bool tls) {
  if (!detail) return {kExitFailure, "the upload failed: run again with --verbose to see why"};
  const ErrorDetail& d = *detail;
  const std::string server = ServerOf(para);
  switch (d.step) {
    case ErrorStep::kConfiguration:
      return {kExitFailure, ParaProblemOf(para)};
    case ErrorStep::kSelection:
    case ErrorStep::kLocalFile:
    case ErrorStep::kDigest:
      return {kExitFailure, "the local file cannot be uploaded" + CodeOf(d) +
                                ": check its name and type (--filter) and that it can be read"};
    case ErrorStep::kResolve:
      return {kExitConnection, "the server's name " + ServerOf(para, false) +
                                   " does not resolve: check the host field of the Para "
                                   "('ovixupload para decode' shows it)"};
    case ErrorStep::kConnect:
      if (d.system_error == ECONNREFUSED)
        return {kExitConnection, "nothing takes connections at " + server +
                                     " (connection refused): check the port field of the Para and "
                                     "that the FTP server runs"};
      if (d.code == error_code::kTimeout || d.system_error == ETIMEDOUT)
        return {kExitConnection, server + " did not answer in time: check the host and port of "
                                          "the Para, and any firewall between"};
      return {kExitConnection, "cannot connect to " + server + CodeOf(d) + ReplyOf(d) +
                                   ": check the host and port of the Para"};
    case ErrorStep::kTls:
      return {kExitTls, "TLS with " + server + " failed" + CodeOf(d) + ReplyOf(d) +
                            ": check the server's certificate, or trust it with --ca-file or --pin"};
    case ErrorStep::kLogin:
      // Servers that refuse a login in clear say so in words, not in a code.
      if (!tls && (d.reply_code == 534 ||
                   Mentions(d.reply_text, {u"tls", u"ssl", u"encrypt", u"cleartext", u"secure"})))
        return {kExitTls, "the server requires TLS" + ReplyOf(d) + ": add --tls (or --implicit-tls)"};
      return {kExitLogin, "the server refused the login" + ReplyOf(d) +
                              ": check the user name and password in the Para"};
    case ErrorStep::kDirectory:
      return {kExitFailure, "the server's directory cannot be used" + ReplyOf(d) +
                                ": check the directory field of the Para and the account's rights"};
    case ErrorStep::kExistence:
      if (message == kRemoteExists)
        return {kExitExists, "a file of that name is already on the server: rename the local "
                             "file, or remove the server's copy"};
      break;
    default:
      break;
  }
  if (d.code == error_code::kDigestMismatch)
    return {kExitTransfer, "the server's MD5 of the uploaded file is not the local file's: its "
                           "copy is damaged and was removed; upload it again"};
  if (d.code == error_code::kLocalFileChanged)
    return {kExitTransfer, "the local file changed while it was sent: upload it again once it is "
                           "complete"};
  if (d.step == ErrorStep::kTransfer && d.reply_code >= 500 && d.hint.empty())
    return {kExitTransfer, "the server refused to store the file" + ReplyOf(d) +
                               ": check that the account may write to the directory"};
  std::string text = "the transfer failed" + CodeOf(d) + ReplyOf(d) + ": ";
  text += !d.hint.empty() ? EscapeForTerminal(ToUtf8(d.hint))
                          : std::string("try again; run with --verbose to see the conversation");
  return {kExitTransfer, text};
}

}  // namespace ovix::cli
