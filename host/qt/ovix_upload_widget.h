// OvixUploadWidget: the upload control UC_FtpUpload as a Qt widget, for Qt
// host applications and for script engines on Qt's meta-object system. The
// widget only forwards: the control does the work, on the widget's thread.
//
//   auto* upload = new ovix::OvixUploadWidget(window);
//   upload->SetPara(encoded);
//   QObject::connect(upload, &ovix::OvixUploadWidget::UploadSuccess, window, ...);
#pragma once

#include <memory>

#include "control/host_settings.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

namespace ovix {

class OvixUploadWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
  Q_PROPERTY(QString Para READ Para WRITE SetPara)
  Q_PROPERTY(int MediafileId READ MediafileId WRITE SetMediafileId)
  Q_PROPERTY(bool LargeFiles READ LargeFiles WRITE SetLargeFiles)
  Q_PROPERTY(bool Tls READ Tls WRITE SetTls)
  Q_PROPERTY(QString TlsMode READ TlsModeName WRITE SetTlsModeName)
  Q_PROPERTY(QString CaFile READ CaFile WRITE SetCaFile)
  Q_PROPERTY(QString Pin READ Pin WRITE SetPin)
  Q_PROPERTY(bool Passive READ Passive WRITE SetPassive)
  Q_PROPERTY(bool VerifyOnServer READ VerifyOnServer WRITE SetVerifyOnServer)
  Q_PROPERTY(bool TempName READ TempName WRITE SetTempName)
  Q_PROPERTY(int Retries READ Retries WRITE SetRetries)

 public:
  explicit OvixUploadWidget(QWidget* parent = nullptr);
  ~OvixUploadWidget() override;

  // The open-file dialog's filter, "description|patterns|...".
  [[nodiscard]] QString Filter() const;
  void SetFilter(const QString& filter);

  // Read: the decoded settings text, empty while not configured. Write: the
  // encoded text the host was given; never fails.
  [[nodiscard]] QString Para() const;
  void SetPara(const QString& encoded);

  // A 16-bit id. Qt's own conversion to qint16 would wrap 40000 into -25536,
  // another id, so the property takes an int and refuses a value outside
  // -32768..32767: it keeps its old value and says why through qWarning.
  // A property read cannot fail in Qt: before the first write this gives 0,
  // and HasMediafileId() tells the two apart.
  [[nodiscard]] int MediafileId() const;
  void SetMediafileId(int value);
  [[nodiscard]] Q_INVOKABLE bool HasMediafileId() const;

  Q_INVOKABLE void SetComdBrowseEnabled(bool vNewValue);
  Q_INVOKABLE void SetComdUploadEnabled(bool vNewValue);
  Q_INVOKABLE void SetComdCancelEnabled(bool vNewValue);

  // Off by default: files of 2^31 bytes or more are refused, as the 32-bit
  // FileSize of UploadSuccess cannot carry their size. On: they are uploaded,
  // and UploadSuccessLarge tells their size.
  [[nodiscard]] bool LargeFiles() const;
  void SetLargeFiles(bool allowed);

  // The FTP connection, each from the next Upload click, as the host
  // settings of the same names take them. Tls: FTPS on (explicit, AUTH TLS;
  // true also reads back for implicit), no server without it used. TlsMode:
  // "off", "required" or "implicit" (TLS from the first byte, port 990).
  // CaFile: trusted certificates in PEM instead of the system's; empty: the
  // system's. Pin: the SHA-256 of the server's certificate, 64 hex digits
  // (single colons between pairs allowed), trusted instead of a chain; ""
  // clears it. Passive: the server opens the data connections (EPSV/PASV),
  // for a machine that it cannot connect back to. A value that a setting
  // refuses keeps the old one and says why through qWarning.
  [[nodiscard]] bool Tls() const;
  void SetTls(bool on);
  [[nodiscard]] QString TlsModeName() const;
  void SetTlsModeName(const QString& mode);
  [[nodiscard]] QString CaFile() const;
  void SetCaFile(const QString& path);
  [[nodiscard]] QString Pin() const;
  void SetPin(const QString& pin);
  [[nodiscard]] bool Passive() const;
  void SetPassive(bool passive);
  // Off by default. On: the file is sent under a hidden name of its own in
  // the same directory and takes its name by a rename once the server
  // confirmed it whole; a server that refuses the rename fails the upload.
  [[nodiscard]] bool TempName() const;
  void SetTempName(bool on);
  // 0 by default. N: a transfer that a broken connection ends is continued
  // on a new login from where the server's copy ends, up to N times (0 to
  // 100; another value is refused with a warning and the old one stays).
  [[nodiscard]] int Retries() const;
  void SetRetries(int count);

  // Off by default. On: after the server confirmed the size, its MD5 of the
  // file (HASH or XMD5, where it offers one) must agree with CrcString; a
  // different one fails the upload (UCError) and removes the copy. Read
  // inside a slot of UploadSuccess, ServerVerified() is true when the
  // server's MD5 agreed, false when it gave none; an invalid QVariant
  // without the setting or outside UploadSuccess.
  [[nodiscard]] bool VerifyOnServer() const;
  void SetVerifyOnServer(bool on);
  [[nodiscard]] Q_INVOKABLE QVariant ServerVerified() const;

  // An Upload click is running: the host's calls and the clicks handled now
  // run inside its transfer's yields.
  [[nodiscard]] bool Busy() const;

  // The design size, and a fixed size policy: the control does not lay
  // itself out again when resized, so a layout must not stretch it either.
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 signals:
  // Raised synchronously from inside the Upload click: connect directly
  // (the default on the widget's thread) to see it before the click returns.
  void UploadSuccess(qint16 MediafileId, QString FileName, QString ModifyTime, qint32 FileSize,
                     QString CrcString, QString Duration);
  // Every completed upload, right after UploadSuccess when the size fits in
  // 32 bits, and alone for a file of 2^31 bytes or more (LargeFiles).
  void UploadSuccessLarge(qint16 MediafileId, QString FileName, QString ModifyTime,
                          qint64 FileSize, QString CrcString, QString Duration);
  // Msg always holds a QString.
  void UCError(QVariant Msg);
  // Right after every UCError: what failed. Detail's keys, always present:
  // Step (QString: "login", "data-connection", ...), Code (transport code,
  // the number on the status line; 0 none), CodeText, Command (the last FTP
  // command, the password masked), ReplyCode, ReplyText, SystemError (errno),
  // SystemErrorText, Hint.
  void UCErrorDetail(QVariant Msg, QVariantMap Detail);

  // To follow an upload as it goes, beside the events above.
  // After each 1000-byte chunk: the percent on the bar, the bytes sent of
  // the total. 100 comes before UploadSuccess.
  void UploadProgress(int Percent, qint64 BytesSent, qint64 Total);
  // A Browse click accepted a file, and Text1 shows its path instead of
  // another.
  void FileChosen(QString Path);
  // A Cancel click stopped the transfer; neither UploadSuccess nor UCError
  // follows. A click too late to stop it ends in UploadSuccess instead.
  void UploadCancelled();

 private:
  // Sets the host setting; false (with a qWarning) when it refuses the value.
  bool Setting(const char* name, const SettingValue& value);
  [[nodiscard]] const HostSettings& Settings() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovix
