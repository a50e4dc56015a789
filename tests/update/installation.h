/*
 * Builds, inside a test machine root, what the installer leaves behind for one edition: a
 * versioned installation directory, an uninstall entry in the machine hive and a settings group in
 * the user hive. makeInstallation creates all three and returns an Installation that remembers the
 * root, the directory and the edition. Its methods derive the registry groups from the edition,
 * read values back through the same hive helper, write service.ini into the directory and copy the
 * updater beside it.
 */
#pragma once

// An installed client as the installer leaves it, inside a machine root: the version folder, the
// uninstall entry and the settings key with the "info" JSON.
#include "testroot.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace TestSupport {

struct Installation
{
    QString root;   // machine root
    QString dir;    // the installation directory (version folder)
    Edition edition;

    // The key name is chosen by edition.third alone. The uninstall and settings groups below both
    // build on it, so changing it moves both.
    QString registryName() const
    {
        return edition.third == QLatin1String("Corvanta") ? QStringLiteral("VantrixCV") : QStringLiteral("VantrixZMT");
    }
    QString uninstallGroup() const
    {
        return QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/") + registryName();
    }
    QString settingsGroup() const
    {
        return QStringLiteral("Software/Norvale/") + registryName() + QStringLiteral("/Settings");
    }
    QVariant uninstallValue(const QString &name) const
    {
        return hive(root, QStringLiteral("HKEY_LOCAL_MACHINE"))->value(uninstallGroup() + QLatin1Char('/') + name);
    }
    QVariant settingsValue(const QString &name) const
    {
        return hive(root, QStringLiteral("HKEY_CURRENT_USER"))->value(settingsGroup() + QLatin1Char('/') + name);
    }

    // proxy: the administrator's [network] proxy; empty: none written.
    void writeServiceIni(const QString &primary, const QString &alternate, int stallSeconds = 30,
                         const QStringList &publicKeys = {}, const QString &proxy = QString()) const
    {
        // The first arg fills %1 and %2, and the second fills %3 with the stall timeout in
        // seconds.
        QString ini = QStringLiteral("[update]\nprimary=%1\nalternate=%2\nstallTimeout=%3\n")
                          .arg(primary, alternate)
                          .arg(stallSeconds);
        // Keys are joined with commas on a single publicKeys line; with no keys, the line is left
        // out.
        if (!publicKeys.isEmpty())
            ini += QStringLiteral("publicKeys=") + publicKeys.join(QLatin1Char(',')) + QLatin1Char('\n');
        // The [network] section is appended after [update], so every line written before it stays
        // in [update].
        if (!proxy.isEmpty())
            ini += QStringLiteral("[network]\nproxy=") + proxy + QLatin1Char('\n');
        writeFile(dir + QStringLiteral("/service.ini"), ini.toUtf8());
    }

    // The updater binary beside the client, as the installer ships it.
    QString copyUpdater() const
    {
        const QString target = dir + QStringLiteral("/update");
        // QFile::copy does not overwrite an existing file, so an updater left by an earlier call
        // is removed first.
        QFile::remove(target);
        QFile::copy(bin(QStringLiteral("update")), target);
        return target;
    }
};

inline Installation makeInstallation(const QString &machineRoot, const Edition &edition,
                                     const QString &version = QStringLiteral("3.0.1"))
{
    Installation inst;
    inst.root = machineRoot;
    inst.edition = edition;
    const QString product =
        edition.third == QLatin1String("Corvanta") ? QStringLiteral("Vantrix for Unity") : QStringLiteral("VantrixZMT");
    // The directory is the product folder under Program Files, then the version with a fixed
    // suffix appended; mkpath creates every missing level.
    inst.dir = machineRoot + QStringLiteral("/Program Files/Vantrix/") + product + QLatin1Char('/') + version
               + QStringLiteral(".07415");
    QDir().mkpath(inst.dir);

    // The English name is used only for en_us. The chosen name goes both into the uninstall entry
    // and into the info JSON.
    const QString name = edition.lang == QLatin1String("en_us") ? edition.nameEN : edition.name;
    auto hklm = hive(machineRoot, QStringLiteral("HKEY_LOCAL_MACHINE"));
    hklm->beginGroup(inst.uninstallGroup());
    hklm->setValue(QStringLiteral("DisplayName"), name);
    hklm->setValue(QStringLiteral("UninstallString"), QString(inst.dir + QStringLiteral("\\uninstall.exe")));
    hklm->setValue(QStringLiteral("installDir"), inst.dir);
    hklm->setValue(QStringLiteral("DisplayVersion"), version);
    hklm->setValue(QStringLiteral("DisplayIcon"), QString(inst.dir + QLatin1Char(0x5c) + edition.exe));
    hklm->endGroup();
    // The machine hive is flushed with sync before the user hive is written.
    hklm->sync();

    QJsonObject info;
    info.insert(QStringLiteral("exe"), edition.exe);
    info.insert(QStringLiteral("lang"), edition.lang);
    info.insert(QStringLiteral("mark"), edition.mark);
    info.insert(QStringLiteral("name"), name);
    info.insert(QStringLiteral("nameEN"), edition.nameEN);
    info.insert(QStringLiteral("third"), edition.third);
    auto hkcu = hive(machineRoot, QStringLiteral("HKEY_CURRENT_USER"));
    hkcu->beginGroup(inst.settingsGroup());
    hkcu->setValue(QStringLiteral("info"),
                   QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact)));
    hkcu->setValue(QStringLiteral("InstallDir"), inst.dir);
    hkcu->setValue(QStringLiteral("ThirdPart"), edition.third);
    // Any language other than en_us is recorded as zh_cn.
    hkcu->setValue(QStringLiteral("Language"), edition.lang == QLatin1String("en_us") ? "en_us" : "zh_cn");
    hkcu->endGroup();
    hkcu->sync();
    return inst;
}

} // namespace TestSupport
