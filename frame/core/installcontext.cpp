/*
 * Works out which edition is meant and where it lives, from one of two sources. With VX.ini beside
 * the program, the edition fields come from its [info] group and the record name follows the
 * edition. Without it, the record name follows the program folder, installDir comes from the
 * uninstall record, and the fields come from the JSON in the settings key "info". Either way
 * service.ini is loaded, and checkNames then empties any field that is not a plain name. exe,
 * third and isZh are static and shared, and isZh follows lang only once initLanguage has run.
 */
#include "installcontext.h"

#include "installlayout.h"
#include "names.h"
#include "regkeys.h"
#include "serviceconfig.h"
#include "unattended.h"
#include "xfunc.h"
#include "platform/paths.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>

#include <cstdlib>
#include <new>

QString InstallContext::exe;
QString InstallContext::third;
// Chinese until initLanguage sets it from lang.
bool InstallContext::isZh = true;

namespace {

// Empty means no override, so programDir falls back to the application's folder.
QString programDirOverride;

QString iniPath(const QString &dir)
{
    return dir + QStringLiteral("/VX.ini");
}

std::unique_ptr<QSettings> openEditionFile(const QString &dir)
{
    auto ini = std::make_unique<QSettings>(iniPath(dir), QSettings::IniFormat);
    ini->setIniCodec("GB2312");
    return ini;
}

// QSettings reads a value written as "@Variant(...)" as binary, and such a value may ask for
// more memory than there is: a VX.ini that does is read as not having the value.
QString editionText(QSettings &ini, const QString &key)
{
    try {
        return ini.value(key).toString();
    } catch (const std::bad_alloc &) {
        qWarning() << "VX.ini: the value of" << key << "cannot be read";
        return QString();
    }
}

QString jsonText(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

[[noreturn]] void endWithoutInstallation()
{
    qDebug() << "no VX.ini and no installation record";
    // In unattended mode the reason goes to the error stream, and leave ends the process with the
    // Refused code. Otherwise the process exits with 0. Both paths go through std::exit, so atexit
    // handlers still run.
    if (Unattended::isOn()) {
        Unattended::tell(QStringLiteral("No installation of the client was found (and no VX.ini beside the program)."));
        Unattended::leave(Unattended::Refused);
    }
    std::exit(0);
}

} // namespace

QString InstallContext::programDir()
{
    return programDirOverride.isEmpty() ? QCoreApplication::applicationDirPath() : programDirOverride;
}

void InstallContext::overrideProgramDir(const QString &dir)
{
    programDirOverride = dir;
}

QString InstallContext::registryNameFor(const QString &edition)
{
    // Only the exact text "Corvanta" selects VantrixCV; an empty or unknown edition gives
    // VantrixZMT.
    return edition == QLatin1String("Corvanta") ? QStringLiteral("VantrixCV")
                                                : QStringLiteral("VantrixZMT");
}

bool InstallContext::isChinese(const QString &code)
{
    // Any code other than exactly "en_us", an empty one included, selects Chinese.
    return code != QLatin1String("en_us");
}

InstallContext::InstallContext()
{
    runReg = Platform::openRegistryKey(RegKeys::run());
    uninstallReg = Platform::openRegistryKey(RegKeys::uninstall());
    makerReg = Platform::openRegistryKey(RegKeys::maker());
    appDir = programDir();

    if (!QFileInfo::exists(iniPath(appDir))) {
        // Without VX.ini the record name is taken from the program folder's path, because no
        // edition is known yet.
        recordName = InstallLayout::recordName(appDir, false, QString());
        settingsReg = Platform::openRegistryKey(RegKeys::settings(recordName));
        // The group is left again so that later reads of uninstallReg start at its top level.
        uninstallReg->beginGroup(recordName);
        installDir = uninstallReg->value(QStringLiteral("installDir")).toString();
        uninstallReg->endGroup();
        // Does not return: an empty installDir ends the process.
        if (installDir.isEmpty())
            endWithoutInstallation();
        // Keys missing from the JSON, or an unreadable JSON text, leave the fields empty.
        const QJsonObject info =
            XFunc::stringToJson(settingsReg->value(QStringLiteral("info")).toString());
        third = jsonText(info, QStringLiteral("third"));
        name = jsonText(info, QStringLiteral("name"));
        nameEN = jsonText(info, QStringLiteral("nameEN"));
        exe = jsonText(info, QStringLiteral("exe"));
        mark = jsonText(info, QStringLiteral("mark"));
        lang = jsonText(info, QStringLiteral("lang"));
    } else {
        auto ini = openEditionFile(appDir);
        exe = editionText(*ini, QStringLiteral("info/exe"));
        name = editionText(*ini, QStringLiteral("info/name"));
        nameEN = editionText(*ini, QStringLiteral("info/nameEN"));
        third = editionText(*ini, QStringLiteral("info/third"));
        mark = editionText(*ini, QStringLiteral("info/mark"));
        lang = editionText(*ini, QStringLiteral("info/lang"));
        // Needs third, which is read just above, because the edition chooses the record name.
        recordName = InstallLayout::recordName(appDir, true, third);
        settingsReg = Platform::openRegistryKey(RegKeys::settings(recordName));
    }
    service = ServiceConfig::load(appDir);
    bs = service.surveyBase;
    // Runs last so that it sees the fields from either branch.
    checkNames();
}

InstallContext::~InstallContext() = default;

bool InstallContext::initLanguage()
{
    isZh = isChinese(lang);
    return isZh;
}

QString InstallContext::iniThird()
{
    // Opens VX.ini afresh on every call; without the file the edition is empty.
    if (!QFileInfo::exists(iniPath(programDir())))
        return QString();
    return editionText(*openEditionFile(programDir()), QStringLiteral("info/third"));
}

QString InstallContext::registryName()
{
    // Uses the static third, which a constructed context has set, or emptied when it was not
    // plain.
    return registryNameFor(third);
}

QString InstallContext::programsPath() const
{
    return Platform::programsDir();
}

QString InstallContext::desktopPath() const
{
    return Platform::desktopDir();
}

void InstallContext::checkNames()
{
    // An empty value stays allowed: a damaged record loses them, and each program copes with that.
    const std::pair<const char *, QString *> fields[] = {
        {"exe", &exe}, {"name", &name}, {"nameEN", &nameEN}, {"third", &third}};
    // Only the first offending field goes into unsafeName, while every offending one is logged and
    // cleared. For example, exe "..\x.exe" gives unsafeName exe "..\x.exe" and an empty exe. mark
    // and lang are not checked.
    for (const auto &[key, value] : fields) {
        if (value->isEmpty() || Names::isPlain(*value))
            continue;
        if (unsafeName.isEmpty())
            unsafeName = QStringLiteral("%1 \"%2\"").arg(QLatin1String(key), *value);
        qWarning() << "not a plain name:" << key << *value;
        value->clear(); // never used as a path, whatever the program does next
    }
}
