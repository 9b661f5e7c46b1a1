// What the upload tests share: a Para for a test server's account, and media
// files to choose.
#pragma once

#include <string>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "tests/fixtures/ftp_servers.h"

namespace ovix::testing {

// The encoded settings for the account, uploads going to `dir`. The
// control's ports are 16-bit signed: a port above 32767 is written as its
// negative reading, which reaches the transport unchanged.
QString ParaFor(const FtpAccount& account, const std::string& dir = {});

// Bytes without CR, which an ASCII-type upload may turn into LF.
QByteArray MediaBytes(int size);

// The file's path, empty when it could not be written.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes);

}  // namespace ovix::testing
