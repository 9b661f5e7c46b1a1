// ovixupload host driven as a host program drives it: JSON commands in,
// replies and events out, uploads to a real FTP server (pyftpdlib).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "host/cli/host_protocol.h"
#include "tests/fixtures/allocation_count.h"
#include "tests/fixtures/ftp_servers.h"
#include "tests/host/helpers.h"
#include "tests/host/program.h"

namespace ovix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One host process; replies are matched to requests by id, and whatever
// else arrives in between (events) is kept in arrival order.
class HostProcess {
 public:
  HostProcess() : program_({OvixPath(), "host"}) {}

  // Sends the line and returns the reply with this id.
  json Request(const json& request) {
    program_.SendLine(request.dump());
    return ReplyTo(request.at("id"));
  }
  void SendRaw(const std::string& bytes) { program_.Send(bytes); }

  // Reads until the reply with this id arrives; other lines go to `seen`.
  json ReplyTo(const json& id) {
    for (;;) {
      auto line = program_.ReadLine(60s);
      if (!line) {
        ADD_FAILURE() << "no reply to " << id.dump();
        return json();
      }
      json value = json::parse(*line, nullptr, false);
      EXPECT_FALSE(value.is_discarded()) << *line;
      if (value.contains("id") && value["id"] == id && !value.contains("event")) return value;
      seen.push_back(value);
    }
  }

  // The next line, whatever it is.
  json Next() {
    auto line = program_.ReadLine(60s);
    if (!line) return json();
    return json::parse(*line, nullptr, false);
  }

  std::vector<json> Events(const std::string& name) const {
    std::vector<json> found;
    for (const json& j : seen)
      if (j.value("event", "") == name) found.push_back(j);
    return found;
  }

  RunResult Finish() { return program_.Finish(); }
  void CloseInput() { program_.CloseInput(); }

  std::vector<json> seen;

 private:
  Program program_;
};

json Cmd(int id, const std::string& cmd, json extra = json::object()) {
  json request{{"id", id}, {"cmd", cmd}};
  request.update(extra);
  return request;
}

TEST(HostProtocol, DescribesTheSurface) {
  HostProcess host;
  json reply = host.Request(Cmd(1, "describe"));
  ASSERT_EQ(reply["ok"], true);
  const json& s = reply["surface"];
  EXPECT_EQ(s["class"], "UC_FtpUpload");
  EXPECT_EQ(s["clsid"], "{9D390F0D-95EF-461E-9729-769A172453CA}");
  EXPECT_EQ(s["libid"], "{350AD8E8-FB96-44FA-85E5-252320CC9D31}");
  EXPECT_EQ(s["interface"]["iid"], "{A3049890-32B9-44D6-8A91-2E60035B1328}");
  EXPECT_EQ(s["event_interface"]["iid"], "{3EE5CA0E-2018-4B69-BED8-5E40287D2966}");
  EXPECT_EQ(s["version"], "1.0");

  struct Row {
    const char* name;
    const char* kind;
    std::int64_t dispid;
  };
  const Row members[] = {
      {"Filter", "get", 0x68030002},  {"Filter", "let", 0x68030002},
      {"Para", "get", 0x68030001},    {"Para", "let", 0x68030001},
      {"MediafileId", "get", 0x68030000}, {"MediafileId", "let", 0x68030000},
      {"SetComdBrowseEnabled", "method", 0x60030009},
      {"SetComdUploadEnabled", "method", 0x6003000A},
      {"SetComdCancelEnabled", "method", 0x6003000B},
  };
  ASSERT_EQ(s["members"].size(), std::size(members));
  for (std::size_t i = 0; i < std::size(members); ++i) {
    SCOPED_TRACE(members[i].name);
    EXPECT_EQ(s["members"][i]["name"], members[i].name);
    EXPECT_EQ(s["members"][i]["kind"], members[i].kind);
    EXPECT_EQ(s["members"][i]["dispid"], members[i].dispid);
  }
  ASSERT_EQ(s["events"].size(), 2u);
  EXPECT_EQ(s["events"][0]["name"], "UploadSuccess");
  EXPECT_EQ(s["events"][0]["dispid"], 1);
  std::vector<std::string> arguments;
  for (const json& a : s["events"][0]["arguments"]) arguments.push_back(a["name"]);
  EXPECT_EQ(arguments, (std::vector<std::string>{"MediafileId", "FileName", "ModifyTime",
                                                 "FileSize", "CrcString", "Duration"}));
  EXPECT_EQ(s["events"][1]["name"], "UCError");
  EXPECT_EQ(s["events"][1]["dispid"], 2);
}

TEST(HostProtocol, PropertiesAndMethodsAsAHostUsesThem) {
  HostProcess host;
  // A new control.
  EXPECT_EQ(host.Request(Cmd(1, "get", {{"name", "Filter"}}))["value"], "???|*.err");
  EXPECT_EQ(host.Request(Cmd(2, "get", {{"name", "Para"}}))["value"], "");
  json unset = host.Request(Cmd(3, "get", {{"name", "MediafileId"}}));
  EXPECT_EQ(unset["ok"], false);
  EXPECT_EQ(unset["number"], 13);

  EXPECT_EQ(host.Request(Cmd(4, "set", {{"name", "MediafileId"}, {"value", -5}}))["ok"], true);
  EXPECT_EQ(host.Request(Cmd(5, "get", {{"name", "mediafileid"}}))["value"], -5);
  // By dispatch id, as a container that looked the member up.
  EXPECT_EQ(host.Request(Cmd(6, "set", {{"dispid", 0x68030002}, {"value", "视频|*.mp4"}}))["ok"], true);
  EXPECT_EQ(host.Request(Cmd(7, "get", {{"dispid", 0x68030002}}))["value"], "视频|*.mp4");

  const std::string plain = "127.0.0.1#21#user#pw#media";
  EXPECT_EQ(host.Request(Cmd(8, "set", {{"name", "Para"}, {"value", ParaFor("127.0.0.1", 21, "user", "pw", "media")}}))["ok"],
            true);
  EXPECT_EQ(host.Request(Cmd(9, "get", {{"name", "Para"}}))["value"], plain);

  EXPECT_EQ(host.Request(Cmd(10, "call", {{"name", "SetComdUploadEnabled"}, {"value", false}}))["ok"], true);
  EXPECT_EQ(host.Request(Cmd(11, "call", {{"name", "SetComdCancelEnabled"}, {"value", 0}}))["ok"], true);
  json state = host.Request(Cmd(12, "state"));
  EXPECT_EQ(state["comd1_Browse"], true);
  EXPECT_EQ(state["comd1_Upload"], false);
  EXPECT_EQ(state["comd1_Cancel"], false);
  // A greyed-out button takes no click.
  EXPECT_EQ(host.Request(Cmd(13, "click", {{"button", "Upload"}}))["handled"], false);
  // A dispatch boolean: any nonzero value is true.
  EXPECT_EQ(host.Request(Cmd(14, "call", {{"name", "SetComdUploadEnabled"}, {"value", -1}}))["ok"], true);
  EXPECT_EQ(host.Request(Cmd(15, "state"))["comd1_Upload"], true);

  // Browse with a chosen file of a type outside the filter.
  EXPECT_EQ(host.Request(Cmd(16, "select", {{"file", "/nonexistent/clip.mp4"}}))["ok"], true);
  EXPECT_EQ(host.Request(Cmd(17, "click", {{"button", "Browse"}}))["handled"], true);
  ASSERT_EQ(host.Events("UCError").size(), 1u);
  EXPECT_EQ(host.Events("UCError")[0]["Msg"], "指定文件不存在。");
  EXPECT_EQ(host.Request(Cmd(18, "state"))["Text1"], "/nonexistent/clip.mp4");

  EXPECT_EQ(host.Request(Cmd(19, "quit"))["ok"], true);
  RunResult r = host.Finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(HostProtocol, MalformedLinesGetAnErrorAndChangeNothing) {
  HostProcess host;
  struct Row {
    const char* name;
    std::string line;
    int number;  // the control's error number, 0 for a protocol error
  };
  const Row rows[] = {
      {"not JSON", "set Filter *.mp4", 0},
      {"unterminated object", R"({"cmd":"set","name":"Filter","value":"x")", 0},
      {"not an object", R"(["set","Filter","x"])", 0},
      {"no cmd", R"({"name":"Filter","value":"x"})", 0},
      {"unknown cmd", R"({"cmd":"fly"})", 0},
      {"unknown property", R"({"cmd":"set","name":"Colour","value":"x"})", 0},
      {"a method is no property", R"({"cmd":"set","name":"SetComdUploadEnabled","value":true})", 0},
      {"unknown dispid", R"({"cmd":"get","dispid":7})", 0},
      // 0x168030002 would wrap onto Filter's 0x68030002 in 32 bits.
      {"dispid beyond 32 bits", R"({"cmd":"set","dispid":6039994370,"value":"x"})", 0},
      {"no value", R"({"cmd":"set","name":"Filter"})", 0},
      {"filter is no list", R"({"cmd":"set","name":"Filter","value":["*.mp4"]})", 13},
      {"mediafile id is no word", R"({"cmd":"set","name":"MediafileId","value":"twelve"})", 13},
      {"mediafile id above 16 bits", R"({"cmd":"set","name":"MediafileId","value":32768})", 6},
      {"mediafile id below 16 bits", R"({"cmd":"set","name":"MediafileId","value":-32769})", 6},
      {"mediafile id is no object", R"({"cmd":"set","name":"MediafileId","value":{"n":1}})", 13},
      {"boolean is not text", R"({"cmd":"call","name":"SetComdBrowseEnabled","value":"no"})", 13},
      {"unknown button", R"({"cmd":"click","button":"Delete"})", 0},
      {"file is text or null", R"({"cmd":"select","file":3})", 0},
      {"a line of 2 MiB", R"({"cmd":"set","name":"Filter","value":")" + std::string(2 << 20, 'a') + R"("})", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.SendRaw(row.line + "\n");
    json reply = host.Next();
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_TRUE(reply["error"].is_string());
    if (row.number != 0)
      EXPECT_EQ(reply["number"], row.number);
    else
      EXPECT_FALSE(reply.contains("number"));
  }
  // The id comes back also with an error, so a host can match it.
  EXPECT_EQ(host.Request(Cmd(99, "fly"))["ok"], false);
  // Nothing changed.
  EXPECT_EQ(host.Request(Cmd(1, "get", {{"name", "Filter"}}))["value"], "???|*.err");
  EXPECT_EQ(host.Request(Cmd(2, "get", {{"name", "MediafileId"}}))["number"], 13);
  json state = host.Request(Cmd(3, "state"));
  EXPECT_EQ(state["comd1_Browse"], true);
  EXPECT_EQ(state["Text1"], "");
  // The end of the input ends the session.
  RunResult r = host.Finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(host.seen.empty());
}

class HostUpload : public ::testing::Test {
 protected:
  // Configures the control for the test server and a local sample file,
  // chosen in the dialog and accepted by Browse.
  fs::path Prepare(HostProcess& host, const std::string& name, std::size_t size,
                   const std::string& dir = {}) {
    fs::path file = local_.path() / name;
    WriteSample(file, size);
    EXPECT_EQ(host.Request(Cmd(100, "set", {{"name", "Para"}, {"value", ParaFor(server_.account(), dir)}}))["ok"], true);
    EXPECT_EQ(host.Request(Cmd(101, "set", {{"name", "Filter"}, {"value", "视频文件|*.mp4;*.avi"}}))["ok"], true);
    EXPECT_EQ(host.Request(Cmd(102, "select", {{"file", file.string()}}))["ok"], true);
    EXPECT_EQ(host.Request(Cmd(103, "click", {{"button", "Browse"}}))["handled"], true);
    EXPECT_EQ(host.Request(Cmd(104, "state"))["Text1"], file.string());
    return file;
  }

  PyFtpServer server_;
  TempDir local_{"ovix-host-local"};
};

TEST_F(HostUpload, AnUploadRaisesUploadSuccessBeforeTheClickReturns) {
  HostProcess host;
  fs::path file = Prepare(host, "clip.mp4", 250 * 1000 + 1, "media");
  EXPECT_EQ(host.Request(Cmd(1, "set", {{"name", "MediafileId"}, {"value", 77}}))["ok"], true);
  json reply = host.Request(Cmd(2, "click", {{"button", "Upload"}}));
  EXPECT_EQ(reply["ok"], true);
  ASSERT_EQ(host.seen.size(), 1u);  // the event came before the reply
  const json& e = host.seen[0];
  EXPECT_EQ(e["event"], "UploadSuccess");
  EXPECT_EQ(e["MediafileId"], 77);
  EXPECT_EQ(e["FileName"], "clip.mp4");
  EXPECT_EQ(e["FileSize"], 250 * 1000 + 1);
  EXPECT_EQ(e["CrcString"], Md5Of(file));
  EXPECT_EQ(Md5Of(server_.account().root / "media" / "clip.mp4"), Md5Of(file));

  json state = host.Request(Cmd(3, "state"));
  EXPECT_EQ(state["Label1"], "clip.mp4 上传成功");
  EXPECT_EQ(state["ProgressBar1"], 100);
  EXPECT_EQ(state["uploading"], false);

  // The same name again: refused by the existence test.
  EXPECT_EQ(host.Request(Cmd(4, "click", {{"button", "Upload"}}))["ok"], true);
  ASSERT_EQ(host.Events("UCError").size(), 1u);
  EXPECT_EQ(host.Events("UCError")[0]["Msg"], "服务器上已经存在同名的文件");
}

// Byte for byte, a block at a time: these files do not fit a test's memory.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
}

TEST_F(HostUpload, LargeFilesIsAHostSettingAndFileSizeHoldsTheRealSize) {
  HostProcess host;
  EXPECT_EQ(host.Request(Cmd(1, "get", {{"name", "LargeFiles"}}))["value"], false);
  fs::path file = local_.path() / "big.mp4";
  const std::int64_t size = (std::int64_t{1} << 31) + 7;
  {
    std::ofstream(file, std::ios::binary) << "head";
    fs::resize_file(file, static_cast<std::uintmax_t>(size));
  }
  EXPECT_EQ(host.Request(Cmd(2, "set", {{"name", "Para"}, {"value", ParaFor(server_.account(), "")}}))["ok"], true);
  EXPECT_EQ(host.Request(Cmd(3, "set", {{"name", "Filter"}, {"value", "视频文件|*.mp4"}}))["ok"], true);
  EXPECT_EQ(host.Request(Cmd(4, "select", {{"file", file.string()}}))["ok"], true);
  EXPECT_EQ(host.Request(Cmd(5, "click", {{"button", "Browse"}}))["handled"], true);

  // Not asked for: refused before the digest, as the control has always done.
  EXPECT_EQ(host.Request(Cmd(6, "click", {{"button", "Upload"}}))["ok"], true);
  ASSERT_EQ(host.Events("UCError").size(), 1u);
  EXPECT_EQ(host.Events("UCError")[0]["Msg"], "文件太大，不能上传。");

  EXPECT_EQ(host.Request(Cmd(7, "set", {{"name", "largefiles"}, {"value", true}}))["ok"], true);
  EXPECT_EQ(host.Request(Cmd(8, "get", {{"name", "LargeFiles"}}))["value"], true);
  EXPECT_EQ(host.Request(Cmd(9, "set", {{"name", "LargeFiles"}, {"value", "yes"}}))["number"], 13);
  EXPECT_EQ(host.Request(Cmd(10, "click", {{"button", "Upload"}}))["ok"], true);
  auto successes = host.Events("UploadSuccess");
  ASSERT_EQ(successes.size(), 1u) << host.seen.back().dump();
  EXPECT_EQ(successes[0]["FileSize"], size);
  EXPECT_TRUE(SameBytes(file, server_.account().root / "big.mp4"));
}

TEST_F(HostUpload, CommandsSentDuringTheTransferAreHandledInItsYields) {
  HostProcess host;
  fs::path file = Prepare(host, "clip.mp4", 200 * 1000);
  // Three lines in one write: the last two are already waiting when the
  // transfer yields after its first chunk, and are handled there.
  host.SendRaw(Cmd(1, "click", {{"button", "Upload"}}).dump() + "\n" + Cmd(2, "state").dump() + "\n" +
               Cmd(3, "click", {{"button", "Cancel"}}).dump() + "\n");
  json during = host.ReplyTo(2);
  EXPECT_EQ(during["uploading"], true);
  json cancel = host.ReplyTo(3);
  EXPECT_EQ(cancel["handled"], true);
  json upload = host.ReplyTo(1);
  EXPECT_EQ(upload["ok"], true);
  // The order in which the replies arrived: 2 and 3 inside the click of 1.
  EXPECT_TRUE(host.Events("UploadSuccess").empty());
  EXPECT_TRUE(host.Events("UCError").empty());

  json state = host.Request(Cmd(4, "state"));
  EXPECT_EQ(state["Label1"], "已取消");
  EXPECT_EQ(state["ProgressBar1"], 0);
  EXPECT_EQ(state["uploading"], false);
  // Stopped after the first chunk; the partial copy is removed.
  EXPECT_FALSE(fs::exists(server_.account().root / "clip.mp4"));
}

TEST_F(HostUpload, ACancelSentOnSeeingProgressStopsTheTransfer) {
  HostProcess host;
  fs::path file = Prepare(host, "long.mp4", 64 << 20);
  EXPECT_EQ(host.Request(Cmd(1, "watch", {{"value", true}}))["ok"], true);
  host.SendRaw(Cmd(2, "click", {{"button", "Upload"}}).dump() + "\n");
  // Status events as the status line changes, then a Cancel as a host would
  // send it when its user presses the button.
  std::vector<std::string> statuses;
  for (;;) {
    json line = host.Next();
    ASSERT_EQ(line.value("event", ""), "status") << line.dump();
    statuses.push_back(line["text"]);
    if (statuses.back().rfind("进度：", 0) == 0) break;
  }
  EXPECT_EQ(statuses.front(), "正在验证...");
  host.SendRaw(Cmd(3, "click", {{"button", "Cancel"}}).dump() + "\n");
  EXPECT_EQ(host.ReplyTo(3)["handled"], true);
  EXPECT_EQ(host.ReplyTo(2)["ok"], true);
  EXPECT_TRUE(host.Events("UploadSuccess").empty());
  ASSERT_FALSE(host.Events("status").empty());
  EXPECT_EQ(host.Events("status").back()["text"], "已取消");
  EXPECT_FALSE(fs::exists(server_.account().root / "long.mp4")) << "the partial copy is removed";
}

TEST_F(HostUpload, AnUploadClickDuringTheTransferIsRefused) {
  HostProcess host;
  fs::path file = Prepare(host, "clip.mp4", 100 * 1000);
  host.SendRaw(Cmd(1, "click", {{"button", "Upload"}}).dump() + "\n" +
               Cmd(2, "click", {{"button", "Upload"}}).dump() + "\n" +
               Cmd(3, "click", {{"button", "Browse"}}).dump() + "\n");
  host.ReplyTo(1);
  // One upload, one event; the nested clicks changed nothing.
  ASSERT_EQ(host.Events("UploadSuccess").size(), 1u);
  EXPECT_TRUE(host.Events("UCError").empty());
  EXPECT_EQ(Md5Of(server_.account().root / "clip.mp4"), Md5Of(file));
}

TEST_F(HostUpload, TheEndOfInputDuringTheTransferEndsTheSessionAfterTheUpload) {
  HostProcess host;
  fs::path file = Prepare(host, "clip.mp4", 300 * 1000);
  host.SendRaw(Cmd(1, "click", {{"button", "Upload"}}).dump() + "\n");
  host.CloseInput();  // the host has gone; the upload it started still ends properly
  RunResult r = host.Finish();
  EXPECT_EQ(r.status, 0);
  auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0]["event"], "UploadSuccess");
  EXPECT_EQ(lines[1]["id"], 1);
  EXPECT_EQ(Md5Of(server_.account().root / "clip.mp4"), Md5Of(file));
}


// The events for hosts that follow an upload, through the command as a host
// program runs it: after ExtraEvents, a whole upload's lines in order, the
// specified events as they were; a Cancel sent on seeing progress gives one
// Cancelled line and nothing after it; a Cancel with nothing running, none.
TEST_F(HostUpload, ExtraEventsFollowAnUploadAndACancel) {
  struct Row {
    const char* name;
    bool opt_in;
    std::size_t size;
    int cancel_at_percent;  // -1: no Cancel
  };
  const Row rows[] = {
      {"whole upload, not asked for", false, 250'500, -1},
      {"whole upload", true, 250'500, -1},
      {"cancel at 3 %, not asked for", false, 64 << 20, 3},
      {"cancel at 3 %", true, 64 << 20, 3},
  };
  std::vector<json> successes;  // of the whole uploads, to compare
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostProcess host;
    if (row.opt_in) {
      EXPECT_EQ(host.Request(Cmd(1, "set", {{"name", "ExtraEvents"}, {"value", true}}))["ok"], true);
    }
    const std::string name = std::string("clip-") + std::to_string(&row - rows) + ".mp4";
    const bool cancels = row.cancel_at_percent >= 0;
    if (cancels && !row.opt_in) {
      EXPECT_EQ(host.Request(Cmd(7, "watch", {{"value", true}}))["ok"], true);
    }
    fs::path file = Prepare(host, name, row.size);
    // A Cancel before any upload stops nothing.
    EXPECT_EQ(host.Request(Cmd(2, "click", {{"button", "Cancel"}}))["ok"], true);
    host.SendRaw(Cmd(3, "click", {{"button", "Upload"}}).dump() + "\n");
    if (cancels) {
      // Without the progress lines, the status line tells when the transfer runs.
      for (;;) {
        json line = host.Next();
        ASSERT_FALSE(line.is_null()) << "the upload ended before its cancel";
        host.seen.push_back(line);
        if (row.opt_in ? line.value("event", "") == "Progress" && line["Percent"] == row.cancel_at_percent
                       : line.value("text", "") == "进度：" + std::to_string(row.cancel_at_percent) + "%")
          break;
      }
      host.SendRaw(Cmd(4, "click", {{"button", "Cancel"}}).dump() + "\n");
    }
    EXPECT_EQ(host.ReplyTo(3)["ok"], true);
    EXPECT_EQ(host.Request(Cmd(5, "state"))["uploading"], false);

    std::vector<std::string> kinds;
    for (const json& e : host.seen) {
      const std::string kind = e.value("event", "");
      if (!kind.empty() && kind != "status" && (kinds.empty() || kinds.back() != kind)) kinds.push_back(kind);
    }
    auto progress = host.Events("Progress");
    if (!row.opt_in) {
      EXPECT_TRUE(progress.empty());
      EXPECT_TRUE(host.Events("FileChosen").empty());
      EXPECT_TRUE(host.Events("Cancelled").empty());
      EXPECT_EQ(kinds, cancels ? std::vector<std::string>{} : std::vector<std::string>{"UploadSuccess"});
    } else {
      ASSERT_EQ(host.Events("FileChosen").size(), 1u);
      EXPECT_EQ(host.Events("FileChosen")[0], (json{{"event", "FileChosen"}, {"Path", file.string()}}));
      EXPECT_EQ(kinds, (std::vector<std::string>{"FileChosen", "Progress", cancels ? "Cancelled" : "UploadSuccess"}));
      ASSERT_FALSE(progress.empty());
      std::int64_t last_sent = 0;
      for (std::size_t i = 0; i < progress.size(); ++i) {
        const json& p = progress[i];
        EXPECT_EQ(p.size(), 4u) << p.dump();
        EXPECT_EQ(p["Total"], row.size);
        EXPECT_EQ(p["Percent"], 100 * p["BytesSent"].get<std::int64_t>() / static_cast<std::int64_t>(row.size));
        EXPECT_GT(p["BytesSent"].get<std::int64_t>(), last_sent) << p.dump();
        last_sent = p["BytesSent"];
      }
      if (cancels) {
        EXPECT_EQ(host.Events("Cancelled").size(), 1u);
        EXPECT_EQ(host.Events("Cancelled")[0], (json{{"event", "Cancelled"}}));
        EXPECT_LT(last_sent, static_cast<std::int64_t>(row.size));
      } else {
        EXPECT_EQ(progress.size(), 101u);
        EXPECT_EQ(last_sent, static_cast<std::int64_t>(row.size));
      }
    }
    if (cancels) {
      EXPECT_EQ(host.Request(Cmd(6, "state"))["Label1"], "已取消");
      EXPECT_FALSE(fs::exists(server_.account().root / name)) << "the partial copy is removed";
    } else {
      ASSERT_EQ(host.Events("UploadSuccess").size(), 1u);
      json success = host.Events("UploadSuccess")[0];
      EXPECT_EQ(success["FileName"], name);
      success.erase("FileName");
      success.erase("ModifyTime");
      successes.push_back(success);
    }
    EXPECT_TRUE(host.Events("UCError").empty());
  }
  // The specified event is the same whether or not the host follows.
  ASSERT_EQ(successes.size(), 2u);
  EXPECT_EQ(successes[0], successes[1]);
}

// The events for hosts that follow an upload, in-process so that a Cancel
// lands at a chosen chunk: sent only after the ExtraEvents setting, a
// progress line per percent step and the last count always, the path as
// Text1 shows it (to a page too), a Cancelled line only for a cancel that
// stopped the transfer.
TEST(HostExtraEvents, OnlyAfterTheHostOptsIn) {
  struct Row {
    const char* name;
    bool opt_in;
    bool from_page;
    std::size_t size;
    // After the progress line with this count, the next yield takes a
    // Cancel click; 0: none.
    std::int64_t cancel_after = 0;
  };
  const Row rows[] = {
      {"not asked for: the events as before", false, false, 250'500},
      {"whole upload", true, false, 250'500},
      {"whole upload for a page", true, true, 250'500},
      // 1 % is ten chunks: the cancel lands at 11 000 bytes, still 1 %.
      {"cancel where the percent did not move", true, false, 1'000'000, 10'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PyFtpServer server;
    TempDir local("ovix-host-extra");
    const fs::path file = local.path() / "clip.mp4";
    WriteSample(file, row.size);

    std::vector<json> events;
    bool cancel_now = false;
    cli::ProtocolOptions options;
    options.from_page = row.from_page;
    options.environment.ftp_options.connect_timeout = std::chrono::milliseconds(5'000);
    options.environment.ftp_options.io_timeout = std::chrono::milliseconds(5'000);
    cli::HostProtocol protocol(
        [&](std::string_view text) {
          json line = json::parse(text);
          if (!line.contains("event")) return;
          if (line["event"] == "Progress" && line["BytesSent"] == row.cancel_after) cancel_now = true;
          events.push_back(line);
        },
        options);
    protocol.OnYield([&] {
      if (!cancel_now) return;
      cancel_now = false;
      protocol.Handle(Cmd(50, "click", {{"button", "Cancel"}}).dump());
    });
    auto request = [&](const json& r) { protocol.Handle(r.dump()); };

    request(Cmd(1, "get", {{"name", "ExtraEvents"}}));
    if (row.opt_in) request(Cmd(2, "set", {{"name", "extraevents"}, {"value", true}}));
    request(Cmd(3, "set", {{"name", "Para"}, {"value", ParaFor(server.account())}}));
    request(Cmd(4, "set", {{"name", "Filter"}, {"value", "视频文件|*.mp4"}}));
    request(Cmd(5, "select", {{"file", file.string()}}));
    request(Cmd(6, "click", {{"button", "Browse"}}));
    request(Cmd(7, "click", {{"button", "Upload"}}));

    std::vector<std::string> names;
    for (const json& e : events) names.push_back(e["event"]);
    if (!row.opt_in) {
      EXPECT_EQ(names, std::vector<std::string>{"UploadSuccess"});
      continue;
    }
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (json{{"event", "FileChosen"}, {"Path", file.string()}}));
    std::vector<json> progress(events.begin() + 1, events.end() - 1);
    for (const json& p : progress) {
      ASSERT_EQ(p["event"], "Progress") << p.dump();
      EXPECT_EQ(p["Total"], row.size);
      EXPECT_EQ(p.size(), 4u) << p.dump();
    }
    if (row.cancel_after == 0) {
      EXPECT_EQ(names.back(), "UploadSuccess");
      // Every step once, 0 to 100, the last with every byte.
      ASSERT_EQ(progress.size(), 101u);
      for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_EQ(progress[i]["Percent"], i);
      EXPECT_EQ(progress.back()["BytesSent"], row.size);
    } else {
      EXPECT_EQ(names.back(), "Cancelled");
      const std::vector<std::pair<int, std::int64_t>> told = [&] {
        std::vector<std::pair<int, std::int64_t>> pairs;
        for (const json& p : progress) pairs.emplace_back(p["Percent"], p["BytesSent"]);
        return pairs;
      }();
      EXPECT_EQ(told, (std::vector<std::pair<int, std::int64_t>>{{0, 1000}, {1, 10'000}, {1, 11'000}}));
      EXPECT_FALSE(fs::exists(server.account().root / "clip.mp4"));
    }
  }
}

// Most chunks move no percent: theirs must cost no line, and no allocation.
TEST(HostExtraEvents, AChunkWithinAPercentStepBuildsNothing) {
  std::vector<std::string> out;
  out.reserve(8);
  cli::HostProtocol protocol([&](std::string_view text) { out.emplace_back(text); });
  protocol.Handle(Cmd(1, "set", {{"name", "ExtraEvents"}, {"value", true}}).dump());
  out.clear();
  // As the control raises them.
  UC_FtpUploadExtendedEvents& events = protocol;
  events.UploadProgress(0, 1000, 1'000'000);
  const long before = Allocations();
  for (std::int64_t sent = 2000; sent < 10'000; sent += 1000) events.UploadProgress(0, sent, 1'000'000);
  EXPECT_EQ(Allocations() - before, 0);
  ASSERT_EQ(out.size(), 1u);
  // A cancel tells the last count held back first.
  events.UploadCancelled();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(json::parse(out[1]), (json{{"event", "Progress"}, {"Percent", 0}, {"BytesSent", 9000}, {"Total", 1'000'000}}));
  EXPECT_EQ(json::parse(out[2]), (json{{"event", "Cancelled"}}));
}

TEST(HostExtraEvents, TheSettingReadsBackAndRefusesANonBoolean) {
  std::vector<json> out;
  cli::HostProtocol protocol([&](std::string_view text) { out.push_back(json::parse(text)); });
  auto request = [&](const json& r) {
    protocol.Handle(r.dump());
    return out.back();
  };
  EXPECT_EQ(request(Cmd(1, "get", {{"name", "ExtraEvents"}}))["value"], false);
  EXPECT_EQ(request(Cmd(2, "set", {{"name", "ExtraEvents"}, {"value", true}}))["ok"], true);
  EXPECT_EQ(request(Cmd(3, "get", {{"name", "extraEvents"}}))["value"], true);
  EXPECT_EQ(request(Cmd(4, "set", {{"name", "ExtraEvents"}, {"value", "yes"}}))["number"], 13);
  EXPECT_EQ(request(Cmd(5, "get", {{"name", "ExtraEvents"}}))["value"], true);
  EXPECT_EQ(request(Cmd(6, "set", {{"name", "ExtraEvents"}, {"value", 0}}))["ok"], true);
  EXPECT_EQ(request(Cmd(7, "get", {{"name", "ExtraEvents"}}))["value"], false);
}

}  // namespace
}  // namespace ovix::testing
