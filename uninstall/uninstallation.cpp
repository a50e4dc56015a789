#include "uninstallation.h"

#include "core/fileops.h"
#include "core/installcontext.h"
#include "core/maxdiscovery.h"
#include "core/procutil.h"
#include "core/regkeys.h"
#include "core/unattended.h"
#include "core/xfunc.h"
#include "edition.h"
#include "platform/launcher.h"
#include "removal.h"

#include <QDebug>

namespace Uninstallation {

namespace {

// A rerun after a run that ended between the settings and the record finds no settings and so
// no edition; the record's name still tells Corvanta's installation, which must not take the
// 3ds Max scripts of another edition installed beside it.
EditionClass editionOf(const InstallContext &context, const QString &record)
{
    if (context.settings() && context.settings()->contains(QStringLiteral("info")))
        return editionClass(InstallContext::third);
    return record == QLatin1String("VantrixCV") ? EditionClass::Corvanta : EditionClass::Standard;
}

Outcome registryRefused(const QString &key, const QString &why)
{
    qWarning() << "registry entry left:" << key << why;
    Outcome outcome;
    outcome.result = Result::RegistryRefused;
    outcome.message = Unattended::pick(InstallContext::isZh,
                          QStringLiteral("无法写入注册表“%1”（%2），卸载未完成，请稍后重新运行卸载程序！").arg(key, why),
                          QStringLiteral("The registry key \"%1\" cannot be written (%2); the uninstallation is not "
                                           "complete. Please run the uninstaller again later.")
                                .arg(key, why));
    return outcome;
}

} // namespace

QString folderRefusal(const InstallContext &context, const QString &record)
{
    QString why;
    // The record's names lead the removal to shortcuts and files: one that climbs out or names a
    // drive could take what is not ours.
    if (!context.unsafeName.isEmpty())
        why = QStringLiteral("the installation record names %1, which is no plain file name").arg(context.unsafeName);
    else if (!Removal::productFolderOf(context.installDir, record, &why).isEmpty())
        return QString();
    qWarning() << "installation directory refused, nothing removed:" << context.installDir << why;
    if (Unattended::isOn())
        return Unattended::inLanguage(
            InstallContext::isZh,
            QStringLiteral("安装目录“%1”未被删除，未卸载任何内容：%2。").arg(context.installDir, why),
            QStringLiteral("The installation folder \"%1\" was left in place and nothing was uninstalled: %2.")
                .arg(context.installDir, why));
    return InstallContext::isZh
               ? QStringLiteral("记录的安装目录“%1”不是客户端的安装目录，未卸载任何内容！").arg(context.installDir)
               : QStringLiteral("The recorded installation folder \"%1\" is not a folder of the client; nothing was "
                                "uninstalled.")
                     .arg(context.installDir);
}

Outcome run(InstallContext &context, const QString &record, const std::function<void(int)> &progress)
{
    const QString &exe = InstallContext::exe;
    const QString &third = InstallContext::third;
    const EditionClass edition = editionOf(context, record);
    progress(10);

    // The record can be changed by anyone: a folder that is not ours costs nothing at all, not
    // even the shortcuts and entries that would let the user find the installation again.
    Outcome outcome;
    outcome.message = folderRefusal(context, record);
    if (!outcome.message.isEmpty()) {
        outcome.result = Result::FolderRefused;
        return outcome;
    }
    const QString product = Removal::productFolderOf(context.installDir, record);

    if (!exe.isEmpty() && ProcUtil::existProcess(exe))
        ProcUtil::killProcess(exe);
    progress(25);

    const QString version = Removal::cleanFolder(context.installDir);

    // Shortcuts carry the name in the interface's language.
    const QString &displayName = InstallContext::isZh ? context.name : context.nameEN;
    for (const QString &shortcut : Removal::shortcutPaths(context.programsPath(), context.desktopPath(),
                                                          displayName, third, InstallContext::isZh))
        Removal::removeShortcut(shortcut);

    if (edition == EditionClass::Corvanta)
        Removal::runUnityDel(version, exe);
    progress(40);

    FileOps::remove(version, FileOps::Traced);
    if (edition != EditionClass::Corvanta) {
        Removal::removeMaxScripts(MaxDiscovery::allMaxPath());
        Removal::removeSketchUpPlugin(
            XFunc::regValue(RegKeys::shellFolders(), QStringLiteral("AppData")).toString());
    }
    progress(70);

    // The entries a rerun needs go last, the record after the settings it reads with it.
    QString why;
    if (!Removal::removeAutorun(*context.runReg, exe, &why))
        return registryRefused(RegKeys::run(), why);
    if (!Removal::removeMakerKey(*context.makerReg, record, &why))
        return registryRefused(RegKeys::maker() + QLatin1Char('\\') + record, why);
    if (!Removal::removeInstallationRecord(*context.uninstallReg, record, &why))
        return registryRefused(RegKeys::uninstall() + QLatin1Char('\\') + record, why);

    progress(100);
    outcome.productFolder = product;
    return outcome;
}

void startSelfRemoval(const QString &productFolder)
{
    if (productFolder.isEmpty()) {
        qDebug() << "no batch: no product folder of ours to remove";
        return;
    }
    const QString batch = Removal::batchPath();
    if (!Removal::writeBatch(batch, productFolder))
        return;
    if (!Platform::runBatchDetached(batch))
        qWarning() << "cannot start" << batch;
}

} // namespace Uninstallation
