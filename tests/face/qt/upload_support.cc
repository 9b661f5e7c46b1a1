#include "tests/face/qt/upload_support.h"

#include <cstdint>

#include <QFile>

#include "settings/common.h"

namespace ovix::testing {

QString ParaFor(const FtpAccount& account, const std::string& dir) {
  const std::string plain = account.host + "#" + std::to_string(static_cast<std::int16_t>(account.port)) +
                            "#" + account.user + "#" + account.password + "#" + dir;
  return QString::fromStdU16String(EncodePara(QString::fromStdString(plain).toStdU16String()));
}

QByteArray MediaBytes(int size) {
  static constexpr char kPattern[] = "abcdefghijklmnopqrstuvwxyz0123456789\n";
  QByteArray bytes(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) bytes[i] = kPattern[i % (sizeof kPattern - 1)];
  return bytes;
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
  return path;
}

}  // namespace ovix::testing
