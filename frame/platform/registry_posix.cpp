#include "registry.h"

#include "paths.h"
#include "registryhive_posix.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Platform {

namespace {

// Why the last write of a hive on this thread failed.
thread_local QString writeFailure;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool readHive(QIODevice &device, QSettings::SettingsMap &values)
{
    values = Hive::parse(device.readAll());
    return true;
}

// Qt puts the text into a temporary file beside the hive and renames that over the hive only
// when this returns true. Its own INI writer returns true before the buffered text has reached
// the disk, and on a full disk an empty file then replaced the whole hive; here every byte is
// written and on the disk before the rename may happen.
bool writeHive(QIODevice &device, const QSettings::SettingsMap &values)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (!file) {
        writeFailure = QStringLiteral("the hive is not a file");
        return false;
    }
    const QByteArray text = Hive::serialize(values);
    errno = 0;
    if (file->write(text) != text.size() || !file->flush()) {
        writeFailure = errno != 0 ? systemError(errno) : file->errorString();
        return false;
    }
    if (::fsync(file->handle()) != 0) {
        writeFailure = systemError(errno);
        return false;
    }
    return true;
}

QSettings::Format hiveFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readHive, writeHive, Qt::CaseSensitive);
    return format;
}

// Qt may give up before it writes anything (no lock file, no temporary file, a read-only hive);
// the folder then tells why.
QString failureCause(const QString &hivePath)
{
    if (!writeFailure.isEmpty())
        return writeFailure;
    const QFileInfo hive(hivePath);
    const QByteArray folder = QFile::encodeName(hive.absolutePath());
    if (hive.exists() && ::access(QFile::encodeName(hivePath).constData(), W_OK) != 0)
        return systemError(errno);
    if (::access(folder.constData(), W_OK) != 0)
        return systemError(errno);
    struct statvfs space;
    if (::statvfs(folder.constData(), &space) == 0 && space.f_bavail == 0)
        return systemError(ENOSPC);
    return QStringLiteral("the hive could not be replaced");
}

// The rename that replaced the hive is only durable once its folder is.
void syncFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Every key of a hive in this process shares Qt's one view of it, writes not yet taken
// included: left there, any later flush of the hive, or a key's end, would write them after the
// caller was told they failed. They are set back to what the file holds.
void revert(QSettings &hive)
{
    QFile file(hive.fileName());
    QSettings::SettingsMap held;
    if (file.open(QIODevice::ReadOnly))
        held = Hive::parse(file.readAll());
    else if (file.exists())
        qWarning() << "cannot read the hive back:" << hive.fileName() << file.errorString();
    const QStringList names = hive.allKeys();
    for (const QString &name : names) {
        if (!held.contains(name))
            hive.remove(name);
    }
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (!hive.contains(it.key()) || hive.value(it.key()) != it.value())
            hive.setValue(it.key(), it.value());
    }
}

// A run killed while Qt wrote a hive leaves the temporary copy Qt renames over it
// ("<hive>.ini.XXXXXX"); the hive itself stayed whole. Taken away once per hive and process,
// under the lock every writer of the hive holds from its temporary file to the rename.
void sweepLeftovers(const QString &hivePath)
{
    static QMutex mutex;
    static QSet<QString> swept;
    const QMutexLocker hold(&mutex);
    if (swept.contains(hivePath))
        return;
    swept.insert(hivePath);
    QLockFile lock(hivePath + QStringLiteral(".lock"));
    if (!lock.tryLock(2000))
        return;
    const QFileInfo hive(hivePath);
    const QRegularExpression temporary(QStringLiteral("^%1\\.[A-Za-z0-9]{6}$")
                                           .arg(QRegularExpression::escape(hive.fileName())));
    const QStringList names = QDir(hive.absolutePath()).entryList({hive.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (temporary.match(name).hasMatch())
            QFile::remove(hive.absolutePath() + QLatin1Char('/') + name);
    }
}

} // namespace

std::unique_ptr<QSettings> openRegistryKey(const QString &fullPath)
{
    QString path = fullPath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const int cut = path.indexOf(QLatin1Char('\\'));
    const QString hive = cut < 0 ? path : path.left(cut);
    QString group = cut < 0 ? QString() : path.mid(cut + 1);
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));

    const QString hivePath = machineRoot() + QStringLiteral("/registry/") + hive + QStringLiteral(".ini");
    sweepLeftovers(hivePath);
    auto key = std::make_unique<QSettings>(hivePath, hiveFormat());
    if (!group.isEmpty())
        key->beginGroup(group);
    return key;
}

QString readMachineValue64(const QString &subKey, const QString &valueName)
{
    auto key = openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\") + subKey);
    const QVariant value = key->value(valueName);
    if (value.type() != QVariant::String)
        return QString();
    QString text = value.toString();
    const int nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    // The Windows read uses a 1024-byte buffer; a longer value does not fit and reads as empty.
    return text.size() >= 512 ? QString() : text;
}

bool flushRegistry(QSettings &key, QString *why)
{
    writeFailure.clear();
    // A fresh object on the hive writes what every key of it has pending and reports this
    // attempt alone; the key's own status would still carry an earlier failure.
    QSettings hive(key.fileName(), hiveFormat());
    if (hive.status() == QSettings::NoError) {
        key.sync();
        syncFolder(QFileInfo(key.fileName()).absolutePath());
        return true;
    }
    const QString cause = failureCause(key.fileName());
    qWarning() << "registry hive not written:" << key.fileName() << cause;
    if (why)
        *why = cause;
    revert(hive);
    return false;
}

} // namespace Platform
