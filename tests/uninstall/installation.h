/*
 * Builds a fake product installation in the test machine root so uninstall tests can check what is
 * removed and what survives. layOut is the entry point: it writes the version folder's files,
 * calls writeRecord for the registry entries, calls link for the shortcuts, and returns an
 * Installation holding every path it made. seedMax and seedSketchUp add plug-in files for host
 * applications, with one unrelated file each. registryValue and registryHasGroup read a hive back
 * after syncing it, so tests can check the registry state.
 */
#pragma once

// An installation as the installer leaves it, laid out in the current machine root: version
// folder inside the product folder, uninstall entry, start-up value, the maker's settings key
// with "info", shortcuts; plus neighbours that are not ours and must survive.
#include "core/xfunc.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QStringList>
#include <QtTest>

namespace TestSupport {

// Filled only by layOut; every path in it is absolute and uses forward slashes, even when the
// registry records backslashes.
struct Installation
{
    Edition edition;
    QString product;   // ".../Vantrix/VantrixZMT" or ".../Vantrix/Vantrix for Unity"
    QString version;   // product + "/3.0.1.12345": the installation directory
    // Group name used both under the Uninstall key and under the maker's key, taken from
    // registryNameOf.
    QString recordName;
    QString neighbour; // a file beside the product folder, not ours
    // One entry for each file written into the version directory, in the order they were written.
    QStringList clientFiles;
    // Always three entries in this order: start-menu launcher, start-menu uninstaller, desktop
    // launcher; layOut links them by index.
    QStringList shortcuts;

    // Only the exact value "en_us" picks nameEN; any other language, including an empty one, picks
    // name.
    QString displayName() const { return edition.lang == QLatin1String("en_us") ? edition.nameEN : edition.name; }
};

inline QString registryNameOf(const Edition &e)
{
    // Only an exact match on third changes the name; an empty or any other partner value gets the
    // default.
    return e.third == QLatin1String("Corvanta") ? QStringLiteral("VantrixCV") : QStringLiteral("VantrixZMT");
}

inline QString productNameOf(const Edition &e)
{
    return e.third == QLatin1String("Corvanta") ? QStringLiteral("Vantrix for Unity") : QStringLiteral("VantrixZMT");
}

// Registry writes of the installer; recordedDir is the text that goes into "installDir".
inline void writeRecord(const Installation &inst, const QString &recordedDir)
{
    const Edition &e = inst.edition;
    const QString r = inst.recordName;
    auto uninstall = Platform::openRegistryKey(
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    // Every value in this group is built from recordedDir, so the backslash form chosen in layOut
    // carries into UninstallString and DisplayIcon too.
    uninstall->beginGroup(r);
    uninstall->setValue(QStringLiteral("installDir"), recordedDir);
    uninstall->setValue(QStringLiteral("DisplayName"), inst.displayName());
    uninstall->setValue(QStringLiteral("UninstallString"), QString(recordedDir + QStringLiteral("\\uninstall.exe")));
    uninstall->setValue(QStringLiteral("DisplayIcon"), QString(recordedDir + QStringLiteral("\\VX.ico")));
    uninstall->setValue(QStringLiteral("Publisher"), QStringLiteral("Norvale"));
    uninstall->endGroup();
    // Sibling group outside r, so a test can check that removal touches only our own group.
    uninstall->setValue(QStringLiteral("OtherProduct/DisplayName"), QStringLiteral("Not ours"));
    // QVERIFY returns from this function when it fails, so the Run and maker keys are then left
    // unwritten.
    QVERIFY(Platform::flushRegistry(*uninstall));

    auto run = Platform::openRegistryKey(
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    // The value is named after the exe; its command quotes the full path and appends one argument.
    run->setValue(e.exe, QStringLiteral("\"%1\\%2\" RegAutoRun").arg(recordedDir, e.exe));
    run->setValue(QStringLiteral("OtherApp.exe"), QStringLiteral("C:\\Other\\OtherApp.exe"));
    QVERIFY(Platform::flushRegistry(*run));

    auto maker = Platform::openRegistryKey(QStringLiteral("HKEY_CURRENT_USER\\Software\\Norvale"));
    QJsonObject info;
    info.insert(QStringLiteral("exe"), e.exe);
    info.insert(QStringLiteral("lang"), e.lang);
    info.insert(QStringLiteral("mark"), e.mark);
    info.insert(QStringLiteral("name"), e.name);
    info.insert(QStringLiteral("nameEN"), e.nameEN);
    info.insert(QStringLiteral("third"), e.third);
    maker->beginGroup(r + QStringLiteral("/Settings"));
    maker->setValue(QStringLiteral("info"), XFunc::jsonToString(info));
    maker->setValue(QStringLiteral("InstallDir"), recordedDir);
    maker->setValue(QStringLiteral("ThirdPart"), e.third);
    // Collapsed to two values: any language other than en_us is stored as zh_cn, while "info"
    // keeps the raw lang.
    maker->setValue(QStringLiteral("Language"), e.lang == QLatin1String("en_us") ? "en_us" : "zh_cn");
    maker->endGroup();
    // Another client's settings under the same maker key, which must survive.
    maker->setValue(QStringLiteral("OtherClient/Settings/InstallDir"), QStringLiteral("C:\\Other"));
    QVERIFY(Platform::flushRegistry(*maker));
}

inline void link(const QString &target, const QString &linkPath)
{
    // Creates the parent folder first, because QFile::link cannot create missing directories.
    QDir().mkpath(QFileInfo(linkPath).path());
    QFile::link(target, linkPath);
}

// Lays the installation out in the machine root VX_SYSROOT names; backslashes selects the form
// of the recorded installation directory.
inline Installation layOut(const Edition &e, const QString &surveyBase = QString(), bool backslashes = false)
{
    Installation inst;
    inst.edition = e;
    inst.recordName = registryNameOf(e);
    // For example, the vendor folder becomes "<Program Files>/Vantrix", and the version folder
    // becomes "<vendor>/VantrixZMT/3.0.1.12345".
    const QString vendor = Platform::nativePath(Platform::programFilesDir()) + QStringLiteral("/Vantrix");
    inst.product = vendor + QLatin1Char('/') + productNameOf(e);
    inst.version = inst.product + QStringLiteral("/3.0.1.12345");
    inst.neighbour = vendor + QStringLiteral("/keep-me.txt");
    writeFile(inst.neighbour, "not ours");

    const QStringList files = {e.exe, QStringLiteral("Qt5Core.dll"), QStringLiteral("VX.ico"),
                               QStringLiteral("plugins/platforms/qwindows.dll"),
                               QStringLiteral("data/readonly.dat")};
    for (const QString &f : files) {
        writeFile(inst.version + QLatin1Char('/') + f, QByteArray(512, 'x'));
        inst.clientFiles << inst.version + QLatin1Char('/') + f;
    }
    // Permissions are set after the file is written, since a read-only file could not have been
    // filled.
    QFile::setPermissions(inst.version + QStringLiteral("/data/readonly.dat"), QFile::ReadOwner);
    // An empty surveyBase still writes the key, as "bs=" with no value.
    writeFile(inst.version + QStringLiteral("/service.ini"),
              "[server]\nbs=" + surveyBase.toUtf8() + "\n");

    // Only the recorded text changes form; inst.version keeps forward slashes, so file checks are
    // unaffected.
    QString recorded = inst.version;
    if (backslashes)
        recorded.replace(QLatin1Char('/'), QLatin1Char('\\'));
    writeRecord(inst, recorded);

    const QString name = inst.displayName();
    const bool zh = e.lang != QLatin1String("en_us");
    // A partner is a non-empty third other than the one special value; partners get a menu folder
    // named after the display name, and everyone else shares one folder.
    const bool partner = !e.third.isEmpty() && e.third != QLatin1String("Corvanta");
    const QString menu = Platform::nativePath(Platform::programsDir()) + QLatin1Char('/') + (partner ? name : QStringLiteral("Vantrix"));
    // The English prefixes end in a space because the name is appended directly, so "X" gives
    // "start X.lnk"; the Chinese prefixes need no space.
    const QString start = zh ? QStringLiteral("启动") : QStringLiteral("start ");
    const QString remove = zh ? QStringLiteral("卸载") : QStringLiteral("uninstall ");
    inst.shortcuts << QString(menu + QLatin1Char('/') + start + name + QStringLiteral(".lnk"))
                   << QString(menu + QLatin1Char('/') + remove + name + QStringLiteral(".lnk"))
                   << QString(Platform::nativePath(Platform::desktopDir()) + QLatin1Char('/') + name + QStringLiteral(".lnk"));
    link(inst.version + QLatin1Char('/') + e.exe, inst.shortcuts.at(0));
    link(inst.version + QStringLiteral("/uninstall.exe"), inst.shortcuts.at(1));
    link(inst.version + QLatin1Char('/') + e.exe, inst.shortcuts.at(2));
    // Another program's shortcut in the same folder stays.
    writeFile(menu + QStringLiteral("/Other.lnk"), "other");
    return inst;
}

// 3ds Max releases as their installers register them: "Installdir" with a trailing backslash.
inline QString seedMax(const QString &root, const QString &product, const QString &release, const QString &folder)
{
    // Results in "<root>/Autodesk/<folder>/scripts/Startup", which is also the value returned.
    const QString dir = root + QStringLiteral("/Autodesk/") + folder;
    const QString startup = dir + QStringLiteral("/scripts/Startup");
    QDir().mkpath(startup);
    for (const char *script : {"vantrixMenu.ms", "o_vantrixMenu.ms", "other.ms"})
        writeFile(startup + QLatin1Char('/') + QLatin1String(script), "--");
    // A release containing backslashes becomes nested groups here, because every backslash is
    // turned into a slash.
    auto hklm = hive(root, QStringLiteral("HKEY_LOCAL_MACHINE"));
    QString key = QStringLiteral("SOFTWARE/Autodesk/") + product + QLatin1Char('/') + release;
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A trailing separator is added, then all slashes become backslashes, so "R/Autodesk/F" is
    // stored as "R\Autodesk\F\".
    hklm->setValue(key + QStringLiteral("/Installdir"),
                   QString(dir + QLatin1Char('/')).replace(QLatin1Char('/'), QLatin1Char('\\')));
    // Synced so that handles opened later by the code under test see the value.
    hklm->sync();
    return startup;
}

// A SketchUp version folder with our loader and plug-in folder beside another plug-in.
inline QString seedSketchUp(const QString &version)
{
    const QString plugins = Platform::nativePath(Platform::appDataDir()) + QStringLiteral("/SketchUp/") + version
                            + QStringLiteral("/SketchUp/Plugins");
    // The loader script sits beside a folder with the same stem; other_plugin.rb must survive.
    writeFile(plugins + QStringLiteral("/Vantrix_ZMT.rb"), "load");
    writeFile(plugins + QStringLiteral("/Vantrix_ZMT/main.rb"), "main");
    writeFile(plugins + QStringLiteral("/Vantrix_ZMT/icons/a.png"), "png");
    writeFile(plugins + QStringLiteral("/other_plugin.rb"), "other");
    return plugins;
}

inline QVariant registryValue(const QString &root, const QString &hiveName, const QString &key)
{
    auto h = hive(root, hiveName);
    // Synced before reading, so values written through other handles are picked up.
    h->sync();
    return h->value(key);
}

inline bool registryHasGroup(const QString &root, const QString &hiveName, const QString &group)
{
    auto h = hive(root, hiveName);
    h->sync();
    h->beginGroup(group);
    // allKeys is recursive, so a group holding only subgroups still counts; a missing or empty
    // group gives false.
    return !h->allKeys().isEmpty();
}

} // namespace TestSupport
