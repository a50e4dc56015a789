#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include "platform/digest.h"

#include <memory>

class QThread;

namespace Platform {
class FileGuard;
class SafeFolder;
}

// File work of the updater: hashing, putting verified downloads in place, sweeping leftovers.
// Paths are composed texts; every function takes them through the platform's path conversion.
namespace FileSync {

using Sha1 = Platform::Sha1;

// Lower-case hex SHA-1 of a file; empty text when it cannot be opened for reading.
// Gives up (empty text) when watch is given and asked to stop.
QString fileHash(const QString &path, const QThread *watch = nullptr);

// Lower-case hex SHA-256 of a file; empty text when it cannot be opened for reading.
QString fileSha256(const QString &path);

// The same, read through folder: never through a link, nor from a pipe another user left there.
QString fileHash(const Platform::SafeFolder &folder, const QString &path, const QThread *watch = nullptr);
QString fileSha256(const Platform::SafeFolder &folder, const QString &path);

// Hashes of many files, several at a time; the result lines up with paths. With a folder, read
// through it. A file whose size is listed in sizes (not negative) and differs is not worth
// hashing: empty text, as for one that cannot be read.
QStringList fileHashes(const QStringList &paths, const QThread *watch = nullptr,
                       const Platform::SafeFolder *folder = nullptr, const QVector<qint64> &sizes = {});

// Puts the verified file temp at target, both in folder, so that target is always either the old
// or the new file: a replacing move; when that is refused (a file in use), the old file is moved
// aside under target + milliseconds + "_VX_DELETE" first. False when target still holds the old
// file (or nothing, if even putting the old one back failed; the set-aside copy then stays).
bool swapIn(const Platform::SafeFolder &folder, const QString &temp, const QString &target,
            const Platform::FileGuard &guard);

// Deletes every "*_VX_DELETE" file below root (any letter case) in folder; ones in use stay.
void sweep(const Platform::SafeFolder &folder, const QString &root);

// The suffix of a download's temporary file.
inline QString tempSuffix() { return QStringLiteral("_DOWN_VX_DELETE"); }

} // namespace FileSync
