/*
 * Turns a failure cause into a short Chinese or English message, decides whether offering a retry
 * makes sense, and builds the texts that go with it: a pointer to this run's log and a disk-space
 * shortfall line. ofWriteFailure sorts a failed write into a full disk or a refused write by the
 * free space left at the folder. megabytes and spaceShortfall round their two figures in opposite
 * directions. logHint returns text only after the log handler has opened a file.
 */
#include "failurecause.h"

#include "log.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"

#include <QDir>

namespace FailureCause {

namespace {
// Less than this left counts as full: a write failed, and nothing else of size fits.
constexpr qint64 nearlyFull = 1024 * 1024;
}

QString text(Cause cause, bool zh)
{
    switch (cause) {
    case ArchiveDamaged:
        return zh ? QStringLiteral("安装文件已损坏，请重新下载安装程序！")
                  : QStringLiteral("The installation files are damaged. Please download the installer again!");
    case DiskFull:
        return zh ? QStringLiteral("磁盘空间不足！") : QStringLiteral("The disk is full!");
    case NoWriteAccess:
        return zh ? QStringLiteral("没有写入权限！") : QStringLiteral("No permission to write!");
    case ServerUnreachable:
        return zh ? QStringLiteral("无法连接更新服务器！") : QStringLiteral("The update server cannot be reached!");
    case NotOnServer:
        return zh ? QStringLiteral("服务器上没有此版本！") : QStringLiteral("This version is not on the server!");
    case Unverified:
        return zh ? QStringLiteral("更新文件校验失败！") : QStringLiteral("The update could not be verified!");
    case ProxyUnreachable:
        return zh ? QStringLiteral("无法连接代理服务器！") : QStringLiteral("The proxy server could not be reached!");
    case ProxyRefused:
        return zh ? QStringLiteral("代理服务器拒绝了连接！") : QStringLiteral("The proxy server refused the connection!");
    case Untrusted:
        return zh ? QStringLiteral("服务器证书不可信！") : QStringLiteral("The server's certificate is not trusted!");
    case InsecureRedirect:
        return zh ? QStringLiteral("服务器转向了不安全的地址！") : QStringLiteral("The server redirected to an insecure address!");
    case Unknown:
        break;
    }
    // Reached for Unknown, and for any value outside the enumerators, giving empty text.
    return QString();
}

bool retryHelps(Cause cause)
{
    // Causes listed here give the same result when repeated unchanged; every other cause, Unknown
    // included, falls to the default and counts as retryable.
    switch (cause) {
    case ArchiveDamaged:
    case NoWriteAccess:
    case NotOnServer:
    case ProxyRefused:
    case Untrusted:
    case InsecureRedirect:
        return false;
    default:
        return true;
    }
}

Cause ofWriteFailure(const QString &folder)
{
    const qint64 free = Platform::freeDiskBytes(folder);
    // A negative free-space figure is never read as a full disk. With 512 KiB free the write
    // counts as DiskFull; with 10 MiB or with -1 it counts as NoWriteAccess.
    return free >= 0 && free < nearlyFull ? DiskFull : NoWriteAccess;
}

QString logHint(bool zh)
{
    const QString active = activeLogPath();
    // Without an open log file there is nothing to point the user to.
    if (active.isEmpty())
        return QString();
    const QString log = Platform::shownPath(active);
    // The log path may also yield no showable path, and then the hint is left out.
    if (log.isEmpty())
        return QString();
    return zh ? QStringLiteral("详见日志：%1").arg(log) : QStringLiteral("Details in the log: %1").arg(log);
}

qint64 megabytes(qint64 bytes)
{
    const qint64 mb = 1024 * 1024;
    // Ceiling division: 1 byte gives 1, 1048576 gives 1, 1048577 gives 2; zero and negative sizes
    // give 0.
    return bytes <= 0 ? 0 : (bytes + mb - 1) / mb;
}

QString spaceShortfall(qint64 needed, qint64 available, bool zh)
{
    // Available space is rounded down: the user must not read "need 5, have 5".
    const qint64 have = available <= 0 ? 0 : available / (1024 * 1024);
    // Needed rounds up and available rounds down: 5,000,000 bytes needed shows 5 MB, and 5,200,000
    // available shows 4 MB.
    return zh ? QStringLiteral("磁盘空间不足：需要 %1 MB，可用 %2 MB。").arg(megabytes(needed)).arg(have)
              : QStringLiteral("Not enough disk space: %1 MB needed, %2 MB available.").arg(megabytes(needed)).arg(have);
}

} // namespace FailureCause
