#include "host/qt/ovix_upload_widget.h"

#include <cstdint>
#include <limits>

#include "control/host_settings.h"
#include "control/uc_ftpupload.h"
#include "platform/error.h"
#include "face/qt/qt_face.h"

namespace ovix {

// Passes the control's events on as the widget's signals.
class WidgetEvents final : public UC_FtpUploadExtendedEvents {
 public:
  explicit WidgetEvents(OvixUploadWidget& widget) : widget_(widget) {}
  void UploadSuccessLarge(std::int16_t MediafileId, const std::u16string& FileName,
                          const std::u16string& ModifyTime, std::int64_t FileSize,
                          const std::u16string& CrcString, const std::u16string& Duration) override {
    if (FileSize <= std::numeric_limits<std::int32_t>::max())
      UploadSuccess(MediafileId, FileName, ModifyTime, static_cast<std::int32_t>(FileSize),
                    CrcString, Duration);
    emit widget_.UploadSuccessLarge(MediafileId, ToQString(FileName), ToQString(ModifyTime),
                                    FileSize, ToQString(CrcString), ToQString(Duration));
  }
  void UploadSuccess(std::int16_t MediafileId, const std::u16string& FileName,
                     const std::u16string& ModifyTime, std::int32_t FileSize,
                     const std::u16string& CrcString, const std::u16string& Duration) override {
    emit widget_.UploadSuccess(MediafileId, ToQString(FileName), ToQString(ModifyTime), FileSize,
                               ToQString(CrcString), ToQString(Duration));
  }
  void UCError(const std::u16string& Msg) override { emit widget_.UCError(QVariant(ToQString(Msg))); }
  void UCErrorDetail(const std::u16string& Msg, const ErrorDetail& Detail) override {
    UCError(Msg);
    QVariantMap map;
    const std::string_view step = StepName(Detail.step);
    map.insert(QStringLiteral("Step"), QString::fromLatin1(step.data(), static_cast<qsizetype>(step.size())));
    map.insert(QStringLiteral("Code"), static_cast<qint64>(Detail.code));
    map.insert(QStringLiteral("CodeText"), ToQString(Detail.code_text));
    map.insert(QStringLiteral("Command"), ToQString(Detail.command));
    map.insert(QStringLiteral("ReplyCode"), Detail.reply_code);
    map.insert(QStringLiteral("ReplyText"), ToQString(Detail.reply_text));
    map.insert(QStringLiteral("SystemError"), Detail.system_error);
    map.insert(QStringLiteral("SystemErrorText"), ToQString(Detail.system_error_text));
    map.insert(QStringLiteral("Hint"), ToQString(Detail.hint));
    emit widget_.UCErrorDetail(QVariant(ToQString(Msg)), map);
  }
  void UploadProgress(std::int16_t Percent, std::int64_t BytesSent, std::int64_t Total) override {
    emit widget_.UploadProgress(Percent, BytesSent, Total);
  }
  void FileChosen(const std::u16string& Path) override { emit widget_.FileChosen(ToQString(Path)); }
  void UploadCancelled() override { emit widget_.UploadCancelled(); }

 private:
  OvixUploadWidget& widget_;
};

struct OvixUploadWidget::Impl {
  explicit Impl(OvixUploadWidget& widget) : face(widget), control(face), events(widget) {
    control.Advise(&events);
  }
  ~Impl() { control.Advise(nullptr); }

  QtFace face;
  UC_FtpUpload control;
  WidgetEvents events;
};

OvixUploadWidget::OvixUploadWidget(QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(*this)) {
  setObjectName(QStringLiteral("UC_FtpUpload"));
  resize(impl_->face.DesignSize());
  // In a layout the background would stretch while the children stay put.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

OvixUploadWidget::~OvixUploadWidget() = default;

QString OvixUploadWidget::Filter() const { return ToQString(impl_->control.Filter()); }
void OvixUploadWidget::SetFilter(const QString& filter) { impl_->control.SetFilter(FromQString(filter)); }

QString OvixUploadWidget::Para() const { return ToQString(impl_->control.Para()); }
void OvixUploadWidget::SetPara(const QString& encoded) { impl_->control.SetPara(FromQString(encoded)); }

int OvixUploadWidget::MediafileId() const {
  try {
    return impl_->control.MediafileId();
  } catch (const Error&) {
    return 0;
  }
}
void OvixUploadWidget::SetMediafileId(int value) {
  if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max()) {
    qWarning("OvixUploadWidget: MediafileId %d is outside -32768..32767; the old value stays", value);
    return;
  }
  impl_->control.SetMediafileId(static_cast<std::int16_t>(value));
}
bool OvixUploadWidget::HasMediafileId() const {
  try {
    (void)impl_->control.MediafileId();
    return true;
  } catch (const Error&) {
    return false;
  }
}

void OvixUploadWidget::SetComdBrowseEnabled(bool vNewValue) { impl_->control.SetComdBrowseEnabled(vNewValue); }
void OvixUploadWidget::SetComdUploadEnabled(bool vNewValue) { impl_->control.SetComdUploadEnabled(vNewValue); }
void OvixUploadWidget::SetComdCancelEnabled(bool vNewValue) { impl_->control.SetComdCancelEnabled(vNewValue); }

// Each property is the host setting of its name: the same names, values and
// refusals as every other host's.
bool OvixUploadWidget::Setting(const char* name, const SettingValue& value) {
  HostSettings settings = impl_->control.GetHostSettings();
  try {
    SetHostSetting(settings, name, value);
  } catch (const Error& e) {
    qWarning("OvixUploadWidget: %s; the old value stays", e.what());
    return false;
  }
  impl_->control.SetHostSettings(settings);
  return true;
}

const HostSettings& OvixUploadWidget::Settings() const { return impl_->control.GetHostSettings(); }

bool OvixUploadWidget::LargeFiles() const { return Settings().large_files; }
void OvixUploadWidget::SetLargeFiles(bool allowed) { Setting("LargeFiles", allowed); }

bool OvixUploadWidget::Tls() const { return Settings().tls != TlsMode::kOff; }
void OvixUploadWidget::SetTls(bool required) { Setting("Tls", required); }
QString OvixUploadWidget::TlsModeName() const {
  const std::string_view text = TlsModeText(Settings().tls);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
void OvixUploadWidget::SetTlsModeName(const QString& mode) { Setting("Tls", mode.toStdString()); }
QString OvixUploadWidget::CaFile() const { return QString::fromLocal8Bit(Settings().ca_file); }
void OvixUploadWidget::SetCaFile(const QString& path) {
  // A path reaches the file system in the local 8-bit encoding.
  Setting("CaFile", path.toLocal8Bit().toStdString());
}
QString OvixUploadWidget::Pin() const { return QString::fromStdString(Settings().pin); }
void OvixUploadWidget::SetPin(const QString& pin) { Setting("Pin", pin.toStdString()); }
bool OvixUploadWidget::Passive() const { return Settings().passive; }
void OvixUploadWidget::SetPassive(bool passive) { Setting("Passive", passive); }
bool OvixUploadWidget::VerifyOnServer() const { return Settings().verify_on_server; }
void OvixUploadWidget::SetVerifyOnServer(bool on) { Setting("VerifyOnServer", on); }
QVariant OvixUploadWidget::ServerVerified() const {
  const std::optional<bool> verified = impl_->control.ServerVerified();
  return verified ? QVariant(*verified) : QVariant();
}
bool OvixUploadWidget::TempName() const { return Settings().temp_name; }
void OvixUploadWidget::SetTempName(bool on) { Setting("TempName", on); }
int OvixUploadWidget::Retries() const { return Settings().retries; }
void OvixUploadWidget::SetRetries(int count) { Setting("Retries", std::int64_t{count}); }

bool OvixUploadWidget::Busy() const { return impl_->control.Busy(); }

QSize OvixUploadWidget::sizeHint() const { return impl_->face.DesignSize(); }
QSize OvixUploadWidget::minimumSizeHint() const { return impl_->face.DesignSize(); }

}  // namespace ovix
