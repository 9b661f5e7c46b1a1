// The control's surface as the host protocol's describe reply gives it: the
// library and class identifiers, and each member and event with its
// dispatch id, kind and types by name.
//
//   reply["surface"] = ovix::cli::SurfaceJson(UC_FtpUpload::Describe());
//   // {"library":"OvixUpload", ..., "members":[{"name":"Filter","dispid":1745027074,...}]}
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "control/surface.h"

namespace ovix::cli {

// "get", "let", "method".
[[nodiscard]] std::string KindName(MemberKind kind);
// "text", "int16", "int32", "bool", "variant".
[[nodiscard]] std::string TypeName(ValueType type);

[[nodiscard]] nlohmann::ordered_json SurfaceJson(const Surface& surface);

}  // namespace ovix::cli
