#include "launcher.h"

#include "paths.h"

#include "win32/batchstart.h"
#include "win32/folders.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace Platform {

namespace {

// The system's own tools by absolute path: by bare name, a file of that name in the program's
// own folder (a downloads folder) would be found first and run elevated.
QString toolPath(const std::wstring &folder, const char *file)
{
    if (folder.empty())
        return QString();
    return QString::fromStdWString(folder) + QLatin1Char('\\') + QLatin1String(file);
}

} // namespace

bool startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

bool openDetached(const QString &path)
{
    const QString explorer = toolPath(Win32::windowsFolder(), "explorer.exe");
    if (explorer.isEmpty()) {
        qDebug() << "no Windows folder; not opened:" << path;
        return false;
    }
    return QProcess::startDetached(explorer, {path});
}

bool runBatchDetached(const QString &batchPath)
{
    return Win32::startBatchDetached(batchPath.toStdWString());
}

void grantEveryoneFullAccess(const QString &dir)
{
    // Never through a junction or link: it may lead anywhere on the machine.
    if (isLink(dir))
        return;
    const QString icaclsPath = toolPath(Win32::systemFolder(), "icacls.exe");
    if (icaclsPath.isEmpty()) {
        qDebug() << "no system folder; access not granted:" << dir;
        return;
    }
    QProcess icacls;
    // Everyone by its well-known SID: the group's name is translated on Windows in other languages.
    icacls.start(icaclsPath, {QDir::toNativeSeparators(dir), QStringLiteral("/grant"),
                              QStringLiteral("*S-1-1-0:F"), QStringLiteral("/t")});
    if (!icacls.waitForFinished(30000))
        qDebug() << "icacls did not finish within 30 s:" << dir << icacls.error();
}

bool createShortcut(const QString &target, const QString &linkPath)
{
    return QFile::link(target, linkPath);
}

} // namespace Platform
