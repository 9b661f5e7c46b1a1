// The control as a host sees it before any upload: identifiers, properties,
// enabling methods and the face of a new control.
#include <gtest/gtest.h>

#include <string>

#include "control/progress.h"
#include "control/surface.h"
#include "platform/error.h"
#include "tests/control/harness.h"

namespace ovix::testing {
namespace {

TEST(Surface, Identifiers) {
  const Surface& s = UC_FtpUpload::Describe();
  EXPECT_EQ(s.library, "OvixUpload");
  EXPECT_EQ(s.libid, "{350AD8E8-FB96-44FA-85E5-252320CC9D31}");
  EXPECT_EQ(s.version_major, 1);
  EXPECT_EQ(s.version_minor, 0);
  EXPECT_EQ(s.clsid, "{9D390F0D-95EF-461E-9729-769A172453CA}");
  EXPECT_EQ(s.default_interface, "_UC_FtpUpload");
  EXPECT_EQ(s.default_iid, "{A3049890-32B9-44D6-8A91-2E60035B1328}");
  EXPECT_EQ(s.event_interface, "__UC_FtpUpload");
  EXPECT_EQ(s.event_iid, "{3EE5CA0E-2018-4B69-BED8-5E40287D2966}");
  EXPECT_EQ(s.misc_status, 0x20191u);
  EXPECT_EQ(s.file_version, "1.0.0.1");
  EXPECT_EQ(s.file_version_text, "1.00.0001");
  EXPECT_EQ(s.language, 0x0804);
}

TEST(Surface, MembersByNameAndDispatchId) {
  struct Row {
    const char* name;
    std::int32_t dispid;
    MemberKind kind;
    ValueType type;
  };
  const Row rows[] = {
      {"Filter", 0x68030002, MemberKind::kPropertyGet, ValueType::kText},
      {"Filter", 0x68030002, MemberKind::kPropertyLet, ValueType::kText},
      {"Para", 0x68030001, MemberKind::kPropertyGet, ValueType::kText},
      {"Para", 0x68030001, MemberKind::kPropertyLet, ValueType::kText},
      {"MediafileId", 0x68030000, MemberKind::kPropertyGet, ValueType::kInt16},
      {"MediafileId", 0x68030000, MemberKind::kPropertyLet, ValueType::kInt16},
      {"SetComdBrowseEnabled", 0x60030009, MemberKind::kMethod, ValueType::kBool},
      {"SetComdUploadEnabled", 0x6003000A, MemberKind::kMethod, ValueType::kBool},
      {"SetComdCancelEnabled", 0x6003000B, MemberKind::kMethod, ValueType::kBool},
  };
  const Surface& s = ControlSurface();
  ASSERT_EQ(s.members.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(std::string(row.name) + " #" + std::to_string(i));
    EXPECT_EQ(s.members[i].name, row.name);  // interface order
    const Member* by_name = s.FindMember(row.name, row.kind);
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_name->dispid, row.dispid);
    EXPECT_EQ(by_name->type, row.type);
    EXPECT_EQ(s.FindMember(row.dispid, row.kind), by_name);
  }
  // Dispatch names are not case-sensitive.
  EXPECT_EQ(s.FindMember("mediafileid", MemberKind::kPropertyGet)->dispid, 0x68030000);
  EXPECT_EQ(s.FindMember("SetComdCancelEnabled", MemberKind::kMethod)->parameter, "vNewValue");
  EXPECT_EQ(s.FindMember("Filter", MemberKind::kMethod), nullptr);
  EXPECT_EQ(s.FindMember("Cancel", MemberKind::kMethod), nullptr);
  EXPECT_EQ(s.FindMember(0x60030009, MemberKind::kPropertyGet), nullptr);
}

TEST(Surface, EventsAndTheirArguments) {
  const Surface& s = ControlSurface();
  const Event* success = s.FindEvent("UploadSuccess");
  ASSERT_NE(success, nullptr);
  EXPECT_EQ(success->dispid, 1);
  const char* names[] = {"MediafileId", "FileName", "ModifyTime", "FileSize", "CrcString", "Duration"};
  const ValueType types[] = {ValueType::kInt16, ValueType::kText, ValueType::kText,
                             ValueType::kInt32, ValueType::kText, ValueType::kText};
  ASSERT_EQ(success->arguments.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(success->arguments[i].name, names[i]);
    EXPECT_EQ(success->arguments[i].type, types[i]);
  }
  const Event* error = s.FindEvent(2);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->name, "UCError");
  ASSERT_EQ(error->arguments.size(), 1u);
  EXPECT_EQ(error->arguments[0].type, ValueType::kVariant);
  EXPECT_EQ(s.FindEvent("ucerror"), error);
  EXPECT_EQ(s.FindEvent(3), nullptr);
  EXPECT_EQ(ToDispatchBool(true), -1);
  EXPECT_EQ(ToDispatchBool(false), 0);
}

TEST(NewControl, CreationStepsAndInitialValues) {
  Harness h;
  EXPECT_EQ(h.control.Filter(), u"???|*.err");
  EXPECT_EQ(h.face.SelectFile().Filter(), u"???|*.err");
  EXPECT_EQ(h.face.SelectFile().Title(), u"请选择要上传的媒体文件");
  EXPECT_EQ(h.control.Para(), u"");
  EXPECT_EQ(h.Status(), u"");
  EXPECT_EQ(h.face.ProgressBar1().Value(), 0);
  EXPECT_EQ(h.face.Text1().Text(), u"");
  EXPECT_FALSE(h.control.HoldsFtp());
  EXPECT_FALSE(h.control.Busy());
  EXPECT_EQ(h.face.BackColor(), kFaceBackground);
  EXPECT_EQ(h.face.Text1().BackColor(), kFaceBackground);
  EXPECT_EQ(h.face.Label1().BackColor(), kFaceBackground);
  EXPECT_EQ(h.face.LabelFname().BackColor(), kFaceBackground);
  for (HeadlessButton* b : {&h.face.Browse(), &h.face.Upload(), &h.face.Cancel()}) {
    SCOPED_TRACE(Utf8(b->Caption()));
    EXPECT_EQ(b->BackColor(), kFaceBackground);
    EXPECT_TRUE(b->Enabled());
  }
  try {
    (void)h.control.MediafileId();
    ADD_FAILURE() << "MediafileId read before any set";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kTypeMismatch);
  }
}

TEST(NewControl, TheFaceOutlivesTheControl) {
  HeadlessFace face;
  { UC_FtpUpload control(face); }
  // The buttons no longer reach the control that is gone.
  EXPECT_FALSE(face.Upload().Click());
  EXPECT_FALSE(face.Browse().Click());
  EXPECT_FALSE(face.Cancel().Click());
}

TEST(Properties, MediafileIdRoundTrip) {
  Harness h;
  for (std::int16_t value : {std::int16_t{1234}, std::int16_t{-5}, std::int16_t{0},
                             std::int16_t{32767}, std::int16_t{-32768}}) {
    SCOPED_TRACE(value);
    h.control.SetMediafileId(value);
    EXPECT_EQ(h.control.MediafileId(), value);
  }
}

TEST(Properties, FilterGoesToTheDialogFirst) {
  Harness h;
  const std::u16string filter = u"视频|*.mp4;*.avi|Audio|*.mp3";
  h.control.SetFilter(filter);
  EXPECT_EQ(h.control.Filter(), filter);
  EXPECT_EQ(h.face.SelectFile().Filter(), filter);

  // A text the dialog refuses reaches the caller and leaves both as they were.
  h.face.SelectFile().RefuseFilterWhen([](const std::u16string& f) { return f == u"bad"; });
  EXPECT_THROW(h.control.SetFilter(u"bad"), Error);
  EXPECT_EQ(h.control.Filter(), filter);
  EXPECT_EQ(h.face.SelectFile().Filter(), filter);
}

TEST(Properties, ParaNeverThrowsAndReadsDecoded) {
  Harness h;
  h.control.SetPara(ParaFor("127.0.0.1", 21, "u", "p", "media"));
  EXPECT_EQ(h.control.Para(), u"127.0.0.1#21#u#p#media");
  EXPECT_NO_THROW(h.control.SetPara(u"!"));
  EXPECT_EQ(h.control.Para(), u"");
  EXPECT_NO_THROW(h.control.SetPara(u""));
  EXPECT_EQ(h.control.Para(), u"");
}

TEST(Properties, EnablingMethodsActOnTheirOwnButtonOnly) {
  struct Row {
    const char* name;
    void (UC_FtpUpload::*method)(bool);
    int index;  // 0 Browse, 1 Upload, 2 Cancel
  };
  const Row rows[] = {
      {"Browse", &UC_FtpUpload::SetComdBrowseEnabled, 0},
      {"Upload", &UC_FtpUpload::SetComdUploadEnabled, 1},
      {"Cancel", &UC_FtpUpload::SetComdCancelEnabled, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    HeadlessButton* buttons[] = {&h.face.Browse(), &h.face.Upload(),
                                 &h.face.Cancel()};
    (h.control.*row.method)(false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buttons[i]->Enabled(), i != row.index) << i;
    (h.control.*row.method)(true);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(buttons[i]->Enabled()) << i;
  }
}

TEST(Properties, ADisabledButtonIgnoresClicks) {
  Harness h;  // not configured: an enabled button would report at once
  h.control.SetComdUploadEnabled(false);
  EXPECT_FALSE(h.face.Upload().Click());
  EXPECT_TRUE(h.recorder.events.empty());
  h.control.SetComdUploadEnabled(true);
  EXPECT_TRUE(h.face.Upload().Click());
  EXPECT_EQ(h.recorder.events.size(), 1u);
}

TEST(Progress, Percent) {
  struct Row {
    std::int64_t put, total;
    std::int16_t percent;
    const char* why;
  };
  const Row rows[] = {
      {1000, 2500, 40, "plain"},
      {2000, 2500, 80, "plain"},
      {2500, 2500, 100, "complete"},
      {1, 3, 33, "floored"},
      {2, 3, 66, "floored, not rounded"},
      {999, 1000, 99, "just below the end"},
      // 29/100*100 gives 28.999999999999996 when the division comes first.
      {29, 100, 28, "division before multiplication"},
      {0, 0, 100, "an empty file's one event completes it"},
      {3000, 2500, 100, "a grown file completes as 100"},
      {2147483647, 1, 100, "no 16-bit overflow"},
      {0, 2147483647, 0, "nothing sent"},
      // 64-bit counts of large files.
      {std::int64_t{1} << 32, (std::int64_t{1} << 32) + 5, 99, "beyond 32 bits"},
      {(std::int64_t{1} << 32) + 5, (std::int64_t{1} << 32) + 5, 100, "beyond 32 bits, complete"},
      {(std::int64_t{1} << 62) - 1000, std::int64_t{1} << 62, 99,
       "near the total, short of a whole percent"},
      // 2^62 - 1 is 2^62 as a double: the quotient is exactly 1.
      {(std::int64_t{1} << 62) - 1, std::int64_t{1} << 62, 99,
       "the quotient rounds to 1 yet the total is not reached"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.put) + "/" + std::to_string(row.total) + ": " + row.why);
    EXPECT_EQ(TransferPercent(row.put, row.total), row.percent);
  }
}

}  // namespace
}  // namespace ovix::testing
