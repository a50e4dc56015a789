/*
 * Answers the path questions for Windows, where the programs run on the real machine: a composed
 * path is already a native one, the machine root is empty, and the user's folders come from Qt's
 * standard locations, the environment and the registry. isProtectedFolder and isLink guard removal
 * and elevated writes.
 */
#include "paths.h"

#include "registry.h"
#include "win32/folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <windows.h>

namespace Platform {

QString nativePath(const QString &composed)
{
    // The Windows file API takes mixed and doubled separators as they are.
    return composed;
}

QString composedFromUser(const QString &given)
{
    if (given.trimmed().isEmpty())
        return QString();
    // The result uses "\" separators with ".." resolved, e.g. "c:/a/../b" becomes "c:\b".
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(given).absoluteFilePath()));
}

QString machineRoot()
{
    return QString();
}

QString defaultLogPath(const QString &program)
{
    // The temporary folder is the user's own, and there is one machine.
    return QDir::tempPath() + QStringLiteral("/vantrix-") + program + QStringLiteral(".log");
}

QString shownPath(const QString &native)
{
    return QDir::toNativeSeparators(native);
}

QString programFilesDir()
{
    // Empty when PROGRAMFILES is unset; isProtectedFolder skips empty entries.
    return QString::fromLocal8Bit(qgetenv("PROGRAMFILES"));
}

QString programsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
}

QString desktopDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString appDataDir()
{
    auto key = openRegistryKey(QStringLiteral(
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"));
    const QString value = key->value(QStringLiteral("AppData")).toString();
    if (!value.isEmpty())
        return value;
    // A profile whose "Shell Folders" value is gone or blank still has the folder; the shell
    // knows it.
    return QString::fromStdWString(Win32::roamingAppDataFolder());
}

QString systemDriveRoot()
{
    return QDir::rootPath();
}

bool isProtectedFolder(const QString &path)
{
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toLower();
    // An empty path or a drive root such as "C:/" always counts as protected.
    if (target.isEmpty() || QDir(target).isRoot())
        return true;
    const QStringList guarded = {programFilesDir(), programsDir(), desktopDir(), appDataDir(),
                                 QDir::homePath(), QDir::tempPath(),
                                 QString::fromLocal8Bit(qgetenv("ProgramFiles(x86)")),
                                 QString::fromLocal8Bit(qgetenv("SystemRoot"))};
    for (const QString &g : guarded) {
        if (!g.isEmpty() && target == QDir::cleanPath(QFileInfo(g).absoluteFilePath()).toLower())
            return true;
    }
    return false;
}

bool isLink(const QString &native)
{
    // A missing path gives INVALID_FILE_ATTRIBUTES and so is not a link.
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(
        QDir::toNativeSeparators(native).utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace Platform
