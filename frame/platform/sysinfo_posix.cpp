/*
 * Gathers machine facts on Linux: processor text from /proc/cpuinfo, a socket name scoped to the
 * machine root, and free space from statvfs, with a process-wide override for tests.
 */
#include "sysinfo.h"

#include "paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <atomic>

#include <sys/statvfs.h>

namespace Platform {

bool processorText(QString &text)
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QString name;
    int cores = 0;
    int processors = 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // processor lines count logical CPUs; only the first model name and the first non-zero cpu
        // cores value are kept.
        if (key == "processor")
            ++processors;
        else if (key == "model name" && name.isEmpty())
            name = QString::fromUtf8(value);
        else if (key == "cpu cores" && cores == 0)
            cores = value.toInt();
    }
    // Without a cpu cores field, the count of processor entries stands in. For example, cores 4
    // and name "X" give "[4]X", and a file with none of these fields gives "[0]" and true.
    if (cores == 0)
        cores = processors;
    text = QStringLiteral("[%1]").arg(cores) + name;
    return true;
}

QString singleInstanceName()
{
    // Scoped to the machine root so that two emulated machines never block each other, and to
    // nothing else: a program started with another TMPDIR must still meet the running one.
    const QByteArray digest =
        QCryptographicHash::hash(machineRoot().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    // An absolute path makes Qt's local socket use it as it stands, instead of a name under the
    // temporary folder.
    return QStringLiteral("/tmp/zamotelle_install-") + QString::fromLatin1(digest);
}

namespace {
// -1 means no override; the value is atomic so a test may set it while other threads ask.
std::atomic<qint64> freeOverride { -1 };
}

qint64 freeDiskBytes(const QString &path)
{
    if (freeOverride.load() >= 0)
        return freeOverride.load();
    QString dir = QFileInfo(path).absoluteFilePath();
    // Climbs to the nearest existing ancestor: /home/u/new/sub with only /home/u present asks
    // about /home/u. Past "/" the path empties, and -1 is returned.
    while (!dir.isEmpty() && !QFileInfo(dir).exists())
        dir = dir == QLatin1String("/") ? QString() : QFileInfo(dir).absolutePath();
    struct statvfs info {};
    if (dir.isEmpty() || ::statvfs(QFile::encodeName(dir).constData(), &info) != 0)
        return -1;
    // f_bavail counts the blocks an unprivileged user may still use, in units of f_frsize.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

void overrideFreeDiskBytes(qint64 bytes)
{
    freeOverride = bytes;
}

} // namespace Platform
