#pragma once

#include <QSettings>
#include <QString>
#include <QUrl>

// The installation steps after extraction that need no window: client files, shortcuts and
// registry values.
namespace Registration {

struct Input
{
    QString displayName;   // N: name, or nameEN for the English interface
    QString nameEN;
    QString mark;
    QString lang;
    QString edition;       // BaseWidget::third
    QString exe;           // BaseWidget::exe
    QString installDir;
    QString version;
    bool zh = true;
    bool startMenu = true;
    bool autoRun = true;
    QString productUrl;

    QString clientPath() const { return installDir + QLatin1Char('\\') + exe; }
    QString uninstallerPath() const { return installDir + QStringLiteral("\\uninstall.exe"); }
    // Quoted: the folder holds spaces, and a command line is split at them.
    QString quietUninstallCommand() const
    {
        return QLatin1Char('"') + uninstallerPath() + QStringLiteral("\" --silent");
    }
};

// False when a runtime file the installer folder holds could not be written; a file in use keeps
// its old version and is no failure.
bool copyRuntimeFiles(const QString &appDir, const QString &installDir);
// The per-user data folder with AllUser/SPCache; an existing SPCache is kept. False when the
// folder or the SPCache could not be written; folder tells which folder that is.
bool prepareDataFolder(const QString &appDir, const QString &registryName, QString *folder);
// Gives VantrixZMT.exe the edition's name; false when that rename fails.
bool renameClient(const QString &installDir, const QString &exe);
// False when the installer folder's icon could not be written.
bool copyIcon(const QString &appDir, const QString &installDir);

void replaceShortcuts(const Input &in, const QString &programsDir, const QString &desktopDir);
// The start-up value (when asked for), the uninstall entry and the settings, each key written
// and checked in turn. The first key that does not take its values ends it: that key and the
// ones written before it keep what they held, and failedKey and why tell which key and the cause.
bool registerInstallation(QSettings &run, QSettings &uninstall, QSettings &settings, const QString &registryName,
                          const Input &in, QString *failedKey, QString *why);
void grantAccess(const QString &installDir);
// Plug-in files of the maker's other client, which clash with ours.
void removeOtherClientFiles();

QUrl channelReportUrl(const QString &host, const QString &mark, const QString &mac, const QString &cpu);

} // namespace Registration
