#include "appstart.h"
#include "core/commandline.h"
#include "core/installcontext.h"
#include "core/log.h"
#include "core/unattended.h"
#include "singleapp.h"
#include "updateglobals.h"
#include "widget.h"

#include <QDebug>
#include <QFileInfo>
#include <QProgressBar>

#include <cstdlib>
#include <optional>

namespace {

// A worker thread that is still ending must never outlive the objects it uses.
void awaitWorkers(int code)
{
    if (!Widget::waitForWorkers(10000)) {
        qWarning() << "worker still running at exit";
        closeLog();
        std::_Exit(code);
    }
}

// Without a version there is nothing to update to; with the edition file beside it the updater is
// not in an installation and has no folder to update, which it must not guess.
std::optional<int> refusal()
{
    const bool silent = Unattended::isOn();
    if (CommandLine::current().positional.isEmpty()) {
        if (!silent)
            return 0;
        Unattended::tell(QStringLiteral("No client version given: update <version> --silent"));
        return Unattended::Refused;
    }
    if (QFileInfo::exists(InstallContext::programDir() + QStringLiteral("/VX.ini"))) {
        qDebug() << "VX.ini beside the updater: no installation directory";
        if (!silent)
            return 0;
        Unattended::tell(QStringLiteral("The updater lies beside VX.ini, not in an installation; nothing was updated."));
        return Unattended::Refused;
    }
    return std::nullopt;
}

QString recordedVersion(InstallContext &context)
{
    context.uninstallReg->beginGroup(context.recordName);
    const QString version = context.uninstallReg->value(QStringLiteral("DisplayVersion")).toString();
    context.uninstallReg->endGroup();
    return version;
}

AppStart::Verdict check(InstallContext &context)
{
    requestedVersion = CommandLine::current().positional.first();
    if (!Widget::acceptsInstallationFolder(context.installDir, context.recordName, context.unsafeName))
        return Unattended::Failed;
    const QString previous = recordedVersion(context);
    const QString name = context.name;
    const QString nameEN = context.nameEN;

    return [previous, name, nameEN](SingleApp &app) {
        Widget window;
        if (auto *bar = window.findChild<QProgressBar *>(QStringLiteral("progressBar")))
            QObject::connect(bar, &QProgressBar::valueChanged, &window, [](int value) {
                Unattended::progress(InstallContext::isZh, QStringLiteral("更新中"), QStringLiteral("Updating"), value);
            });
        // A window offers a retry: the attempt the user saw last decides how the run ends.
        bool lastFailed = false;
        QObject::connect(&window, &Widget::updateFinished, &app, [&] { lastFailed = false; });
        QObject::connect(&window, &Widget::updateFailed, &app, [&] { lastFailed = true; });
        if (Unattended::isOn()) {
            QObject::connect(&window, &Widget::updateFinished, &app, [&] {
                Unattended::summarize(InstallContext::isZh,
                                      QStringLiteral("已将 %1 从 %2 更新到 %3").arg(name, previous, requestedVersion),
                                      QStringLiteral("Updated %1 from %2 to %3").arg(nameEN, previous, requestedVersion));
                QCoreApplication::exit(Unattended::Done);
            });
            QObject::connect(&window, &Widget::updateFailed, &app, [](int, const QString &message) {
                Unattended::tell(message);
                QCoreApplication::exit(Unattended::Failed);
            });
        } else {
            window.show();
        }
        const int code = app.exec();
        if (lastFailed)
            Unattended::report(Unattended::Failed);
        return code;
    };
}

AppStart::Program updater()
{
    AppStart::Program program;
    program.name = QStringLiteral("update");
    program.early = refusal;
    program.checks = check;
    program.leave = awaitWorkers;
    return program;
}

} // namespace

int main(int argc, char **argv)
{
    return AppStart::run(argc, argv, updater());
}
