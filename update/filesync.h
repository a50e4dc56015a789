#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/digest.h"

#include <memory>

class QThread;

namespace Platform {
class FileGuard;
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

// Hashes of many files, several at a time; the result lines up with paths.
QStringList fileHashes(const QStringList &paths, const QThread *watch = nullptr);

// Moves from onto to, replacing an existing file in one step where the platform allows it.
bool replaceFile(const QString &from, const QString &to);

// Puts the verified file temp at target so that target is always either the old or the new file:
// a replacing move; when that is refused (a file in use), the old file is moved aside under
// target + milliseconds + "_VX_DELETE" first. False when target still holds the old file (or
// nothing, if even putting the old one back failed; the set-aside copy then stays).
bool swapIn(const QString &temp, const QString &target);
// The same with a guard made once for a whole pass of swaps.
bool swapIn(const QString &temp, const QString &target, const Platform::FileGuard &guard);

// True when path lies below root and no folder between them, nor root, is a link: the product
// folder is open to everyone, and an elevated write must land where its text says. The file
// itself is not judged; it is removed and created anew.
bool linkFreeBelow(const QString &root, const QString &path);

// Deletes every "*_VX_DELETE" file below root (any letter case); ones in use stay.
void sweep(const QString &root);

// The suffix of a download's temporary file.
inline QString tempSuffix() { return QStringLiteral("_DOWN_VX_DELETE"); }

} // namespace FileSync
