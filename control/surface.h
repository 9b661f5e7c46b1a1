// The control's surface as data: the library, class and interface
// identifiers, the version, and the members and events with their dispatch
// ids, so that a container can look a member up by name or by dispatch id.
//
//   const ovix::Member* m = ovix::ControlSurface().FindMember("filter", ovix::MemberKind::kPropertyLet);
//   if (m) dispatch(m->dispid, ...);   // dispid::kFilter
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ovix {

// Booleans cross a dispatch interface as -1 (true) and 0 (false).
inline constexpr std::int16_t kDispatchTrue = -1;
inline constexpr std::int16_t kDispatchFalse = 0;
constexpr std::int16_t ToDispatchBool(bool value) { return value ? kDispatchTrue : kDispatchFalse; }
// Any nonzero value is true.
constexpr bool FromDispatchBool(std::int32_t value) { return value != 0; }

// The dispatch ids of the members: a property's get and let share one.
namespace dispid {
inline constexpr std::int32_t kMediafileId = 0x68030000;
inline constexpr std::int32_t kPara = 0x68030001;
inline constexpr std::int32_t kFilter = 0x68030002;
inline constexpr std::int32_t kSetComdBrowseEnabled = 0x60030009;
inline constexpr std::int32_t kSetComdUploadEnabled = 0x6003000A;
inline constexpr std::int32_t kSetComdCancelEnabled = 0x6003000B;
}  // namespace dispid

enum class ValueType {
  kText,
  kInt16,
  kInt32,
  kBool,     // -1 / 0 at the dispatch interface
  kVariant,  // UCError's Msg: always holds a text
};

enum class MemberKind { kPropertyGet, kPropertyLet, kMethod };

struct Parameter {
  std::string_view name;
  ValueType type;
};

struct Member {
  std::string_view name;
  std::int32_t dispid;
  MemberKind kind;
  // The property's type, or the type of the method's one parameter.
  ValueType type;
  std::string_view parameter;  // methods: "vNewValue"; properties: empty
};

struct Event {
  std::string_view name;
  std::int32_t dispid;
  std::span<const Parameter> arguments;  // in order, each by value
};

struct Surface {
  std::string_view library;          // "OvixUpload"
  std::string_view library_help;     // "OvixUpload"
  std::string_view libid;            // "{350AD8E8-...}"
  int version_major;                 // 1
  int version_minor;                 // 0
  std::string_view control_class;    // "UC_FtpUpload"
  std::string_view clsid;
  std::string_view default_interface;  // "_UC_FtpUpload", dual
  std::string_view default_iid;
  std::string_view event_interface;    // "__UC_FtpUpload", dispatch only
  std::string_view event_iid;
  std::uint32_t misc_status;           // 131473
  int toolbox_bitmap;                  // resource 30000
  std::string_view file_name;          // "OvixUpload.ocx"
  std::string_view file_version;       // "1.0.0.1"
  std::string_view file_version_text;  // "1.00.0001"
  std::uint16_t language;              // 0x0804
  std::uint16_t codepage;              // 1200
  std::span<const Member> members;     // in interface order
  std::span<const Event> events;

  // Names compare without regard to ASCII case, as dispatch names do.
  [[nodiscard]] const Member* FindMember(std::string_view name, MemberKind kind) const;
  [[nodiscard]] const Member* FindMember(std::int32_t dispid, MemberKind kind) const;
  [[nodiscard]] const Event* FindEvent(std::string_view name) const;
  [[nodiscard]] const Event* FindEvent(std::int32_t dispid) const;
};

const Surface& ControlSurface();

}  // namespace ovix
