#include "control/surface.h"

#include <algorithm>
#include <array>

namespace ovix {
namespace {

constexpr std::array kMembers{
    Member{"Filter", dispid::kFilter, MemberKind::kPropertyGet, ValueType::kText, {}},
    Member{"Filter", dispid::kFilter, MemberKind::kPropertyLet, ValueType::kText, {}},
    Member{"Para", dispid::kPara, MemberKind::kPropertyGet, ValueType::kText, {}},
    Member{"Para", dispid::kPara, MemberKind::kPropertyLet, ValueType::kText, {}},
    Member{"MediafileId", dispid::kMediafileId, MemberKind::kPropertyGet, ValueType::kInt16, {}},
    Member{"MediafileId", dispid::kMediafileId, MemberKind::kPropertyLet, ValueType::kInt16, {}},
    Member{"SetComdBrowseEnabled", dispid::kSetComdBrowseEnabled, MemberKind::kMethod, ValueType::kBool, "vNewValue"},
    Member{"SetComdUploadEnabled", dispid::kSetComdUploadEnabled, MemberKind::kMethod, ValueType::kBool, "vNewValue"},
    Member{"SetComdCancelEnabled", dispid::kSetComdCancelEnabled, MemberKind::kMethod, ValueType::kBool, "vNewValue"},
};

constexpr std::array kUploadSuccessArguments{
    Parameter{"MediafileId", ValueType::kInt16}, Parameter{"FileName", ValueType::kText},
    Parameter{"ModifyTime", ValueType::kText},   Parameter{"FileSize", ValueType::kInt32},
    Parameter{"CrcString", ValueType::kText},    Parameter{"Duration", ValueType::kText},
};
constexpr std::array kUCErrorArguments{Parameter{"Msg", ValueType::kVariant}};

constexpr std::array kEvents{
    Event{"UploadSuccess", 1, kUploadSuccessArguments},
    Event{"UCError", 2, kUCErrorArguments},
};

bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

const Member* Surface::FindMember(std::string_view name, MemberKind kind) const {
  auto it = std::ranges::find_if(
      members, [&](const Member& m) { return m.kind == kind && SameName(m.name, name); });
  return it == members.end() ? nullptr : &*it;
}

const Member* Surface::FindMember(std::int32_t dispid, MemberKind kind) const {
  auto it = std::ranges::find_if(
      members, [&](const Member& m) { return m.kind == kind && m.dispid == dispid; });
  return it == members.end() ? nullptr : &*it;
}

const Event* Surface::FindEvent(std::string_view name) const {
  auto it = std::ranges::find_if(events, [&](const Event& e) { return SameName(e.name, name); });
  return it == events.end() ? nullptr : &*it;
}

const Event* Surface::FindEvent(std::int32_t dispid) const {
  auto it = std::ranges::find_if(events, [&](const Event& e) { return e.dispid == dispid; });
  return it == events.end() ? nullptr : &*it;
}

const Surface& ControlSurface() {
  static const Surface surface{
      .library = "OvixUpload",
      .library_help = "OvixUpload",
      .libid = "{350AD8E8-FB96-44FA-85E5-252320CC9D31}",
      .version_major = 1,
      .version_minor = 0,
      .control_class = "UC_FtpUpload",
      .clsid = "{9D390F0D-95EF-461E-9729-769A172453CA}",
      .default_interface = "_UC_FtpUpload",
      .default_iid = "{A3049890-32B9-44D6-8A91-2E60035B1328}",
      .event_interface = "__UC_FtpUpload",
      .event_iid = "{3EE5CA0E-2018-4B69-BED8-5E40287D2966}",
      .misc_status = 131473,
      .toolbox_bitmap = 30000,
      .file_name = "OvixUpload.ocx",
      .file_version = "1.0.0.1",
      .file_version_text = "1.00.0001",
      .language = 0x0804,
      .codepage = 1200,
      .members = kMembers,
      .events = kEvents,
  };
  return surface;
}

}  // namespace ovix
