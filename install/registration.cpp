#include "registration.h"

#include "core/fileops.h"
#include "core/regkeys.h"
#include "core/shortcutnames.h"
#include "core/xfunc.h"
#include "platform/fileguard.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/safefolder.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrlQuery>

#include <vector>

namespace Registration {

namespace {

QString native(const QString &composed)
{
    return Platform::nativePath(composed);
}

void removeShortcut(const QString &path)
{
    FileOps::remove(path, FileOps::Traced);
}

void makeShortcut(const QString &target, const QString &link)
{
    QFile::remove(native(link));
    Platform::createShortcut(target, link);
}

// The version folder this installation made, opened for writing into it: null when what is at its
// name by now is not this program's (another user may have swapped it; the product folder is open
// to everyone once an installation granted it).
std::shared_ptr<Platform::SafeFolder> versionFolder(const QString &installDir)
{
    const QString path = native(installDir);
    auto folder = Platform::SafeFolder::open(path);
    if (!folder || !folder->look(path).ours) {
        qWarning() << "the installation folder is no folder of ours:" << path << Platform::SafeFolder::lastError();
        return nullptr;
    }
    return folder;
}

enum class Copied { Done, NoSource, Failed };

// Like QFile::copy, access rights included, into a file made anew through folder. Whether the
// installer folder holds the source is judged by opening it, once; a missing one is no failure.
Copied copyInto(const Platform::SafeFolder &folder, const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QFileInfo::exists(source) ? Copied::Failed : Copied::NoSource;
    QFile out;
    if (!folder.createNew(target, out, QIODevice::Unbuffered))
        return Copied::Failed;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(block.data(), block.size());
        if (got < 0)
            return Copied::Failed;
        if (got == 0)
            break;
        if (out.write(block.constData(), got) != got)
            return Copied::Failed;
    }
    return Platform::SafeFolder::setPermissions(out, in.permissions()) ? Copied::Done : Copied::Failed;
}

} // namespace

bool copyRuntimeFiles(const QString &appDir, const QString &installDir)
{
    static const char *const runtime[] = {"icudt52.dll", "icuin52.dll", "icuuc52.dll",
                                          "msvcp100.dll", "msvcr100.dll", "Qt5Core.dll",
                                          "Qt5Gui.dll", "Qt5Widgets.dll", "VantrixZMT.exe"};
    const auto folder = versionFolder(installDir);
    if (!folder)
        return false;
    // A file in use cannot be deleted, so it keeps its old version.
    const Platform::FileGuard guard;
    for (const char *file : runtime) {
        const QString name = QStringLiteral("\\") + QLatin1String(file);
        const QString source = native(appDir + name);
        const QString target = native(installDir + name);
        if (!folder->remove(target, &guard) && folder->look(target).type != Platform::SafeFolder::Entry::Missing)
            continue;
        if (copyInto(*folder, source, target) == Copied::Failed) {
            qWarning() << "cannot write" << target;
            return false;
        }
    }
    return true;
}

bool prepareDataFolder(const QString &appDir, const QString &registryName, QString *folder)
{
    QString appData = XFunc::regValue(RegKeys::shellFolders(), QStringLiteral("AppData")).toString();
    appData.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Without the value the folder goes to the root of the system drive, as Windows would put it.
    if (appData.isEmpty())
        appData = Platform::systemDriveRoot();
    *folder = appData + QLatin1Char('/') + registryName;
    const QString allUser = native(*folder + QStringLiteral("/AllUser"));
    if (!QDir().mkpath(allUser))
        return false;
    const QString source = native(appDir + QStringLiteral("\\SPCache"));
    const QString cache = allUser + QStringLiteral("/SPCache");
    return QFileInfo::exists(cache) || !QFileInfo::exists(source) || QFile::copy(source, cache);
}

bool renameClient(const QString &installDir, const QString &exe)
{
    const QString source = installDir + QStringLiteral("\\VantrixZMT.exe");
    const QString target = installDir + QLatin1Char('\\') + exe;
    if (source == target)
        return true;
    // An empty name would make the folder itself the target.
    if (exe.isEmpty())
        return false;
    const auto folder = versionFolder(installDir);
    // As QFile::rename: a file at the new name is not replaced.
    return folder && folder->look(native(target)).type == Platform::SafeFolder::Entry::Missing
           && folder->rename(native(source), native(target));
}

bool copyIcon(const QString &appDir, const QString &installDir)
{
    const auto folder = versionFolder(installDir);
    return folder
           && copyInto(*folder, native(appDir + QStringLiteral("/VX.ico")), native(installDir + QStringLiteral("/VX.ico")))
                  != Copied::Failed;
}

void replaceShortcuts(const Input &in, const QString &programsDir, const QString &desktopDir)
{
    const QString start = ShortcutNames::fileName(ShortcutNames::startPrefix(in.zh), in.displayName);
    const QString uninstall =
        ShortcutNames::fileName(ShortcutNames::uninstallPrefix(in.zh), in.displayName);
    const QString desktop = desktopDir + QLatin1Char('/') + ShortcutNames::fileName(QString(), in.displayName);
    const QString oldFolder = programsDir + QLatin1Char('/') + in.displayName;
    const QString folder =
        programsDir + QLatin1Char('/') + ShortcutNames::folderName(in.edition, in.displayName);
    if (!in.displayName.isEmpty()) {
        removeShortcut(oldFolder + QLatin1Char('/') + start);
        removeShortcut(oldFolder + QLatin1Char('/') + uninstall);
        removeShortcut(desktop);
        removeShortcut(folder + QLatin1Char('/') + start);
        removeShortcut(folder + QLatin1Char('/') + uninstall);
        removeShortcut(desktop);
    }
    if (in.startMenu) {
        QDir().mkdir(native(folder));
        makeShortcut(in.clientPath(), folder + QLatin1Char('/') + start);
        makeShortcut(in.uninstallerPath(), folder + QLatin1Char('/') + uninstall);
    }
    makeShortcut(in.clientPath(), desktop);
}

namespace {

// The values a registration writes into a key, as they were before, to be put back.
class Held
{
public:
    Held(QSettings &key, const QStringList &names)
        : key(key)
    {
        for (const QString &name : names) {
            if (key.contains(name))
                before.insert(name, key.value(name));
            else
                absent << name;
        }
    }
    void putBack() const
    {
        for (const QString &name : absent)
            key.remove(name);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            key.setValue(it.key(), it.value());
        if (!Platform::flushRegistry(key))
            qWarning() << "registry values not put back:" << key.group();
    }

private:
    QSettings &key;
    QVariantMap before;
    QStringList absent;
};

void setRunEntry(QSettings &run, const Input &in)
{
    run.setValue(in.exe, QString(in.clientPath() + QStringLiteral(" RegAutoRun")));
}

QStringList uninstallEntryNames(const QString &registryName)
{
    QStringList names;
    for (const char *name : {"DisplayName", "UninstallString", "installDir", "DisplayVersion", "URLInfoAbout",
                             "Publisher", "DisplayIcon", "InstallLocation", "InstallDate", "EstimatedSize",
                             "QuietUninstallString", "NoModify", "NoRepair"})
        names << registryName + QLatin1Char('/') + QLatin1String(name);
    return names;
}

void setUninstallEntry(QSettings &uninstall, const QString &registryName, const Input &in)
{
    const bool standard = in.edition.isEmpty();
    const bool corvanta = in.edition == QLatin1String("Corvanta");
    uninstall.beginGroup(registryName);
    uninstall.setValue(QStringLiteral("DisplayName"), in.displayName);
    uninstall.setValue(QStringLiteral("UninstallString"), in.uninstallerPath());
    uninstall.setValue(QStringLiteral("installDir"), in.installDir);
    uninstall.setValue(QStringLiteral("DisplayVersion"), in.version);
    if (standard)
        uninstall.setValue(QStringLiteral("URLInfoAbout"), in.productUrl);
    if (standard || corvanta)
        uninstall.setValue(QStringLiteral("Publisher"),
                           in.zh ? QStringLiteral("Tolvenar") : QStringLiteral("Brightfold"));
    uninstall.setValue(QStringLiteral("DisplayIcon"), in.clientPath());
    // What the system's program list shows and offers: where, since when, how large, and a
    // removal without questions for deployment tools; there is nothing to modify or repair.
    uninstall.setValue(QStringLiteral("InstallLocation"), in.installDir);
    uninstall.setValue(QStringLiteral("InstallDate"), QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    uninstall.setValue(QStringLiteral("EstimatedSize"), FileOps::sizeKiB(in.installDir));
    uninstall.setValue(QStringLiteral("QuietUninstallString"), in.quietUninstallCommand());
    uninstall.setValue(QStringLiteral("NoModify"), 1);
    uninstall.setValue(QStringLiteral("NoRepair"), 1);
    uninstall.endGroup();
}

void setSettings(QSettings &settings, const Input &in)
{
    QJsonObject info;
    info.insert(QStringLiteral("exe"), in.exe);
    info.insert(QStringLiteral("lang"), in.lang);
    info.insert(QStringLiteral("mark"), in.mark);
    info.insert(QStringLiteral("name"), in.displayName);
    info.insert(QStringLiteral("nameEN"), in.nameEN);
    info.insert(QStringLiteral("third"), in.edition);
    settings.setValue(QStringLiteral("ThirdPart"), in.edition);
    settings.setValue(QStringLiteral("Language"), in.zh ? QStringLiteral("zh_cn") : QStringLiteral("en_us"));
    settings.setValue(QStringLiteral("InstallDir"), in.installDir);
    settings.setValue(QStringLiteral("info"), XFunc::jsonToString(info));
}

} // namespace

bool registerInstallation(QSettings &run, QSettings &uninstall, QSettings &settings, const QString &registryName,
                          const Input &in, QString *failedKey, QString *why)
{
    // What the keys held before, put back in full should any key refuse: the start-up value of
    // a client that is not there, or a record without its settings, would be left behind.
    std::vector<Held> written;
    const auto refused = [&](const QString &path) {
        *failedKey = path;
        qWarning() << "registry key not written:" << path << *why;
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            it->putBack();
        return false;
    };

    // The start-up value and the uninstall entry share a hive, so they are flushed together:
    // the stand-in then writes both or neither.
    if (in.autoRun) {
        written.emplace_back(run, QStringList{in.exe});
        setRunEntry(run, in);
    }
    written.emplace_back(uninstall, uninstallEntryNames(registryName));
    setUninstallEntry(uninstall, registryName, in);
    if (in.autoRun && !Platform::flushRegistry(run, why))
        return refused(RegKeys::run());
    if (!Platform::flushRegistry(uninstall, why))
        return refused(RegKeys::uninstall() + QLatin1Char('\\') + registryName);

    written.emplace_back(settings, QStringList{QStringLiteral("ThirdPart"), QStringLiteral("Language"),
                                               QStringLiteral("InstallDir"), QStringLiteral("info")});
    setSettings(settings, in);
    if (!Platform::flushRegistry(settings, why))
        return refused(RegKeys::settings(registryName));
    return true;
}

void grantAccess(const QString &installDir)
{
    const QString product = QFileInfo(native(installDir)).absolutePath();
    Platform::grantEveryoneFullAccess(product);
}

void removeOtherClientFiles()
{
    auto key = Platform::openRegistryKey(RegKeys::maker() + QStringLiteral("\\KQClient\\Settings"));
    const QString dir = key->value(QStringLiteral("InstallDir")).toString();
    if (dir.isEmpty())
        return;
    static const char *const files[] = {"o_render_fn.mse", "o_vantrix_1.mse", "o_vantrix_2.mse",
                                        "render_fn.mse",   "vantrix_1.mse",   "vantrix_2.mse",
                                        "MaxRelay.dll",    "Newtonsoft.Json.dll", "3dsMax.dll"};
    // A library that a running 3ds Max has loaded cannot be deleted.
    const Platform::FileGuard guard;
    for (const char *file : files)
        guard.removeFile(native(dir + QLatin1Char('\\') + QLatin1String(file)));
}

QUrl channelReportUrl(const QString &host, const QString &mark, const QString &mac, const QString &cpu)
{
    QUrl url(host + QStringLiteral("/clientChannel/clientChannelInfo"));
    // The MAC address and the processor are escaped by the service's own rule and the URL must
    // not escape them again; a "%" of their own is escaped first, and the mark whole, so that no
    // value can split the query or turn the others' escapes into text.
    auto ownPercent = [](QString text) { return text.replace(QLatin1Char('%'), QLatin1String("%25")); };
    url.setQuery(QStringLiteral("mark=") + QString::fromLatin1(QUrl::toPercentEncoding(mark))
                     + QStringLiteral("&macAddr=") + XFunc::urlEncode(ownPercent(mac))
                     + QStringLiteral("&cpu=") + XFunc::urlEncode(ownPercent(cpu)),
                 QUrl::TolerantMode);
    return url;
}

} // namespace Registration
