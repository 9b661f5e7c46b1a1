// ovixupload native-host as a browser drives it: the host commands in
// length-prefixed frames through pipes, the file answered by the test
// variable that a launcher sets, uploads to a real FTP server (pyftpdlib);
// the conversions of property values in both framings; the installed
// manifests; and the protocol's caps, in-process.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "host/cli/host_protocol.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Frame(const std::string& bytes) {
  auto length = static_cast<std::uint32_t>(bytes.size());
  std::string frame(4, '\0');
  std::memcpy(frame.data(), &length, 4);
  return frame + bytes;
}
std::string Frame(const json& message) { return Frame(message.dump()); }

// The frames of an output; a frame that is cut off or not JSON fails the test.
std::vector<json> Frames(const std::string& out) {
  std::vector<json> frames;
  std::size_t at = 0;
  while (at < out.size()) {
    if (out.size() - at < 4) {
      ADD_FAILURE() << "a cut-off length at byte " << at;
      break;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, out.data() + at, 4);
    EXPECT_LE(length, 1u << 20);
    if (out.size() - at - 4 < length) {
      ADD_FAILURE() << "a cut-off frame at byte " << at;
      break;
    }
    json value = json::parse(out.substr(at + 4, length), nullptr, false);
    EXPECT_TRUE(value.is_object()) << out.substr(at + 4, length);
    frames.push_back(value);
    at += 4 + length;
  }
  return frames;
}

json Cmd(int id, const std::string& cmd, json extra = json::object()) {
  json request{{"id", id}, {"cmd", cmd}};
  request.update(extra);
  return request;
}

const json* ReplyTo(const std::vector<json>& frames, int id) {
  for (const json& f : frames)
    if (!f.contains("event") && f.value("id", json()) == id) return &f;
  return nullptr;
}

std::vector<json> EventsNamed(const std::vector<json>& frames, const std::string& name) {
  std::vector<json> found;
  for (const json& f : frames)
    if (f.value("event", "") == name) found.push_back(f);
  return found;
}

// The tests' build of the command: its native-host dialog answers with the
// path in OVIX_NATIVE_HOST_TEST_FILE.
std::string TestHooksPath() { return OVIXUPLOAD_TEST_HOOKS_PATH; }

// A launcher as a browser's manifest names it: the environment set here,
// then native-host of `program` with the browser's arguments.
fs::path WriteLauncher(const fs::path& dir, const std::string& environment,
                       const std::string& program = OvixPath()) {
  fs::path launcher = dir / "launcher.sh";
  WriteText(launcher, "#!/bin/sh\n" + environment + "\nexec '" + program + "' native-host \"$@\"\n");
  fs::permissions(launcher, fs::perms::owner_all);
  return launcher;
}

// The arguments that Chrome passes (Windows adds the window).
std::vector<std::string> BrowserArgs(const fs::path& launcher) {
  return {launcher.string(), "chrome-extension://dkimlfligpmknnpgbibdcecfgbbkobpm/", "--parent-window=0"};
}

class NativeHost : public ::testing::Test {
 protected:
  // Para, Filter and the test variable's file, so that Browse accepts it.
  std::string Configure(const std::string& dir = {}) {
    return Frame(Cmd(100, "set", {{"name", "Para"}, {"value", ParaFor(server_.account(), dir)}})) +
           Frame(Cmd(101, "set", {{"name", "Filter"}, {"value", "视频文件|*.mp4;*.avi"}})) +
           Frame(Cmd(102, "set", {{"name", "MediafileId"}, {"value", "77"}}));
  }
  fs::path Launcher(const fs::path& file) {
    return WriteLauncher(local_.path(), "OVIX_NATIVE_HOST_TEST_FILE='" + file.string() + "'\nexport OVIX_NATIVE_HOST_TEST_FILE",
                         TestHooksPath());
  }

  PyFtpServer server_;
  TempDir local_{"ovix-native-local"};
};

TEST_F(NativeHost, UploadsTheFileThatTheDialogAnswersWithStateEvents) {
  fs::path file = local_.path() / "clip.mp4";
  WriteSample(file, 20 << 20);
  Program host(BrowserArgs(Launcher(file)));
  auto started = std::chrono::steady_clock::now();
  // "quit" arrives during the transfer and ends the session after it; the
  // input stays open until then (its end would cancel the upload).
  host.Send(Configure("media") + Frame(Cmd(1, "watch", {{"value", true}, {"state", true}})) +
            Frame(Cmd(2, "click", {{"button", "Browse"}})) + Frame(Cmd(3, "click", {{"button", "Upload"}})) +
            Frame(Cmd(4, "quit")));
  EXPECT_EQ(host.ReadErrLine(120s), std::nullopt);  // until the host has gone
  RunResult r = host.Finish();
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> frames = Frames(r.out);

  ASSERT_NE(ReplyTo(frames, 2), nullptr);
  EXPECT_EQ((*ReplyTo(frames, 2))["handled"], true);
  auto success = EventsNamed(frames, "UploadSuccess");
  ASSERT_EQ(success.size(), 1u) << r.out.substr(0, 2000);
  EXPECT_EQ(success[0]["MediafileId"], 77);
  EXPECT_EQ(success[0]["FileName"], "clip.mp4");
  EXPECT_EQ(success[0]["FileSize"], 20 << 20);
  EXPECT_EQ(success[0]["CrcString"], Md5Of(file));
  EXPECT_EQ(Md5Of(server_.account().root / "media" / "clip.mp4"), Md5Of(file));
  EXPECT_TRUE(EventsNamed(frames, "UCError").empty());

  auto states = EventsNamed(frames, "state");
  ASSERT_GE(states.size(), 3u);
  // The first gives the whole face; Browse's shows the chosen path.
  EXPECT_EQ(states[0]["Text1"], "");
  for (const char* key : {"Label1", "ProgressBar1", "Text1", "comd1_Browse", "comd1_Upload", "comd1_Cancel", "uploading"})
    EXPECT_TRUE(states[0].contains(key)) << key;
  EXPECT_EQ(states[1]["Text1"], file.string());
  // The last one is sent when the transfer ends.
  const json& last = states.back();
  EXPECT_EQ(last["Label1"], "clip.mp4 上传成功");
  EXPECT_EQ(last["ProgressBar1"], 100);
  EXPECT_EQ(last["uploading"], false);
  // The bar moves with every 1000-byte chunk; the events are rate-limited
  // to one per 100 ms of the whole run, whatever its speed.
  std::size_t during = 0;
  for (const json& s : states) during += s["uploading"] == true ? 1 : 0;
  EXPECT_GE(during, 1u);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  EXPECT_LE(during, static_cast<std::size_t>(ms / 100 + 2)) << "in " << ms << " ms";
}

// The lines a page's element turns into its own events: only after
// ExtraEvents, in the browser's framing, the path the user chose, the
// progress in bytes up to the whole file, and the specified events as ever.
TEST_F(NativeHost, ExtraEventsAfterTheSettingOnly) {
  fs::path file = local_.path() / "clip.mp4";
  WriteSample(file, 250'500);
  for (const bool opt_in : {false, true}) {
    SCOPED_TRACE(opt_in ? "asked for" : "not asked for");
    Program host(BrowserArgs(Launcher(file)));
    const std::string dir = opt_in ? "followed" : "plain";
    host.Send(Frame(Cmd(1, "set", {{"name", "ExtraEvents"}, {"value", opt_in}})) + Configure(dir) +
              Frame(Cmd(2, "click", {{"button", "Browse"}})) + Frame(Cmd(3, "click", {{"button", "Upload"}})) +
              Frame(Cmd(4, "quit")));
    // The input stays open until the host has gone: its end would cancel.
    EXPECT_EQ(host.ReadErrLine(120s), std::nullopt);
    RunResult r = host.Finish();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> frames = Frames(r.out);
    std::vector<std::string> kinds;
    for (const json& f : frames)
      if (f.contains("event") && (kinds.empty() || kinds.back() != f["event"])) kinds.push_back(f["event"]);
    auto success = EventsNamed(frames, "UploadSuccess");
    ASSERT_EQ(success.size(), 1u) << r.out.substr(0, 2000);
    EXPECT_EQ(success[0].size(), 7u) << success[0].dump();
    EXPECT_EQ(success[0]["FileSize"], 250'500);
    EXPECT_EQ(success[0]["CrcString"], Md5Of(file));
    EXPECT_EQ(Md5Of(server_.account().root / dir / "clip.mp4"), Md5Of(file));
    if (!opt_in) {
      EXPECT_EQ(kinds, std::vector<std::string>{"UploadSuccess"});
      continue;
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"FileChosen", "Progress", "UploadSuccess"}));
    EXPECT_EQ(EventsNamed(frames, "FileChosen")[0], (json{{"event", "FileChosen"}, {"Path", file.string()}}));
    auto progress = EventsNamed(frames, "Progress");
    ASSERT_EQ(progress.size(), 101u);
    EXPECT_EQ(progress.front(), (json{{"event", "Progress"}, {"Percent", 0}, {"BytesSent", 1000}, {"Total", 250'500}}));
    EXPECT_EQ(progress[50]["Percent"], 50);
    EXPECT_EQ(progress.back(), (json{{"event", "Progress"}, {"Percent", 100}, {"BytesSent", 250'500}, {"Total", 250'500}}));
  }
}

TEST_F(NativeHost, TheEndOfInputCancelsTheUpload) {
  fs::path file = local_.path() / "long.mp4";
  WriteSample(file, 64 << 20);
  Program host(BrowserArgs(Launcher(file)));
  host.Send(Configure() + Frame(Cmd(1, "watch", {{"value", true}})) +
            Frame(Cmd(2, "click", {{"button", "Browse"}})) + Frame(Cmd(3, "click", {{"button", "Upload"}})));
  host.CloseInput();  // the page went away
  RunResult r = host.Finish();
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> frames = Frames(r.out);
  EXPECT_TRUE(EventsNamed(frames, "UploadSuccess").empty());
  auto statuses = EventsNamed(frames, "status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back()["text"], "已取消");
  EXPECT_NE(ReplyTo(frames, 3), nullptr);
  fs::path remote = server_.account().root / "long.mp4";
  if (fs::exists(remote)) EXPECT_LT(fs::file_size(remote), fs::file_size(file));
}

TEST_F(NativeHost, ThePageCannotChooseTheFile) {
  fs::path chosen = local_.path() / "chosen.mp4";
  fs::path other = local_.path() / "other.mp4";
  WriteSample(chosen, 10);
  WriteSample(other, 10);
  Program host(BrowserArgs(Launcher(chosen)));
  host.Send(Configure() + Frame(Cmd(1, "select", {{"file", other.string()}})) +
            Frame(Cmd(2, "click", {{"button", "Browse"}})) + Frame(Cmd(3, "state")));
  host.CloseInput();
  RunResult r = host.Finish();
  std::vector<json> frames = Frames(r.out);
  ASSERT_NE(ReplyTo(frames, 1), nullptr);
  EXPECT_EQ((*ReplyTo(frames, 1))["ok"], false);
  ASSERT_NE(ReplyTo(frames, 3), nullptr);
  EXPECT_EQ((*ReplyTo(frames, 3))["Text1"], chosen.string());
}

// The shipped command takes no path from its environment: only the user
// chooses, and without a display nobody can.
TEST_F(NativeHost, WithoutADisplayBrowseSaysItCannotChoose) {
  fs::path file = local_.path() / "clip.mp4";
  WriteSample(file, 1024);
  const std::string no_display = "unset DISPLAY WAYLAND_DISPLAY\n";
  for (const std::string& environment :
       {no_display + "unset OVIX_NATIVE_HOST_TEST_FILE",
        no_display + "OVIX_NATIVE_HOST_TEST_FILE='" + file.string() + "'\nexport OVIX_NATIVE_HOST_TEST_FILE"}) {
    SCOPED_TRACE(environment);
    Program host(BrowserArgs(WriteLauncher(local_.path(), environment)));
    host.Send(Configure() + Frame(Cmd(1, "click", {{"button", "Browse"}})) + Frame(Cmd(2, "state")));
    host.CloseInput();
    RunResult r = host.Finish();
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> frames = Frames(r.out);
    auto errors = EventsNamed(frames, "UCError");
    ASSERT_EQ(errors.size(), 1u) << r.out;
    EXPECT_EQ(errors[0]["Msg"], "无法选择文件。");
    ASSERT_NE(ReplyTo(frames, 2), nullptr);
    EXPECT_EQ((*ReplyTo(frames, 2))["Label1"], "无法选择文件。");
    EXPECT_EQ((*ReplyTo(frames, 2))["Text1"], "");
  }
}

// Input that a well-behaved browser never sends: an error reply (id null),
// and either the session goes on or, when the frames can no longer be
// followed, it ends; never a crash or a hang.
TEST(NativeHostInput, BadFramesGetAnErrorReplyNeverACrash) {
  auto length = [](std::uint32_t n) {
    std::string header(4, '\0');
    std::memcpy(header.data(), &n, 4);
    return header;
  };
  struct Row {
    const char* name;
    std::string input;
    bool session_goes_on;  // a later state command is still answered
  };
  const Row rows[] = {
      {"not JSON", Frame(std::string("hello")), true},
      {"JSON but no object", Frame(std::string("[1,2]")), true},
      {"a bare string", Frame(std::string("\"state\"")), true},
      {"an empty frame", Frame(std::string()), true},
      {"longer than 1 MiB", length((1u << 20) + 1) + std::string(100, ' '), false},
      {"a length of 4 GiB", length(0xFFFFFFFFu), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Program host({OvixPath(), "native-host", "chrome-extension://x/"});
    host.Send(Frame(Cmd(1, "state")) + row.input + Frame(Cmd(2, "state")));
    host.CloseInput();
    RunResult r = host.Finish(30s);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> frames = Frames(r.out);
    ASSERT_NE(ReplyTo(frames, 1), nullptr);
    bool refused = false;
    for (const json& f : frames)
      if (f.contains("id") && f["id"].is_null() && f["ok"] == false) refused = true;
    // An empty frame is no command and gets no reply.
    if (row.input != Frame(std::string())) EXPECT_TRUE(refused) << r.out;
    EXPECT_EQ(ReplyTo(frames, 2) != nullptr, row.session_goes_on) << r.out;
  }
}

// The browser's limit of 1 MiB holds both ways: a frame of exactly that is
// taken, and a reply that would be longer goes as a refusal instead of a
// frame that the browser would drop with the port.
TEST(NativeHostInput, FramesOfUpTo1MiBGoBothWays) {
  constexpr std::size_t kMiB = 1u << 20;
  std::string whole = Cmd(1, "state").dump();
  whole.insert(whole.size() - 1, kMiB - whole.size(), ' ');  // white space inside the object
  ASSERT_EQ(whole.size(), kMiB);
  // Each request well under the limit; the reply, with the id and the value
  // both, over it.
  const std::string value(700'000, 'v');
  const std::string id(400'000, 'i');
  Program host({OvixPath(), "native-host", "chrome-extension://x/"});
  host.Send(Frame(whole) + Frame(Cmd(2, "set", {{"name", "Filter"}, {"value", value}})) +
            Frame(json{{"id", id}, {"cmd", "get"}, {"name", "Filter"}}) +
            Frame(Cmd(3, "get", {{"name", "Filter"}})));
  host.CloseInput();
  RunResult r = host.Finish(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> frames = Frames(r.out);  // each at most 1 MiB
  ASSERT_NE(ReplyTo(frames, 1), nullptr) << "the frame of exactly 1 MiB";
  EXPECT_EQ((*ReplyTo(frames, 1))["ok"], true);
  const json* refused = nullptr;
  for (const json& f : frames)
    if (f.value("id", json()) == id) refused = &f;
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_FALSE(refused->contains("value"));
  EXPECT_NE(refused->dump().find(std::to_string(kMiB)), std::string::npos) << "says why";
  ASSERT_NE(ReplyTo(frames, 3), nullptr) << "the session goes on";
  EXPECT_EQ((*ReplyTo(frames, 3))["value"], value);
}

TEST(NativeHostInput, AMessageCutOffEndsTheSessionWithAnError) {
  std::string whole = Frame(Cmd(2, "state"));
  struct Row {
    const char* name;
    std::string tail;
  };
  const Row rows[] = {
      {"half a length", whole.substr(0, 2)},
      {"a length and part of the text", whole.substr(0, 9)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The input ends inside the message.
    RunResult ended = RunOvix({"native-host"}, Frame(Cmd(1, "state")) + row.tail, 30s);
    EXPECT_EQ(ended.status, 0) << ended.err;
    std::vector<json> frames = Frames(ended.out);
    ASSERT_EQ(frames.size(), 2u) << ended.out;
    EXPECT_EQ(frames[0]["id"], 1);
    EXPECT_TRUE(frames[1]["id"].is_null());
    EXPECT_EQ(frames[1]["ok"], false);
  }
  // The input stays open but the rest of the message never comes: the host
  // ends by itself, well before the wait here.
  Program stalled({OvixPath(), "native-host"});
  stalled.Send(Frame(Cmd(1, "state")) + whole.substr(0, 9));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stalled.ReadErrLine(30s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
  RunResult r = stalled.Finish(10s);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<json> frames = Frames(r.out);
  ASSERT_EQ(frames.size(), 2u) << r.out;
  EXPECT_EQ(frames[1]["ok"], false);
}

// The conversions of a property's value that an Automation container makes,
// in both framings: what the property reads back, or the error number.
TEST(PropertyConversions, AsAnAutomationContainerConvertsArguments) {
  struct Row {
    const char* property;
    json value;
    json reads;      // what get returns after the set
    int number = 0;  // the set's error, 0: none
  };
  const Row rows[] = {
      {"MediafileId", 12, 12},
      {"MediafileId", "12", 12},
      {"MediafileId", " -12 ", -12},  // spaces around, as VB's conversion allows
      {"MediafileId", "+7", 7},
      {"MediafileId", "1.5e2", 150},
      {"MediafileId", true, -1},
      {"MediafileId", false, 0},
      {"MediafileId", 1.5, 2},  // round half to even
      {"MediafileId", 2.5, 2},
      {"MediafileId", -1.5, -2},
      {"MediafileId", -2.5, -2},
      {"MediafileId", 0.4999, 0},
      {"MediafileId", "2.5", 2},
      {"MediafileId", 32767, 32767},
      {"MediafileId", -32768, -32768},
      {"MediafileId", -32768.5, -32768},  // rounds into the range
      {"MediafileId", 32767.5, nullptr, 6},  // rounds out of it
      {"MediafileId", 32768, nullptr, 6},
      {"MediafileId", -32769, nullptr, 6},
      {"MediafileId", "40000", nullptr, 6},
      {"MediafileId", json::parse("18446744073709551615"), nullptr, 6},  // the largest 64-bit
      {"MediafileId", json::parse("100000000000000000000"), nullptr, 6},  // beyond 64 bits
      {"MediafileId", "100000000000000000000", nullptr, 6},
      {"MediafileId", 1e300, nullptr, 6},
      {"MediafileId", "twelve", nullptr, 13},
      {"MediafileId", "12abc", nullptr, 13},
      {"MediafileId", "", nullptr, 13},
      {"MediafileId", "   ", nullptr, 13},
      {"MediafileId", "inf", nullptr, 13},
      {"MediafileId", "0x10", nullptr, 13},
      {"MediafileId", nullptr, nullptr, 13},
      {"MediafileId", json::array({1}), nullptr, 13},
      {"MediafileId", json::object({{"n", 1}}), nullptr, 13},
      {"Filter", 12, "12"},
      {"Filter", 1.5, "1.5"},
      {"Filter", -0.25, "-0.25"},
      {"Filter", 1e20, "1E+20"},
      {"Filter", true, "True"},
      {"Filter", false, "False"},
      {"Filter", "视频|*.mp4", "视频|*.mp4"},
      {"Filter", nullptr, nullptr, 13},
      {"Filter", json::array({"*.mp4"}), nullptr, 13},
      {"Filter", json::object(), nullptr, 13},
      {"Para", nullptr, nullptr, 13},
      {"Para", json::array(), nullptr, 13},
  };
  // A Para from a number is taken as that text and decoded: 12 is no
  // valid Para, so the control stays unconfigured and reads "".
  const Row para_rows[] = {{"Para", 12, ""}, {"Para", true, ""}};

  for (bool native : {false, true}) {
    SCOPED_TRACE(native ? "native-host" : "host");
    std::string input;
    int id = 0;
    auto add = [&](const json& message) {
      input += native ? Frame(message) : message.dump() + "\n";
    };
    std::vector<const Row*> all;
    for (const Row& row : rows) all.push_back(&row);
    for (const Row& row : para_rows) all.push_back(&row);
    for (const Row* row : all) {
      add(Cmd(++id, "set", {{"name", row->property}, {"value", row->value}}));
      add(Cmd(++id, "get", {{"name", row->property}}));
    }
    RunResult r = RunOvix({native ? "native-host" : "host"}, input, 60s);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> replies = native ? Frames(r.out) : JsonLines(r.out);
    ASSERT_EQ(replies.size(), all.size() * 2) << r.out;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Row& row = *all[i];
      SCOPED_TRACE(std::string(row.property) + " = " + row.value.dump());
      const json& set = replies[2 * i];
      const json& get = replies[2 * i + 1];
      if (row.number != 0) {
        EXPECT_EQ(set["ok"], false) << set.dump();
        EXPECT_EQ(set.value("number", 0), row.number) << set.dump();
      } else {
        EXPECT_EQ(set["ok"], true) << set.dump();
        EXPECT_EQ(get["value"], row.reads) << get.dump();
      }
    }
  }
}

// The caps on what goes out, with a small cap so that ordinary texts reach it.
TEST(HostProtocolCaps, AReplyOrEventOverTheCapIsRefusedNotSent) {
  std::vector<std::string> out;
  cli::ProtocolOptions options;
  options.max_message = 300;
  cli::HostProtocol protocol([&](std::string_view json) { out.emplace_back(json); }, options);
  const std::string long_text(400, 'a');
  protocol.Handle(json{{"id", 1}, {"cmd", "set"}, {"name", "Filter"}, {"value", "视频|*.mp4"}}.dump());
  protocol.Handle(json{{"id", 2}, {"cmd", "set"}, {"name", "Filter"}, {"value", long_text}}.dump());
  protocol.Handle(json{{"id", 3}, {"cmd", "get"}, {"name", "Filter"}}.dump());
  protocol.Handle(json{{"id", 4}, {"cmd", "watch"}, {"value", true}, {"state", true}}.dump());
  // A chosen path that makes the state event too long.
  protocol.Handle(json{{"id", 5}, {"cmd", "set"}, {"name", "Para"}, {"value", ParaFor("127.0.0.1", 21, "u", "p")}}.dump());
  protocol.Handle(json{{"id", 6}, {"cmd", "select"}, {"file", "/nonexistent/" + long_text + ".mp4"}}.dump());
  protocol.Handle(json{{"id", 7}, {"cmd", "click"}, {"button", "Browse"}}.dump());
  // An id longer than the cap cannot be echoed in the refusal either.
  protocol.Handle(json{{"id", long_text}, {"cmd", "get"}, {"name", "Filter"}}.dump());
  for (const std::string& m : out) EXPECT_LE(m.size(), 300u) << m;
  std::vector<json> messages;
  for (const std::string& m : out) messages.push_back(json::parse(m));
  ASSERT_NE(ReplyTo(messages, 3), nullptr);
  EXPECT_EQ((*ReplyTo(messages, 3))["ok"], false);
  EXPECT_FALSE(ReplyTo(messages, 3)->contains("value"));
  auto states = EventsNamed(messages, "state");
  ASSERT_FALSE(states.empty());
  EXPECT_TRUE(states.back().contains("error"));
  EXPECT_EQ(EventsNamed(messages, "UCError").size(), 1u);  // the short one still goes
}

bool Executable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

TEST(NativeHostInstall, ManifestsNameTheInstalledLauncher) {
  TempDir prefix("ovix-install");
  RunResult install;
  {
    Program p({OVIX_CMAKE_COMMAND, "--install", OVIX_BINARY_DIR, "--prefix", prefix.path().string()});
    p.CloseInput();
    install = p.Finish(300s);
  }
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string name = "com.ovixupload.native_host";
  struct Row {
    const char* dir;
    const char* key;
    const char* caller;
  };
  const Row rows[] = {
      {"etc/chromium/native-messaging-hosts", "allowed_origins", "chrome-extension://dkimlfligpmknnpgbibdcecfgbbkobpm/"},
      {"etc/opt/chrome/native-messaging-hosts", "allowed_origins", "chrome-extension://dkimlfligpmknnpgbibdcecfgbbkobpm/"},
      {"lib/mozilla/native-messaging-hosts", "allowed_extensions", "ovix-upload@ovixupload.org"},
  };
  std::string launcher;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dir);
    json manifest = ReadJson(prefix.path() / row.dir / (name + ".json"));
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["name"], name);
    EXPECT_EQ(manifest["type"], "stdio");
    EXPECT_EQ(manifest[row.key], json::array({row.caller}));
    fs::path path = manifest["path"].get<std::string>();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.string().rfind(prefix.path().string(), 0), 0u) << path;
    EXPECT_TRUE(Executable(path)) << path;
    launcher = path.string();
  }
  // The launcher starts the installed command, which speaks the frames.
  {
    Program host({launcher, "chrome-extension://dkimlfligpmknnpgbibdcecfgbbkobpm/"});
    host.Send(Frame(Cmd(1, "describe")));
    host.CloseInput();
    RunResult r = host.Finish();
    std::vector<json> frames = Frames(r.out);
    ASSERT_EQ(frames.size(), 1u) << r.out << r.err;
    EXPECT_EQ(frames[0]["surface"]["class"], "UC_FtpUpload");
  }
  // The per-user registration writes the same manifests in the home folders.
  TempDir home("ovix-home");
  fs::path register_script = prefix.path() / "bin" / "ovixupload-register-native-host";
  ASSERT_TRUE(Executable(register_script));
  auto run_register = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "HOME=" + home.path().string(), "XDG_CONFIG_HOME=",
                                  register_script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Program p(argv);
    p.CloseInput();
    return p.Finish(60s);
  };
  RunResult reg = run_register({});
  ASSERT_EQ(reg.status, 0) << reg.err;
  const Row user_rows[] = {
      {".config/chromium/NativeMessagingHosts", "allowed_origins", "chrome-extension://dkimlfligpmknnpgbibdcecfgbbkobpm/"},
      {".config/google-chrome/NativeMessagingHosts", "allowed_origins", "chrome-extension://dkimlfligpmknnpgbibdcecfgbbkobpm/"},
      {".mozilla/native-messaging-hosts", "allowed_extensions", "ovix-upload@ovixupload.org"},
  };
  for (const Row& row : user_rows) {
    SCOPED_TRACE(row.dir);
    json manifest = ReadJson(home.path() / row.dir / (name + ".json"));
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["name"], name);
    EXPECT_EQ(manifest["type"], "stdio");
    EXPECT_EQ(manifest["path"], launcher);
    EXPECT_EQ(manifest[row.key], json::array({row.caller}));
  }
  EXPECT_NE(run_register({"--launcher", "relative/path"}).status, 0);
  EXPECT_EQ(run_register({"--remove"}).status, 0);
  for (const Row& row : user_rows) EXPECT_FALSE(fs::exists(home.path() / row.dir / (name + ".json"))) << row.dir;
}

}  // namespace
}  // namespace ovix::testing
