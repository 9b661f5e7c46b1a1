#include "host/cli/host_protocol.h"

#include <cstdint>

#include "control/host_settings.h"
#include "control/surface.h"
#include "host/cli/surface_json.h"
#include "host/common/automation_values.h"
#include "host/common/events.h"
#include "platform/codepage.h"
#include "platform/error.h"

namespace ovix::cli {
namespace {

using Json = nlohmann::ordered_json;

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

// What the host does for each member of the surface: a property's get
// and let, or a method's call. Adding a member to the surface is one row
// here.
struct Binding {
  std::int32_t dispid;
  Json (*get)(const UC_FtpUpload& control);
  // A property's let, or a method's call with its one argument.
  void (*put)(UC_FtpUpload& control, const Json& value);
};

constexpr Binding kBindings[] = {
    {dispid::kFilter, [](const UC_FtpUpload& c) { return Json(ToUtf8(c.Filter())); },
     [](UC_FtpUpload& c, const Json& v) { c.SetFilter(TextValue(v)); }},
    // The decoded settings, password included: that is what the property
    // gives its host. It goes to the host's pipe and nowhere else.
    {dispid::kPara, [](const UC_FtpUpload& c) { return Json(ToUtf8(c.Para())); },
     [](UC_FtpUpload& c, const Json& v) { c.SetPara(TextValue(v)); }},
    {dispid::kMediafileId, [](const UC_FtpUpload& c) { return Json(c.MediafileId()); },
     [](UC_FtpUpload& c, const Json& v) { c.SetMediafileId(Int16Value(v)); }},
    {dispid::kSetComdBrowseEnabled, nullptr,
     [](UC_FtpUpload& c, const Json& v) { c.SetComdBrowseEnabled(BoolValue(v)); }},
    {dispid::kSetComdUploadEnabled, nullptr,
     [](UC_FtpUpload& c, const Json& v) { c.SetComdUploadEnabled(BoolValue(v)); }},
    {dispid::kSetComdCancelEnabled, nullptr,
     [](UC_FtpUpload& c, const Json& v) { c.SetComdCancelEnabled(BoolValue(v)); }},
};

const Binding& BindingOf(const Member& member) {
  for (const Binding& binding : kBindings) {
    const bool bound = member.kind == MemberKind::kPropertyGet ? binding.get != nullptr : binding.put != nullptr;
    if (binding.dispid == member.dispid && bound) return binding;
  }
  throw Refusal{member.kind == MemberKind::kMethod ? "no such method" : "no such property"};
}

// The control's creation steps already set the dialog's title and filter.
Face& WithDialog(HookedFace& face, OpenFileDialog* dialog) {
  if (dialog != nullptr) face.UseDialog(*dialog);
  return face;
}

}  // namespace

HostProtocol::HostProtocol(Output output, ProtocolOptions options)
    : output_(std::move(output)),
      options_(std::move(options)),
      control_(WithDialog(face_, options_.dialog), options_.environment) {
  control_.Advise(this);
  face_.OnYield([this] { AtYield(); });
  face_.OnChange([this] { FaceChanged(); });
  face_.OnStatus([this](const std::u16string& text) {
    if (!watch_status_) return;
    Json event;
    event["event"] = "status";
    event["text"] = ToUtf8(text);
    Emit(event, false);
  });
}

HostProtocol::~HostProtocol() { control_.Advise(nullptr); }

void HostProtocol::OnYield(YieldHook hook) { yield_hook_ = std::move(hook); }

void HostProtocol::UploadSuccess(std::int16_t MediafileId, const std::u16string& FileName,
                                 const std::u16string& ModifyTime, std::int32_t FileSize,
                                 const std::u16string& CrcString, const std::u16string& Duration) {
  FlushProgress();
  Emit(UploadSuccessObject({MediafileId, FileName, ModifyTime, FileSize, CrcString, Duration,
                            control_.ServerVerified()}),
       false);
}

void HostProtocol::UCError(const std::u16string& Msg) {
  FlushProgress();
  Emit(UCErrorObject(Msg), false);
}

namespace {

// What a page may read of a failure. The page names the server, so it may
// name any local service: until that has answered as an FTP server greets
// (120, 220, 421, before any command), its words are not the page's to read.
ErrorDetail ForPage(ErrorDetail detail) {
  const bool greeting = detail.reply_code == 120 || detail.reply_code == 220 || detail.reply_code == 421;
  if (detail.command.empty() && !greeting) {
    detail.reply_code = 0;
    detail.reply_text.clear();
  }
  return detail;
}

}  // namespace

void HostProtocol::UCErrorDetail(const std::u16string& Msg, const ErrorDetail& Detail) {
  FlushProgress();
  if (control_.GetHostSettings().error_detail)
    Emit(UCErrorObject(Msg, options_.from_page ? ForPage(Detail) : Detail), false);
  else
    Emit(UCErrorObject(Msg), false);
}

void HostProtocol::UploadSuccessLarge(std::int16_t MediafileId, const std::u16string& FileName,
                                      const std::u16string& ModifyTime, std::int64_t FileSize,
                                      const std::u16string& CrcString,
                                      const std::u16string& Duration) {
  FlushProgress();
  Emit(UploadSuccessObject({MediafileId, FileName, ModifyTime, FileSize, CrcString, Duration,
                            control_.ServerVerified()}),
       false);
}

void HostProtocol::SendProgress(std::int16_t percent, std::int64_t sent, std::int64_t total) {
  Json event;
  event["event"] = "Progress";
  event["Percent"] = percent;
  event["BytesSent"] = sent;
  event["Total"] = total;
  Emit(event, false);
}

void HostProtocol::UploadProgress(std::int16_t Percent, std::int64_t BytesSent, std::int64_t Total) {
  if (!control_.GetHostSettings().extra_events) return;
  // One line per percent step: a chunk's line each would flood a page.
  if (Percent != progress_percent_) {
    progress_percent_ = Percent;
    progress_held_ = false;
    SendProgress(Percent, BytesSent, Total);
    return;
  }
  progress_held_ = true;
  held_percent_ = Percent;
  held_sent_ = BytesSent;
  held_total_ = Total;
}

void HostProtocol::FlushProgress() {
  // Whatever ends the transfer starts the next one's steps afresh.
  progress_percent_ = -1;
  if (!progress_held_) return;
  progress_held_ = false;
  if (control_.GetHostSettings().extra_events) SendProgress(held_percent_, held_sent_, held_total_);
}

void HostProtocol::FileChosen(const std::u16string& Path) {
  if (!control_.GetHostSettings().extra_events) return;
  // A page sees the same path in Text1 of every state event: this tells it
  // nothing more.
  Json event;
  event["event"] = "FileChosen";
  event["Path"] = ToUtf8(Path);
  Emit(event, false);
}

void HostProtocol::UploadCancelled() {
  FlushProgress();
  if (!control_.GetHostSettings().extra_events) return;
  Json event;
  event["event"] = "Cancelled";
  Emit(event, false);
}

namespace {

// The host setting that the request names; nullopt when it names a member
// of the surface or nothing.
std::optional<std::string_view> SettingName(const Json& request) {
  auto name = request.find("name");
  if (name == request.end() || !name->is_string()) return std::nullopt;
  return HostSettingName(name->get<std::string>());
}

SettingValue SettingValueOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Whole numbers as they are: Retries counts, and a boolean setting reads
  // them as Automation does.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return BoolValue(value);
}

}  // namespace

bool HostProtocol::SetSetting(const Json& request) {
  const auto name = SettingName(request);
  if (!name) return false;
  // The file is only read as trusted certificates, but a page could still
  // make the host open a path of its choosing: only the machine's own host
  // programs name local files.
  if (*name == "CaFile" && options_.from_page)
    throw Refusal{"refused: a page may not name a local file (CaFile)"};
  HostSettings settings = control_.GetHostSettings();
  SetHostSetting(settings, *name, SettingValueOf(Value(request)));
  control_.SetHostSettings(settings);
  return true;
}

bool HostProtocol::GetSetting(const Json& request, Json* reply) {
  const auto name = SettingName(request);
  if (!name) return false;
  std::visit([&](const auto& value) { (*reply)["value"] = value; },
             GetHostSetting(control_.GetHostSettings(), *name));
  return true;
}

void HostProtocol::Emit(const Json& message, bool reply) {
  std::string text = JsonLine(message);
  if (options_.max_message != 0 && text.size() > options_.max_message) {
    const std::string why = "longer than " + std::to_string(options_.max_message) + " bytes";
    Json instead;
    if (reply) {
      instead = Failure(message.contains("id") ? message["id"] : Json(nullptr), {"the reply would be " + why});
    } else {
      instead["event"] = message.value("event", "");
      instead["error"] = "not sent: " + why;
    }
    text = JsonLine(instead);
    // The id or the event name came from the host and may be what is too
    // long: then the notice goes without it.
    if (text.size() > options_.max_message) {
      instead[reply ? "id" : "event"] = nullptr;
      text = JsonLine(instead);
    }
  }
  output_(text);
}

void HostProtocol::Reject(const std::string& why) { Emit(Failure(nullptr, {"malformed: " + why}), true); }

void HostProtocol::CancelUpload() {
  if (Busy()) (void)headless_.Cancel().Click();
}

void HostProtocol::AtYield() {
  if (in_yield_) return;
  in_yield_ = true;
  if (yield_hook_) yield_hook_();
  if (watch_state_ && state_changed_ && Clock::now() - last_state_ >= kStateInterval) FlushState();
  in_yield_ = false;
}

void HostProtocol::FaceChanged() {
  state_changed_ = true;
  // Outside a transfer the state goes out once the command is done.
  if (watch_state_ && Busy() && Clock::now() - last_state_ >= kStateInterval) FlushState();
}

void HostProtocol::FlushState() {
  if (!watch_state_) return;
  if (!state_changed_ && sent_uploading_ == Busy()) return;
  Json event;
  event["event"] = "state";
  Json state = State();
  for (auto& [key, value] : state.items()) event[key] = value;
  state_changed_ = false;
  sent_uploading_ = Busy();
  last_state_ = Clock::now();
  Emit(event, false);
}

void HostProtocol::Handle(std::string_view message) {
  if (message.find_first_not_of(" \t\r\n") == std::string_view::npos) return;  // blank: no command
  Json request = Json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) {
    Reject("not a JSON text");
    return;
  }
  if (!request.is_object()) {
    Reject("a command is a JSON object");
    return;
  }
  Json id = request.contains("id") ? request["id"] : Json(nullptr);
  Json full;
  try {
    Json reply = Dispatch(request);
    full["id"] = id;
    full["ok"] = true;
    for (auto& [key, value] : reply.items()) full[key] = value;
  } catch (const Refusal& refusal) {
    full = Failure(id, refusal);
  } catch (const Error& e) {
    full = Failure(id, {e.what(), e.number()});
  } catch (const std::exception& e) {
    // A request that the JSON library could not take apart as asked.
    full = Failure(id, {std::string("malformed: ") + e.what()});
  }
  // What the command changed goes out before its reply, so that a host that
  // has the reply also has the face that goes with it.
  FlushState();
  Emit(full, true);
}

HostProtocol::Json HostProtocol::Dispatch(const Json& request) {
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
  if (name == "watch") return Watch(request);
  if (name == "quit") {
    quit_ = true;
    return Json::object();
  }
  throw Refusal{"unknown command \"" + name + "\""};
}

HostProtocol::Json HostProtocol::Watch(const Json& request) {
  watch_status_ = BoolValue(Value(request));
  if (auto state = request.find("state"); state != request.end()) {
    bool was = watch_state_;
    watch_state_ = BoolValue(*state);
    // The first state event gives the whole face as it is now.
    if (watch_state_ && !was) state_changed_ = true;
  }
  return Json::object();
}

HostProtocol::Json HostProtocol::Set(const Json& request) {
  if (SetSetting(request)) return Json::object();
  const Member& member = FindMember(request, MemberKind::kPropertyLet);
  const Json& value = Value(request);
  BindingOf(member).put(control_, value);
  return Json::object();
}

HostProtocol::Json HostProtocol::Get(const Json& request) {
  Json reply;
  if (GetSetting(request, &reply)) return reply;
  const Member& member = FindMember(request, MemberKind::kPropertyGet);
  reply["value"] = BindingOf(member).get(control_);
  return reply;
}

HostProtocol::Json HostProtocol::Call(const Json& request) {
  const Member& member = FindMember(request, MemberKind::kMethod);
  const Json& value = Value(request);
  BindingOf(member).put(control_, value);
  return Json::object();
}

HostProtocol::Json HostProtocol::Select(const Json& request) {
  // The user chooses the file in a dialog of its own; a page must not.
  if (options_.dialog != nullptr) throw Refusal{"refused: the file is chosen by the user in the dialog"};
  auto file = request.find("file");
  if (file == request.end()) throw Refusal{"a \"file\" is needed (null: the dialog closes without a choice)"};
  if (file->is_null())
    headless_.SelectFile().CloseWithoutChoice();
  else if (file->is_string())
    headless_.SelectFile().Choose(FromUtf8(file->get<std::string>()));
  else
    throw Refusal{"\"file\" is a text or null"};
  return Json::object();
}

HostProtocol::Json HostProtocol::Click(const Json& request) {
  auto button = request.find("button");
  if (button == request.end() || !button->is_string()) throw Refusal{"a \"button\" text is needed"};
  std::string name = button->get<std::string>();
  HeadlessButton* target = nullptr;
  if (name == "Browse" || name == "comd1_Browse") target = &headless_.Browse();
  if (name == "Upload" || name == "comd1_Upload") target = &headless_.Upload();
  if (name == "Cancel" || name == "comd1_Cancel") target = &headless_.Cancel();
  if (target == nullptr) throw Refusal{"no button \"" + name + "\" (Browse, Upload, Cancel)"};
  Json reply;
  // A disabled button takes no click; the reply says whether the handler ran.
  reply["handled"] = target->Click();
  return reply;
}

HostProtocol::Json HostProtocol::State() {
  Json reply;
  HookedFace& face = face_;
  reply["Label1"] = ToUtf8(face.Label1().Caption());
  reply["ProgressBar1"] = face.ProgressBar1().Value();
  reply["Text1"] = ToUtf8(face.Text1().Text());
  reply["comd1_Browse"] = face.Browse().Enabled();
  reply["comd1_Upload"] = face.Upload().Enabled();
  reply["comd1_Cancel"] = face.Cancel().Enabled();
  reply["uploading"] = control_.Busy();
  return reply;
}

HostProtocol::Json HostProtocol::Describe() {
  Json reply;
  reply["surface"] = SurfaceJson(UC_FtpUpload::Describe());
  return reply;
}

}  // namespace ovix::cli
