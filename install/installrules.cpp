/*
 * Path and version helpers for the installer: they cut a previous installation's folder back to
 * the folder the user chose, compose the installation and default folders, and read the version
 * file.
 */
#include "installrules.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace InstallRules {

QString reducePreviousDir(const QString &previousDir)
{
    if (previousDir.isEmpty())
        return QString();
    const QString native = Platform::nativePath(previousDir);
    // When the folder still exists, the folder two levels above it, as the platform resolves it,
    // is the answer. Otherwise the text is cut by hand.
    if (QFileInfo(native).isDir()) {
        const QString composed = Platform::composedFromUser(native + QStringLiteral("/../.."));
        if (!composed.isEmpty())
            return composed;
    }
    QStringList parts = previousDir.split(QLatin1Char('\\'));
    // Fewer than three parts leave no folder once product and version folders are dropped.
    if (parts.size() < 3)
        return QString();
    parts.removeLast();
    // Example: "C:\A\Prod\1.2" becomes "C:\A", with the product and version folders dropped.
    parts.removeLast();
    return parts.join(QLatin1Char('\\'));
}

QString installationDir(const QString &chosen, const QString &edition, const QString &version,
                        const QTime &now)
{
    const QString product = edition == QLatin1String("Corvanta")
                                ? QStringLiteral("Vantrix for Unity")
                                : QStringLiteral("VantrixZMT");
    // The suffix is seconds and milliseconds. Example: version "3.0.1" at 07 s 415 ms gives
    // "3.0.1.07415".
    return chosen + QStringLiteral("\\%1\\%2.%3").arg(product, version, now.toString(QStringLiteral("sszzz")));
}

QString defaultFolder(const QString &programFiles, const QString &edition)
{
    const bool ours = edition.isEmpty() || edition == QLatin1String("Corvanta");
    return programFiles + QLatin1Char('\\') + (ours ? QStringLiteral("Vantrix") : edition);
}

namespace {

QString versionIn(const QString &dir)
{
    QFile file(dir + QStringLiteral("/version"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A quoted value such as "\"3.0.1\"" followed by a newline reads as 3.0.1.
    return QString::fromUtf8(file.readAll()).remove(QLatin1Char('"')).trimmed();
}

} // namespace

QString readVersion(const QString &currentDir, const QString &installerDir)
{
    const QString version = versionIn(currentDir);
    return version.isEmpty() ? versionIn(installerDir) : version;
}

} // namespace InstallRules
