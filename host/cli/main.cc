// ovixupload: the command-line container of the upload control.
#include <clocale>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "host/cli/commands.h"
#include "host/common/media_filter.h"
#include "platform/codepage.h"

#ifdef OVIX_HAVE_GUI
#include "host/common/input.h"
#include "host/gui.h"
#include "platform/error.h"
#endif

namespace {

using namespace ovix::cli;

std::string FilterHelp() {
  return "the dialog's filter (default: " + ovix::ToUtf8(ovix::kDefaultMediaFilter) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  // The code page of paths, server names and command-line texts follows the locale.
  std::setlocale(LC_ALL, "");

  CLI::App app{"OvixUpload: the FTP upload control, from the command line", "ovixupload"};
  app.require_subcommand(1);

  auto* para = app.add_subcommand("para", "encode or decode a Para text");
  para->require_subcommand(1);
  std::string para_text;
  bool units = false;
  auto* encode = para->add_subcommand("encode", "print TEXT encoded as a Para");
  encode->add_option("TEXT", para_text, "the plain text; - reads standard input")->required();
  auto* decode = para->add_subcommand("decode", "print the text that a Para carries, as UTF-8");
  decode->add_option("TEXT", para_text, "the encoded text; - reads standard input")->required();
  decode->add_flag("--units", units,
                   "print the UTF-16 code units as four hexadecimal digits each");

  auto* md5 = app.add_subcommand("md5", "print the MD5 digest of FILE as the control computes it");
  std::string md5_file;
  md5->add_option("FILE", md5_file)->required();

  UploadOptions upload_options;
  int mediafile_id = 0;
  auto* upload = app.add_subcommand(
      "upload",
      "upload FILE with the control: events on standard output as JSON lines; exit 0 "
      "uploaded, 1 failed, 3 cancelled (Ctrl-C)");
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
  upload->add_option("FILE", upload_options.file, "the local media file")->required();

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
  gui->allow_extras();  // Qt's own options
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  if (*encode) return ParaEncode(para_text);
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
    return ovix::RunGui(gui_options, argc, argv);
  }
#endif
  return kExitUsage;
}
