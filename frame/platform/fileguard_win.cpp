/*
 * On Windows the system itself refuses deleting or replacing files in use, so the guard calls the
 * file APIs directly and its process lookups always answer false.
 */
#include "fileguard.h"

#include <QDir>
#include <QFile>

#include <windows.h>

namespace Platform {

// Windows refuses by itself what the guard stands for; nothing to look at.
struct FileGuard::Processes
{
};

FileGuard::FileGuard() = default;

FileGuard::~FileGuard() = default;

bool FileGuard::removeFile(const QString &path) const
{
    return QFile::remove(path);
}

bool FileGuard::renameFile(const QString &from, const QString &to) const
{
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    // MOVEFILE_REPLACE_EXISTING lets the move replace a file already at the target, which
    // QFile::rename would not do.
    return MoveFileExW(reinterpret_cast<const wchar_t *>(source.utf16()),
                       reinterpret_cast<const wchar_t *>(target.utf16()), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool FileGuard::runningImage(quint64, quint64) const
{
    return false;
}

bool FileGuard::workingDirectory(quint64, quint64) const
{
    return false;
}

bool FileGuard::removeDir(const QString &path) const
{
    return QDir().rmdir(path);
}

} // namespace Platform
