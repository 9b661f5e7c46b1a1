// ovixupload: the command-line container of the upload control.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "control/surface.h"
#include "control/host_settings.h"
#include "host/cli/commands.h"
#include "host/common/media_filter.h"
#include "platform/codepage.h"

#ifdef OVIX_HAVE_GUI
#include "host/common/arguments.h"
#include "host/common/para_file.h"
#include "host/gui.h"
#include "platform/error.h"
#endif

namespace {

using namespace ovix::cli;

std::string FilterHelp() {
  return "the dialog's filter (default: " + ovix::ToUtf8(ovix::kDefaultMediaFilter) + ")";
}

constexpr const char* kSettingsHelp =
    "The Para carries the FTP settings host#port#user#password#directory\n"
    "(e.g. 127.0.0.1#2121#demo#secret#media; the directory may be empty), encoded:\n"
    "make it with 'ovixupload para encode' ('para encode --check' names a wrong field).\n"
    "The port is a 16-bit signed number, -32768..32767: a port above 32767 is written\n"
    "as its negative twin, port - 65536 (50000 as -15536).\n";

std::string VersionText() {
  const ovix::Surface& surface = ovix::ControlSurface();
  return "ovixupload " OVIX_VERSION "\ncontrol " + std::string(surface.library) + " " +
         std::to_string(surface.version_major) + "." + std::to_string(surface.version_minor) +
         " (" + std::string(surface.control_class) + ", file version " +
         std::string(surface.file_version) + ")";
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// CLI11 takes an unknown subcommand for an unexpected operand and only says
// that a subcommand is required; name them, and the nearest one. False when
// the words name known subcommands all the way.
bool ReportUnknownSubcommand(const CLI::App& app, int argc, char** argv) {
  const CLI::App* level = &app;
  std::string path = "ovixupload";
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    const auto subcommands = level->get_subcommands([](const CLI::App*) { return true; });
    if (subcommands.empty() || word.starts_with("-")) return false;
    const CLI::App* next = nullptr;
    std::string names, nearest;
    std::size_t best = 3;  // farther than two edits is no likely slip
    for (const CLI::App* sub : subcommands) {
      const std::string& name = sub->get_name();
      if (name == word) next = sub;
      names += (names.empty() ? "" : ", ") + name;
      const std::size_t distance = EditDistance(word, name);
      if (distance < best || (nearest.empty() && name.starts_with(word))) {
        best = std::min(best, distance);
        nearest = name;
      }
    }
    if (next == nullptr) {
      std::fprintf(stderr, "%s: unknown subcommand '%s'; the subcommands are: %s\n", path.c_str(),
                   std::string(word).c_str(), names.c_str());
      if (!nearest.empty()) std::fprintf(stderr, "did you mean '%s'?\n", nearest.c_str());
      return true;
    }
    level = next;
    path += " " + std::string(word);
  }
  return false;
}

// The FTP connection's options, the same for upload and gui. Without
// `implicit_tls` the command has no --implicit-tls.
void AddConnectionOptions(CLI::App& command, bool& tls, bool* implicit_tls,
                          std::optional<std::string>& ca_file, std::optional<std::string>& pin,
                          bool& passive) {
  auto* tls_flag = command.add_flag("--tls", tls,
                                    "require FTPS (explicit, AUTH TLS): no server without it is "
                                    "used, nothing goes in clear");
  CLI::Option* implicit_flag = nullptr;
  if (implicit_tls != nullptr) {
    implicit_flag = command.add_flag(
        "--implicit-tls", *implicit_tls,
        "implicit FTPS: TLS from the first byte, the old port 990 way (a Para port of 0 means "
        "990), the data connections protected too");
    implicit_flag->excludes(tls_flag);
  }
  const char* needed = implicit_flag != nullptr ? "needs --tls or --implicit-tls" : "needs --tls";
  // --ca-file and --pin need one of the two; CLI11's needs() would ask for both.
  auto needs_tls = [=](CLI::Option* option) {
    option->each([=](const std::string&) {
      if (tls_flag->count() == 0 && (implicit_flag == nullptr || implicit_flag->count() == 0))
        throw CLI::ValidationError(needed);
    });
  };
  const std::string tls_names = implicit_flag != nullptr ? "--tls or --implicit-tls" : "--tls";
  auto* ca_file_opt =
      command.add_option("--ca-file", ca_file,
                         "trusted certificates (PEM) for " + tls_names + " instead of the system's")
          ->check(CLI::ExistingFile);
  auto* pin_opt =
      command
          .add_option("--pin", pin,
                      "for " + tls_names + ": trust the server whose certificate has this "
                      "SHA-256 (64 hex digits, colons allowed), as for a self-signed one")
          ->check(CLI::Validator(
              [](std::string& text) {
                return ovix::PinFromText(text) ? std::string()
                                               : std::string("64 hexadecimal digits are needed");
              },
              "SHA256"));
  needs_tls(ca_file_opt);
  needs_tls(pin_opt);
  command.add_flag("--passive", passive,
                   "passive data connections (EPSV/PASV): for a machine that the server cannot "
                   "connect back to");
}

constexpr const char* kExitHelp =
    "Exit status: 0 uploaded (or done), 1 failed (\"error N: message\" on standard error, or a\n"
    "UCError event not classed below), 2 a usage error, 3 cancelled; an upload that failed:\n"
    "4 cannot reach the server (name, port), 5 login refused, 6 TLS failed or the server\n"
    "requires it, 7 the name is already on the server, 8 the data connection or transfer.\n"
    "See ovixupload(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // The code page of paths, server names and command-line texts follows the locale.
  std::setlocale(LC_ALL, "");

  CLI::App app{"OvixUpload: the FTP upload control, from the command line", "ovixupload"};
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText(), "print the control's and this build's versions");
  app.footer(kExitHelp);

  auto* para = app.add_subcommand("para", "encode or decode a Para text");
  para->require_subcommand(1);
  std::string para_text;
  bool units = false;
  bool check = false;
  auto* encode = para->add_subcommand("encode", "print TEXT encoded as a Para");
  encode->add_option("TEXT", para_text, "the plain text; - reads standard input")->required();
  encode->add_flag("--check", check,
                   "first check that TEXT is settings that the control takes, and name a wrong "
                   "field (exit 1)");
  encode->footer(kSettingsHelp);
  auto* decode = para->add_subcommand("decode", "print the text that a Para carries, as UTF-8");
  decode->add_option("TEXT", para_text, "the encoded text; - reads standard input")->required();
  decode->add_flag("--units", units,
                   "print the UTF-16 code units as four hexadecimal digits each");

  auto* md5 = app.add_subcommand("md5", "print the MD5 digest of FILE as the control computes it");
  std::string md5_file;
  md5->add_option("FILE", md5_file, "the local file")->required();

  UploadOptions upload_options;
  int mediafile_id = 0;
  auto* upload = app.add_subcommand(
      "upload",
      "upload FILE with the control: events on standard output as JSON lines, the status and "
      "what failed on standard error; the exit status tells the outcome (below)");
  auto* para_group = upload->add_option_group("para", "the encoded FTP settings");
  auto* para_opt = para_group->add_option("--para", upload_options.para, "the encoded Para text");
  auto* para_file_opt = para_group->add_option(
      "--para-file", upload_options.para_file,
      "a file holding the encoded Para; - reads standard input (keeps it off the command line)");
  para_opt->excludes(para_file_opt);
  para_group->require_option(1);
  upload->add_option("--filter", upload_options.filter, FilterHelp());
  auto* id_opt = upload->add_option("--mediafile-id", mediafile_id, "the host's media file id")
                     ->check(CLI::Range(-32768, 32767));
  AddConnectionOptions(*upload, upload_options.tls, &upload_options.implicit_tls,
                       upload_options.ca_file, upload_options.pin, upload_options.passive);
  upload->add_flag("--verify", upload_options.verify,
                   "after the upload, ask the server's MD5 of its copy (HASH or XMD5, where it "
                   "offers one) and fail on a different one; the UploadSuccess line then has "
                   "\"Verified\": true, or false for a server that gives none");
  upload->add_flag("--temp-name", upload_options.temp_name,
                   "send under a hidden name of our own (.NAME.TOKEN.part) and rename it once "
                   "the server confirmed it whole: no watcher sees a partial file by its name");
  upload->add_option("--retries", upload_options.retries,
                     "when the connection breaks during the transfer, log in again and continue "
                     "from where the server's copy ends (REST, or APPE), up to N times; 0 "
                     "(the default): fail at once")
      ->check(CLI::Range(0, ovix::kMaxRetries));
  upload->add_flag("--verbose", upload_options.verbose,
                   "the FTP conversation on standard error, the password masked");
  upload->add_flag("--quiet,-q", upload_options.quiet,
                   "no status or progress on standard error, for scripts and cron: the events "
                   "still on standard output, what failed still on standard error");
  upload->add_option("FILE", upload_options.file, "the local media file")->required();
  upload->footer(std::string(kSettingsHelp) + kExitHelp);

  auto* host = app.add_subcommand(
      "host", "run the control for a host program: JSON commands on standard input, one per "
              "line; replies and events on standard output (see the README)");

  auto* native_host = app.add_subcommand(
      "native-host", "run the control for a web page as the browser's native messaging host: "
                     "the host commands in length-prefixed frames (see the README)");
  // The browser's own arguments: the caller's origin, a manifest path, a window.
  native_host->allow_extras();

#ifdef OVIX_HAVE_GUI
  ovix::ContainerOptions gui_options;
  std::optional<std::string> gui_para, gui_para_file, gui_filter;
  int gui_id = 0;
  auto* gui = app.add_subcommand("gui", "show the control in a window of its own");
  auto* gui_group = gui->add_option_group("para", "the encoded FTP settings");
  auto* gp = gui_group->add_option("--para", gui_para, "the encoded Para text");
  auto* gpf = gui_group->add_option("--para-file", gui_para_file,
                                    "a file holding the encoded Para; - reads standard input");
  gp->excludes(gpf);
  gui_group->require_option(1);
  gui->add_option("--filter", gui_filter, FilterHelp());
  auto* gui_id_opt = gui->add_option("--mediafile-id", gui_id)->check(CLI::Range(-32768, 32767));
  std::optional<std::string> gui_ca_file, gui_pin;
  AddConnectionOptions(*gui, gui_options.tls, nullptr, gui_ca_file, gui_pin, gui_options.passive);
  gui->allow_extras();  // Qt's own options
  gui->footer(std::string(kSettingsHelp) +
              "Qt's own options pass through (-platform offscreen, -style ...); without\n"
              "DISPLAY or WAYLAND_DISPLAY a platform that needs no display must be chosen.\n"
              "Exit status: how the window's last upload ended: 0 uploaded (or none),\n"
              "1 failed, 3 cancelled; 2 a usage error or no display.\n");
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0 && ReportUnknownSubcommand(app, argc, argv)) return kExitUsage;
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  if (*encode) return check ? ParaEncodeChecked(para_text) : ParaEncode(para_text);
  if (*decode) return ParaDecode(para_text, units);
  if (*md5) return Md5(md5_file);
  if (*upload) {
    if (*id_opt) upload_options.mediafile_id = static_cast<std::int16_t>(mediafile_id);
    return Upload(upload_options);
  }
  if (*host) return Host();
  if (*native_host) return NativeHost();
#ifdef OVIX_HAVE_GUI
  if (*gui) {
    try {
      gui_options.para = gui_para ? ovix::TextFromArgument(*gui_para) : ovix::ReadParaFile(*gui_para_file);
    } catch (const ovix::Error& e) {
      PrintError(e.number(), e.what());
      return kExitFailure;
    }
    if (gui_filter) gui_options.filter = ovix::TextFromArgument(*gui_filter);
    if (*gui_id_opt) gui_options.mediafile_id = static_cast<std::int16_t>(gui_id);
    if (gui_ca_file) gui_options.ca_file = *gui_ca_file;
    if (gui_pin) gui_options.pin = *gui_pin;
    return ovix::RunGui(gui_options, argc, argv);
  }
#endif
  return kExitUsage;
}
