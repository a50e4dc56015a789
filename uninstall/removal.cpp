/*
 * Carries out the separate removal steps: building and deleting shortcut paths, letting the client
 * remove its own parts, deleting script and plug-in files, dropping registry entries, and writing
 * the batch that deletes the product folder after the program ends. The functions share no state;
 * callers hand in every path and registry handle. Each registry step removes a key and then
 * flushes, returning false with the cause in why when the flush fails; an empty name makes it
 * return true without touching the registry.
 */
#include "removal.h"

#include "core/shortcutnames.h"

#include "core/fileops.h"
#include "core/xfunc.h"
#include "edition.h"
#include "platform/paths.h"
#include "platform/registry.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextCodec>

namespace Removal {

QString startMenuFolder(const QString &programsPath, const QString &displayName, const QString &third)
{
    return programsPath + QLatin1Char('/') + ShortcutNames::folderName(third, displayName);
}

QStringList shortcutPaths(const QString &programsPath, const QString &desktopPath,
                          const QString &displayName, const QString &third, bool zh)
{
    if (displayName.isEmpty())
        return {};
    const QString menu = startMenuFolder(programsPath, displayName, third);
    // The desktop shortcut carries no prefix, unlike the two in the start menu folder.
    return {menu + QLatin1Char('/') + ShortcutNames::fileName(ShortcutNames::startPrefix(zh), displayName),
            menu + QLatin1Char('/') + ShortcutNames::fileName(ShortcutNames::uninstallPrefix(zh), displayName),
            desktopPath + QLatin1Char('/') + ShortcutNames::fileName(QString(), displayName)};
}

void removeShortcut(const QString &path)
{
    const QFileInfo info(Platform::nativePath(path));
    // Only a real directory is kept; a symbolic link to one is still removed as a link.
    if (info.isDir() && !info.isSymLink()) {
        qDebug() << "not a shortcut, left in place:" << path;
        return;
    }
    FileOps::remove(path, FileOps::Traced);
}

void runUnityDel(const QString &installDir, const QString &exe)
{
    if (exe.isEmpty())
        return;
    QProcess client;
    client.start(Platform::nativePath(installDir + QLatin1Char('\\') + exe), {QStringLiteral("unitydel")});
    // waitForFinished is false both on a timeout and when the client never started; the state
    // check makes sure only a client still running is killed, and it then gets 5 s more to end.
    if (!client.waitForFinished(30000) && client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished(5000);
    }
    // The outcome is only logged; a failing client does not stop the removal.
    qDebug() << "unitydel" << client.exitCode() << client.error();
}

QString maxScriptName(const QString &startupFolder)
{
    // Matched anywhere in the path: a folder with "2011" in it gets the o_ name, one with "2015"
    // does not.
    static const QRegularExpression oldRelease(QStringLiteral("201[0-2]"));
    return oldRelease.match(startupFolder).hasMatch() ? QStringLiteral("o_vantrixMenu.ms")
                                                      : QStringLiteral("vantrixMenu.ms");
}

void removeMaxScripts(const QStringList &startupFolders)
{
    for (const QString &folder : startupFolders)
        QFile::remove(Platform::nativePath(folder + QLatin1Char('/') + maxScriptName(folder)));
}

void removeSketchUpPlugin(const QString &appData)
{
    // Without the value the folder would be taken from the drive root.
    if (appData.isEmpty())
        return;
    QStringList versions;
    // Each direct subfolder counts as a version folder; the list is complete before anything is
    // deleted.
    QDirIterator it(Platform::nativePath(appData + QStringLiteral("/SketchUp")),
                    QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        versions << it.fileInfo().absoluteFilePath();
    }
    for (const QString &version : qAsConst(versions)) {
        XFunc::delDir(version + QStringLiteral("/SketchUp/Plugins/Vantrix_ZMT.rb"));
        XFunc::delDir(version + QStringLiteral("/SketchUp/Plugins/Vantrix_ZMT"));
    }
}

bool removeInstallationRecord(QSettings &uninstallReg, const QString &recordName, QString *why)
{
    if (recordName.isEmpty())
        return true;
    // Given a group name, QSettings::remove drops the group with all its keys.
    uninstallReg.remove(recordName);
    return Platform::flushRegistry(uninstallReg, why);
}

bool removeAutorun(QSettings &runReg, const QString &exe, QString *why)
{
    // An empty key would take every other program's start-up value with it.
    if (exe.isEmpty())
        return true;
    runReg.remove(exe);
    return Platform::flushRegistry(runReg, why);
}

bool removeMakerKey(QSettings &makerReg, const QString &recordName, QString *why)
{
    if (recordName.isEmpty())
        return true;
    makerReg.remove(recordName);
    return Platform::flushRegistry(makerReg, why);
}

QString batchPath()
{
    // The batch lives at the system drive's root, outside the folder it removes, so rd does not
    // take it away too.
    return Platform::systemDriveRoot() + QStringLiteral("\\ClearZMT.bat");
}

QByteArray batchText(const QString &productFolder)
{
    QString folder = productFolder;
    // cmd needs backslashes, and the quotes keep a folder with spaces as one argument.
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString quoted = QLatin1Char('"') + folder + QLatin1Char('"');
    // The uninstaller may still hold its folder when the batch starts: each pause (ping waits a
    // second between its two echoes) gives it time to end, and the removal is tried again while
    // the folder is there, six times at most. "%0" is the batch's own name for cmd.
    const QString text = QStringLiteral("@echo off\r\n"
                                        "set tries=0\r\n"
                                        ":retry\r\n"
                                        "ping -n 2 127.0.0.1>nul\r\n")
                         + QStringLiteral("rd ") + quoted + QStringLiteral(" /s /q\r\n")
                         + QStringLiteral("set /a tries+=1\r\n")
                         + QStringLiteral("if exist ") + quoted + QStringLiteral(" if %tries% lss 6 goto retry\r\n")
                         + QStringLiteral("del %0");
    // Encoded with the locale's codec, since cmd reads the batch in the local code page.
    return QTextCodec::codecForLocale()->fromUnicode(text);
}

bool writeBatch(const QString &path, const QString &productFolder)
{
    QFile file(Platform::nativePath(path));
    // Truncate makes a batch left at the same path from an earlier run be replaced completely.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug() << "cannot write" << path << file.errorString();
        return false;
    }
    const QByteArray text = batchText(productFolder);
    // A short write or a failed flush gives false, and then no batch is started.
    const bool ok = file.write(text) == text.size() && file.flush();
    file.close();
    return ok;
}

} // namespace Removal
