#include "appstart.h"
#include "core/installcontext.h"
#include "core/procutil.h"
#include "core/unattended.h"
#include "edition.h"
#include "msgbox.h"
#include "singleapp.h"
#include "uninstallation.h"
#include "widget.h"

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
int uninstallUnattended(InstallContext &context)
{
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

// Told before the window offers a removal that would not happen.
AppStart::Verdict check(InstallContext &context)
{
    if (maxHoldsClient())
        return Unattended::Refused;
    const QString refusal = Uninstallation::folderRefusal(context, context.recordName);
    if (!refusal.isEmpty()) {
        MsgTool::information(refusal);
        return Unattended::Failed;
    }
    return [](SingleApp &app) {
        Widget w;
        w.show();
        return app.exec();
    };
}

AppStart::Program uninstaller()
{
    AppStart::Program program;
    program.name = QStringLiteral("uninstall");
    program.headless = uninstallUnattended;
    program.checks = check;
    return program;
}

} // namespace

int main(int argc, char **argv)
{
    return AppStart::run(argc, argv, uninstaller());
}
