#include "appstart.h"
#include "core/installcontext.h"
#include "core/procutil.h"
#include "core/singleinstance.h"
#include "core/unattended.h"
#include "edition.h"
#include "msgbox.h"
#include "singleapp.h"
#include "uninstallation.h"
#include "widget.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// Corvanta's client does not plug into 3ds Max, so a running 3ds Max holds nothing of it.
bool maxHoldsClient()
{
    if (editionClass(InstallContext::third) == EditionClass::Corvanta
        || !ProcUtil::existProcess(QStringLiteral("3dsmax.exe")))
        return false;
    MsgTool::information(Unattended::pick(InstallContext::isZh, QStringLiteral("请先关闭max，再卸载客户端！"),
                                          QStringLiteral("Pleace close max first and uninstall client!")));
    Unattended::report(Unattended::Refused);
    return true;
}

// The same removal as the window's without a window system: nothing is drawn, so neither fonts
// nor pictures nor the survey are loaded, and the self-removal follows at once.
int uninstallUnattended(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SingleInstance instance;
    int code = 0;
    if (AppStart::anotherRuns(instance, code))
        return code;
    InstallContext context;
    context.initLanguage();
    if (maxHoldsClient())
        return Unattended::Refused;
    context.uninstallReg->beginGroup(context.recordName);
    const QString version = context.uninstallReg->value(QStringLiteral("DisplayVersion")).toString();
    context.uninstallReg->endGroup();
    const Uninstallation::Outcome outcome = Uninstallation::run(context, context.recordName, [](int value) {
        Unattended::progress(InstallContext::isZh, QStringLiteral("卸载中"), QStringLiteral("Uninstalling"), value);
    });
    if (outcome.result != Uninstallation::Result::Done) {
        // A folder we would not delete, or an entry the registry kept: a script must see it.
        Unattended::tell(outcome.message);
        return Unattended::Failed;
    }
    Uninstallation::startSelfRemoval(outcome.productFolder);
    // The product folder as the record names it (the removal works on the file API's form).
    const QString &recorded = context.installDir;
    const int cut = std::max(recorded.lastIndexOf(QLatin1Char('\\')), recorded.lastIndexOf(QLatin1Char('/')));
    const QString where = cut > 0 ? recorded.left(cut) : recorded;
    Unattended::summarize(InstallContext::isZh,
                          QStringLiteral("已从 %3 卸载 %1 %2").arg(context.name, version, where),
                          QStringLiteral("Removed %1 %2 from %3").arg(context.nameEN, version, where));
    return Unattended::Done;
}

} // namespace

int main(int argc, char **argv)
{
    AppStart::prepare(argc, argv, QStringLiteral("uninstall"));
    if (Unattended::isOn())
        return AppStart::finish(uninstallUnattended(argc, argv));

    SingleApp app(argc, argv);
    int code = 0;
    if (AppStart::anotherRuns(app, code))
        return AppStart::finish(code);
    {
        InstallContext context;
        context.initLanguage();
        if (maxHoldsClient())
            return AppStart::finish(Unattended::Refused);
        // Told before the window offers a removal that would not happen.
        const QString refusal = Uninstallation::folderRefusal(context, context.recordName);
        if (!refusal.isEmpty()) {
            MsgTool::information(refusal);
            return AppStart::finish(Unattended::Failed);
        }
    }
    AppStart::setFont();
    Widget w;
    w.show();
    return AppStart::finish(app.exec());
}
