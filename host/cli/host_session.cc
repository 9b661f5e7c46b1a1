#include "host/cli/host_session.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "control/surface.h"
#include "host/cli/commands.h"
#include "host/common/events.h"
#include "platform/codepage.h"
#include "platform/error.h"

namespace ovix::cli {
namespace {

using Json = nlohmann::ordered_json;

// How often a transfer's yields look at standard input: often enough for a
// Cancel to land within a few chunks, rarely enough that the poll costs
// nothing next to the chunks.
constexpr auto kYieldPollInterval = std::chrono::milliseconds(1);
constexpr std::size_t kReadBytes = 65536;

// A request that cannot be carried out: the reply's error text, and the
// control's error number when the control refused.
struct Refusal {
  std::string message;
  int number = 0;
};

Json Failure(const Json& id, const Refusal& refusal) {
  Json reply;
  reply["id"] = id;
  reply["ok"] = false;
  reply["error"] = refusal.message;
  if (refusal.number != 0) reply["number"] = refusal.number;
  return reply;
}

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

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The member that the request names by "name" (any case) or by "dispid".
const Member& FindMember(const Json& request, MemberKind kind) {
  const Surface& surface = UC_FtpUpload::Describe();
  const Member* member = nullptr;
  if (auto name = request.find("name"); name != request.end() && name->is_string())
    member = surface.FindMember(name->get<std::string>(), kind);
  else if (auto dispid = request.find("dispid"); dispid != request.end() && dispid->is_number_integer()) {
    // Dispatch ids are 32-bit; a larger number must not wrap onto one.
    std::int64_t id = dispid->is_number_unsigned() && dispid->get<std::uint64_t>() > INT64_MAX
                          ? INT64_MAX
                          : dispid->get<std::int64_t>();
    if (id >= INT32_MIN && id <= INT32_MAX) member = surface.FindMember(static_cast<std::int32_t>(id), kind);
  }
  else
    throw Refusal{"a \"name\" or a \"dispid\" is needed"};
  if (member == nullptr) throw Refusal{"no such " + std::string(kind == MemberKind::kMethod ? "method" : "property")};
  return *member;
}

const Json& Value(const Json& request) {
  auto value = request.find("value");
  if (value == request.end()) throw Refusal{"a \"value\" is needed"};
  return *value;
}

std::u16string TextValue(const Json& value) {
  if (!value.is_string()) throw Refusal{"type mismatch: a text is needed", kTypeMismatch};
  return FromUtf8(value.get<std::string>());
}

// As the container converts an argument: an integer outside the range is an
// overflow, anything else than a number a type mismatch.
std::int16_t Int16Value(const Json& value) {
  if (!value.is_number_integer()) throw Refusal{"type mismatch: an integer is needed", kTypeMismatch};
  if (value.is_number_unsigned() ? value.get<std::uint64_t>() > 32767
                                 : (value.get<std::int64_t>() < -32768 || value.get<std::int64_t>() > 32767))
    throw Refusal{"overflow: the value lies outside -32768..32767", kOverflow};
  return static_cast<std::int16_t>(value.get<std::int64_t>());
}

// true/false, or a dispatch boolean: any nonzero number is true.
bool BoolValue(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  throw Refusal{"type mismatch: a boolean is needed", kTypeMismatch};
}

}  // namespace

HostSession::HostSession(int in_fd, std::FILE* out) : in_fd_(in_fd), out_(out) {
  control_.Advise(this);
  face_.OnYield([this] { AtYield(); });
  face_.OnStatus([this](const std::u16string& text) {
    if (!watch_status_) return;
    Json event;
    event["event"] = "status";
    event["text"] = ToUtf8(text);
    Emit(event);
  });
}

void HostSession::UploadSuccess(std::int16_t MediafileId, const std::u16string& FileName,
                                const std::u16string& ModifyTime, std::int32_t FileSize,
                                const std::u16string& CrcString, const std::u16string& Duration) {
  Emit(UploadSuccessObject({MediafileId, FileName, ModifyTime, FileSize, CrcString, Duration}));
}

void HostSession::UCError(const std::u16string& Msg) { Emit(UCErrorObject(Msg)); }

void HostSession::Emit(const Json& line) {
  std::string text = JsonLine(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

int HostSession::Run() {
  while (!quit_) {
    HandleLines();
    if (quit_ || input_ended_) break;
    ReadInput(std::chrono::milliseconds(1000));
  }
  return kExitOk;
}

bool HostSession::ReadInput(std::chrono::milliseconds wait) {
  if (input_ended_) return false;
  pollfd p{in_fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return true;  // nothing yet (or EINTR: try again later)
  char buffer[kReadBytes];
  ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    n = 0;  // a broken input ends the session like its end
  }
  if (n == 0) {
    input_ended_ = true;
    lines_.Finish();
    return false;
  }
  lines_.Append(std::string_view(buffer, static_cast<std::size_t>(n)));
  return true;
}

void HostSession::HandleLines() {
  while (!quit_) {
    std::optional<LineBuffer::Line> line = lines_.Next();
    if (!line) return;
    Handle(*line);
  }
}

void HostSession::AtYield() {
  if (in_yield_) return;
  in_yield_ = true;
  auto now = Clock::now();
  if (now - last_poll_ >= kYieldPollInterval) {
    last_poll_ = now;
    ReadInput(std::chrono::milliseconds(0));
  }
  HandleLines();
  in_yield_ = false;
}

void HostSession::Handle(const LineBuffer::Line& line) {
  if (line.too_long) {
    Emit(Failure(nullptr, {"malformed: a line longer than " + std::to_string(kMaxInputBytes) + " bytes"}));
    return;
  }
  if (line.text.find_first_not_of(" \t") == std::string::npos) return;  // blank lines are no commands
  Json request = Json::parse(line.text, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) {
    Emit(Failure(nullptr, {"malformed: not a JSON text"}));
    return;
  }
  if (!request.is_object()) {
    Emit(Failure(nullptr, {"malformed: a command is a JSON object"}));
    return;
  }
  Json id = request.contains("id") ? request["id"] : Json(nullptr);
  try {
    Json reply = Dispatch(request);
    Json full;
    full["id"] = id;
    full["ok"] = true;
    for (auto& [key, value] : reply.items()) full[key] = value;
    Emit(full);
  } catch (const Refusal& refusal) {
    Emit(Failure(id, refusal));
  } catch (const Error& e) {
    Emit(Failure(id, {e.what(), e.number()}));
  } catch (const std::exception& e) {
    // A request that the JSON library could not take apart as asked.
    Emit(Failure(id, {std::string("malformed: ") + e.what()}));
  }
}

HostSession::Json HostSession::Dispatch(const Json& request) {
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) throw Refusal{"malformed: a \"cmd\" text is needed"};
  const std::string& name = cmd->get_ref<const std::string&>();
  if (name == "set") return Set(request);
  if (name == "get") return Get(request);
  if (name == "call") return Call(request);
  if (name == "select") return Select(request);
  if (name == "click") return Click(request);
  if (name == "state") return State();
  if (name == "describe") return Describe();
  if (name == "watch") {
    watch_status_ = BoolValue(Value(request));
    return Json::object();
  }
  if (name == "quit") {
    quit_ = true;
    return Json::object();
  }
  throw Refusal{"unknown command \"" + name + "\""};
}

HostSession::Json HostSession::Set(const Json& request) {
  const Member& member = FindMember(request, MemberKind::kPropertyLet);
  const Json& value = Value(request);
  switch (member.dispid) {
    case 0x68030002: control_.SetFilter(TextValue(value)); break;
    case 0x68030001: control_.SetPara(TextValue(value)); break;
    case 0x68030000: control_.SetMediafileId(Int16Value(value)); break;
    default: throw Refusal{"no such property"};
  }
  return Json::object();
}

HostSession::Json HostSession::Get(const Json& request) {
  const Member& member = FindMember(request, MemberKind::kPropertyGet);
  Json reply;
  switch (member.dispid) {
    case 0x68030002: reply["value"] = ToUtf8(control_.Filter()); break;
    // The decoded settings, password included: that is what the property
    // gives its host. It goes to the host's pipe and nowhere else.
    case 0x68030001: reply["value"] = ToUtf8(control_.Para()); break;
    case 0x68030000: reply["value"] = control_.MediafileId(); break;
    default: throw Refusal{"no such property"};
  }
  return reply;
}

HostSession::Json HostSession::Call(const Json& request) {
  const Member& member = FindMember(request, MemberKind::kMethod);
  bool value = BoolValue(Value(request));
  switch (member.dispid) {
    case 0x60030009: control_.SetComdBrowseEnabled(value); break;
    case 0x6003000A: control_.SetComdUploadEnabled(value); break;
    case 0x6003000B: control_.SetComdCancelEnabled(value); break;
    default: throw Refusal{"no such method"};
  }
  return Json::object();
}

HostSession::Json HostSession::Select(const Json& request) {
  auto file = request.find("file");
  if (file == request.end()) throw Refusal{"a \"file\" is needed (null: the dialog closes without a choice)"};
  if (file->is_null())
    headless_.Dialog().CloseWithoutChoice();
  else if (file->is_string())
    headless_.Dialog().Choose(FromUtf8(file->get<std::string>()));
  else
    throw Refusal{"\"file\" is a text or null"};
  return Json::object();
}

HostSession::Json HostSession::Click(const Json& request) {
  auto button = request.find("button");
  if (button == request.end() || !button->is_string()) throw Refusal{"a \"button\" text is needed"};
  std::string name = button->get<std::string>();
  HeadlessButton* target = nullptr;
  if (name == "Browse" || name == "comd1_Browse") target = &headless_.BrowseButton();
  if (name == "Upload" || name == "comd1_Upload") target = &headless_.UploadButton();
  if (name == "Cancel" || name == "comd1_Cancel") target = &headless_.CancelButton();
  if (target == nullptr) throw Refusal{"no button \"" + name + "\" (Browse, Upload, Cancel)"};
  Json reply;
  // A disabled button takes no click; the reply says whether the handler ran.
  reply["handled"] = target->Click();
  return reply;
}

HostSession::Json HostSession::State() {
  Json reply;
  reply["Label1"] = ToUtf8(face_.Label1().Caption());
  reply["ProgressBar1"] = face_.ProgressBar1().Value();
  reply["Text1"] = ToUtf8(face_.Text1().Text());
  reply["comd1_Browse"] = face_.Browse().Enabled();
  reply["comd1_Upload"] = face_.Upload().Enabled();
  reply["comd1_Cancel"] = face_.Cancel().Enabled();
  reply["uploading"] = control_.Busy();
  return reply;
}

HostSession::Json HostSession::Describe() {
  const Surface& s = UC_FtpUpload::Describe();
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
  Json reply;
  reply["surface"] = surface;
  return reply;
}

int Host() {
  HostSession session(STDIN_FILENO, stdout);
  return session.Run();
}

}  // namespace ovix::cli
