#include "host/qt/ovix_upload_widget.h"

#include <cstdint>
#include <limits>

#include "control/uc_ftpupload.h"
#include "platform/error.h"
#include "face/qt/qt_face.h"

namespace ovix {

// Passes the control's events on as the widget's signals.
class WidgetEvents final : public UC_FtpUploadEvents, public UC_FtpUploadLargeEvents {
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

bool OvixUploadWidget::LargeFiles() const { return impl_->control.LargeFiles(); }
void OvixUploadWidget::SetLargeFiles(bool allowed) { impl_->control.SetLargeFiles(allowed); }

bool OvixUploadWidget::Busy() const { return impl_->control.Busy(); }

QSize OvixUploadWidget::sizeHint() const { return impl_->face.DesignSize(); }
QSize OvixUploadWidget::minimumSizeHint() const { return impl_->face.DesignSize(); }

}  // namespace ovix
