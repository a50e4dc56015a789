#include "paths.h"

#include "registry.h"

#include <QDebug>
#include <QDir>
#include <QSet>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <sys/stat.h>

#include <mutex>

namespace Platform {

namespace {

QString loginName()
{
    QString user = QString::fromLocal8Bit(qgetenv("USER"));
    if (user.isEmpty())
        user = QString::fromLocal8Bit(qgetenv("LOGNAME"));
    return user.isEmpty() ? QStringLiteral("user") : user;
}

QString userDir(const QString &root)
{
    return root + QStringLiteral("/Users/") + loginName();
}

// The same folder as the programs compose and record it.
QString composedUserDir()
{
    return QStringLiteral("C:\\Users\\") + loginName();
}

// Where Windows keeps a user's temporary files (%TEMP%).
QString tempDir(const QString &root)
{
    return userDir(root) + QStringLiteral("/AppData/Local/Temp");
}

// "X:" at the start of a path with "/" separators: the drive letter, or a null character.
QChar driveOf(const QString &path)
{
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter() ? path.at(0).toUpper()
                                                                                        : QChar();
}

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(nativePath(path)).absoluteFilePath());
}

// The first use of a machine root lays out the folders and values a fresh Windows profile has.
bool seed(const QString &root)
{
    const QString user = userDir(root);
    const QString roaming = user + QStringLiteral("/AppData/Roaming");
    const QString composedRoaming = composedUserDir() + QStringLiteral("\\AppData\\Roaming");
    QDir().mkpath(root + QStringLiteral("/registry"));
    QDir().mkpath(root + QStringLiteral("/Program Files"));
    QDir().mkpath(user + QStringLiteral("/Desktop"));
    QDir().mkpath(roaming + QStringLiteral("/Microsoft/Windows/Start Menu/Programs"));
    QDir().mkpath(tempDir(root));
    auto key = openRegistryKey(QStringLiteral(
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"));
    if (!key->contains(QStringLiteral("AppData")))
        key->setValue(QStringLiteral("AppData"), composedRoaming);
    if (!flushRegistry(*key))
        return false;
    // The machine's identity, as Windows writes it at setup: lower case, without braces. Never
    // replaced: a machine's place in every rollout hangs on it.
    auto identity = openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography"));
    if (!identity->contains(QStringLiteral("MachineGuid")))
        identity->setValue(QStringLiteral("MachineGuid"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    return flushRegistry(*identity);
}

} // namespace

QString nativePath(const QString &composed)
{
    // Called several times for every file of an update: a character loop, not a pattern.
    QString path;
    path.reserve(composed.size());
    for (const QChar c : composed) {
        const QChar slash = c == QLatin1Char('\\') ? QLatin1Char('/') : c;
        if (slash != QLatin1Char('/') || !path.endsWith(QLatin1Char('/')))
            path += slash;
    }
    const QChar drive = driveOf(path);
    if (drive.isNull())
        return path; // a Linux path, as tests and the command line may give
    QString rest = path.mid(2);
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        rest.prepend(QLatin1Char('/'));
    // Drive C: is the machine root. Another drive is a folder of its own inside it, so that nothing
    // composed ever reaches the Linux machine outside the root.
    if (drive == QLatin1Char('C'))
        return machineRoot() + rest;
    return machineRoot() + QLatin1Char('/') + drive + rest;
}

QString composedFromUser(const QString &given)
{
    if (given.trimmed().isEmpty())
        return QString();
    QString path = given;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QChar drive = driveOf(path);
    if (!drive.isNull() && drive != QLatin1Char('C'))
        return QString();
    const QString root = machineRoot();
    const QString clean = QDir::cleanPath(QFileInfo(nativePath(path)).absoluteFilePath());
    if (clean == root)
        return QStringLiteral("C:\\");
    if (!clean.startsWith(root + QLatin1Char('/')))
        return QString();
    return QStringLiteral("C:") + clean.mid(root.size()).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

namespace {

QString machineRootPath()
{
    QString root = QString::fromLocal8Bit(qgetenv("VX_SYSROOT"));
    if (root.isEmpty())
        root = QDir::homePath() + QStringLiteral("/.local/share/vantrix/sysroot");
    return QDir::cleanPath(QFileInfo(root).absoluteFilePath());
}

} // namespace

QString defaultLogPath(const QString &program)
{
    // In the user's temporary folder inside the machine root, as on Windows: the path a failure
    // names is then a C: path, and two machine roots never share a log.
    const QString temp = tempDir(machineRoot());
    QDir().mkpath(temp);
    return temp + QStringLiteral("/vantrix-") + program + QStringLiteral(".log");
}

QString shownPath(const QString &native)
{
    const QString composed = composedFromUser(native);
    return composed.isEmpty() ? native : composed;
}

QString machineRoot()
{
    const QString root = machineRootPath();
    // Marked once seeded, so a run killed while seeding leaves a root the next run seeds again.
    // Seeding opens the registry, which asks for the root again: that inner call must not seed.
    // Every path conversion asks: a root once seen seeded is not looked at again.
    static thread_local bool seeding = false;
    static std::mutex seenLock;
    static QSet<QString> seen;
    {
        const std::lock_guard<std::mutex> hold(seenLock);
        if (seen.contains(root))
            return root;
    }
    // The mark names the seeding's generation: a root seeded by an earlier one (an empty mark) is
    // seeded again, which adds what it lacks (the machine's identity) and keeps what it has.
    static const QByteArray generation = QByteArrayLiteral("2");
    const QString mark = root + QStringLiteral("/registry/.seeded");
    QFile markFile(mark);
    bool seeded = markFile.open(QIODevice::ReadOnly) && markFile.read(16) == generation;
    markFile.close();
    if (!seeding && !seeded) {
        seeding = true;
        QDir().mkpath(root + QStringLiteral("/registry"));
        seeded = seed(root);
        seeding = false;
        if (seeded && markFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            markFile.write(generation);
    }
    if (seeded) {
        const std::lock_guard<std::mutex> hold(seenLock);
        seen.insert(root);
    }
    return root;
}

QString programFilesDir()
{
    const QString fromEnv = QString::fromLocal8Bit(qgetenv("PROGRAMFILES"));
    if (!fromEnv.isEmpty()) {
        const QString composed = composedFromUser(fromEnv);
        return composed.isEmpty() ? fromEnv : composed;
    }
    return QStringLiteral("C:\\Program Files");
}

QString programsDir()
{
    const QString dir = appDataDir() + QStringLiteral("\\Microsoft\\Windows\\Start Menu\\Programs");
    QDir().mkpath(nativePath(dir));
    return dir;
}

QString desktopDir()
{
    const QString dir = composedUserDir() + QStringLiteral("\\Desktop");
    QDir().mkpath(nativePath(dir));
    return dir;
}

QString appDataDir()
{
    return composedUserDir() + QStringLiteral("\\AppData\\Roaming");
}

QString systemDriveRoot()
{
    return QStringLiteral("C:\\");
}

bool isProtectedFolder(const QString &path)
{
    const QString target = cleanAbsolute(path);
    if (target == QLatin1String("/") || target.isEmpty())
        return true;
    const QString root = machineRoot();
    const QString user = userDir(root);
    const QStringList guarded = {
        root,
        root + QStringLiteral("/Program Files"),
        root + QStringLiteral("/Users"),
        user,
        user + QStringLiteral("/AppData"),
        user + QStringLiteral("/AppData/Roaming"),
        user + QStringLiteral("/AppData/Local"),
        tempDir(root),
        user + QStringLiteral("/AppData/Roaming/Microsoft"),
        user + QStringLiteral("/AppData/Roaming/Microsoft/Windows"),
        user + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu"),
        user + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"),
        user + QStringLiteral("/Desktop"),
        programFilesDir(),
        QDir::homePath(),
        QDir::tempPath(),
    };
    for (const QString &g : guarded) {
        if (target == cleanAbsolute(g))
            return true;
    }
    return false;
}

bool isLink(const QString &native)
{
    struct stat info;
    return lstat(QFile::encodeName(native).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace Platform
