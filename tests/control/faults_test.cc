// Uploads against the scripted fault server, for what real servers will not
// do on demand: a reconnect that fails, a transfer the server does not confirm.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transport/inet.h"
#include "tests/control/harness.h"

namespace ovix::testing {
namespace {

const std::vector<std::string> kFeatures = {"MLST type*;size*;modify*;"};

std::u16string FailureStatus(std::uint32_t code) {
  return u"无法进行上传文件(" + Widen(std::to_string(code)) + u")";
}

TEST(UploadFaults, SecondConnectFailsAfterTheDirectoryStep) {
  FaultScript first;
  first.Login(kFeatures).Expect("CWD", "250 Directory changed.");
  FaultScript second;
  second.Close();
  FaultServer server(std::vector<FaultScript>{first, second});
  Harness h;
  h.Configure(server.account(), "media");
  h.SetPath(h.MakeFile("clip.mp4", 1500));
  h.ClickUpload();

  // Nothing can be tested or sent without a connection: the transfer fails.
  EXPECT_EQ(h.Status().rfind(u"无法进行上传文件(", 0), 0u) << Utf8(h.Status());
  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"});
  EXPECT_EQ(h.recorder.events[0].msg, u"无法进行上传文件");
  EXPECT_FALSE(h.control.HoldsFtp());
  const auto commands = server.Commands();
  EXPECT_EQ(commands, (std::vector<std::string>{"USER user", "PASS ****", "FEAT", "CWD media",
                                                "QUIT"}));
}

TEST(UploadFaults, UnconfirmedTransferIsNoSuccess) {
  FaultScript script;
  script.Login(kFeatures)
      .FreshName()
      .Expect("PORT", "200 PORT command successful.")
      .Expect("STOR", "150 Ok to send data.")
      .ConnectData()
      .ReceiveData()
      .Send("451 Requested action aborted: local error in processing.");
  // The transfer's connection is over: the partial copy goes on a fresh one,
  // which knows the server's features from the first and asks no FEAT.
  FaultScript removal;
  removal.LoginAgain().Expect("DELE", "250 Deleted.");
  FaultServer server(std::vector<FaultScript>{script, removal});
  Harness h;
  h.Configure(server.account());
  h.control.SetMediafileId(3);
  h.SetPath(h.MakeFile("clip.mp4", 1500));
  h.ClickUpload();

  EXPECT_EQ(h.Status(), FailureStatus(inet::kExtendedError));
  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UCError"}) << "no UploadSuccess";
  EXPECT_EQ(h.recorder.events[0].msg, u"无法进行上传文件");
  EXPECT_EQ(h.recorder.events[0].status_then, FailureStatus(inet::kExtendedError));
  EXPECT_FALSE(h.control.HoldsFtp());
  const auto transcript = server.Transcript();
  EXPECT_NE(std::find(transcript.begin(), transcript.end(), "[data 1500]"), transcript.end());
  const auto dele = std::find(transcript.begin(), transcript.end(), "DELE clip.mp4");
  ASSERT_NE(dele, transcript.end()) << "the partial copy is removed";
  EXPECT_EQ(transcript.back(), "QUIT");
}

TEST(UploadFaults, ARefusedReconnectAtCompletionTakesTheTransfersOwnTime) {
  FaultScript transfer;
  transfer.Login(kFeatures)
      .FreshName()
      .Expect("PORT", "200 PORT command successful.")
      .Expect("STOR", "150 Ok to send data.")
      .ConnectData()
      .ReceiveData()
      .Send("226 Transfer complete.")
      .ConfirmByMlst(1500, "20260102030405");
  FaultScript reconnect;
  reconnect.Send("421 Too many connections.").Close();
  FaultServer server(std::vector<FaultScript>{transfer, reconnect});
  Harness h;
  h.Configure(server.account());
  h.SetPath(h.MakeFile("clip.mp4", 1500));
  h.ClickUpload();

  ASSERT_EQ(h.Kinds(), std::vector<std::string>{"UploadSuccess"});
  EXPECT_EQ(h.recorder.events[0].modify_time, u"2026-01-02 03:04:05");
  EXPECT_EQ(h.Status(), u"clip.mp4 上传成功");
}

}  // namespace
}  // namespace ovix::testing
