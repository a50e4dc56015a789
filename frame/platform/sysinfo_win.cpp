/*
 * Provides the Windows counterparts: processor text through Win32::queryProcessorText, a fixed
 * single-instance name, and free space from GetDiskFreeSpaceExW, with the same test override.
 */
#include "sysinfo.h"

#include "win32/wmicpu.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

#include <windows.h>

namespace Platform {

bool processorText(QString &text)
{
    // The caller's text goes in as the starting value, and whatever the query leaves in it comes
    // back along with the query's success.
    std::wstring processor = text.toStdWString();
    const bool ok = Win32::queryProcessorText(processor);
    text = QString::fromStdWString(processor);
    return ok;
}

QString singleInstanceName()
{
    return QStringLiteral("zamotelle_install");
}

namespace {
std::atomic<qint64> freeOverride { -1 };
}

qint64 freeDiskBytes(const QString &path)
{
    if (freeOverride.load() >= 0)
        return freeOverride.load();
    QString dir = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo(dir).exists()) {
        const QString parent = QFileInfo(dir).absolutePath();
        // A drive root is its own parent, so a path on a drive that does not exist ends with -1
        // instead of looping.
        if (parent == dir)
            return -1;
        dir = parent;
    }
    ULARGE_INTEGER available {};
    const std::wstring native = QDir::toNativeSeparators(dir).toStdWString();
    // Only the bytes available to the caller are asked for, so per-user quotas count.
    if (!GetDiskFreeSpaceExW(native.c_str(), &available, nullptr, nullptr))
        return -1;
    return qint64(available.QuadPart);
}

void overrideFreeDiskBytes(qint64 bytes)
{
    freeOverride = bytes;
}

} // namespace Platform
