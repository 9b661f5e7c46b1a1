#include "host/cli/surface_json.h"

#include <cstdint>
#include <cstdio>

namespace ovix::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

std::string KindName(MemberKind kind) {
  switch (kind) {
    case MemberKind::kPropertyGet: return "get";
    case MemberKind::kPropertyLet: return "let";
    case MemberKind::kMethod: return "method";
  }
  return "?";
}

std::string TypeName(ValueType type) {
  switch (type) {
    case ValueType::kText: return "text";
    case ValueType::kInt16: return "int16";
    case ValueType::kInt32: return "int32";
    case ValueType::kBool: return "bool";
    case ValueType::kVariant: return "variant";
  }
  return "?";
}

Json SurfaceJson(const Surface& s) {
  Json surface;
  surface["library"] = s.library;
  surface["help"] = s.library_help;
  surface["libid"] = s.libid;
  surface["version"] = std::to_string(s.version_major) + "." + std::to_string(s.version_minor);
  surface["class"] = s.control_class;
  surface["clsid"] = s.clsid;
  surface["interface"] = {{"name", s.default_interface}, {"iid", s.default_iid}};
  surface["event_interface"] = {{"name", s.event_interface}, {"iid", s.event_iid}};
  surface["misc_status"] = s.misc_status;
  surface["toolbox_bitmap"] = s.toolbox_bitmap;
  surface["file"] = s.file_name;
  surface["file_version"] = s.file_version;
  surface["file_version_text"] = s.file_version_text;
  surface["language"] = s.language;
  surface["codepage"] = s.codepage;
  Json members = Json::array();
  for (const Member& m : s.members) {
    Json member;
    member["name"] = m.name;
    member["dispid"] = m.dispid;
    member["dispid_hex"] = Hex(static_cast<std::uint32_t>(m.dispid));
    member["kind"] = KindName(m.kind);
    member["type"] = TypeName(m.type);
    if (!m.parameter.empty()) member["parameter"] = m.parameter;
    members.push_back(member);
  }
  surface["members"] = members;
  Json events = Json::array();
  for (const Event& e : s.events) {
    Json event;
    event["name"] = e.name;
    event["dispid"] = e.dispid;
    Json arguments = Json::array();
    for (const Parameter& p : e.arguments) arguments.push_back({{"name", p.name}, {"type", TypeName(p.type)}});
    event["arguments"] = arguments;
    events.push_back(event);
  }
  surface["events"] = events;
  return surface;
}

}  // namespace ovix::cli
