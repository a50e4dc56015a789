#include "appstart.h"
#include "basewidget.h"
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

namespace {

// Both exit paths leave through here, so a worker thread that is still ending never outlives
// the objects it uses.
int leave(int code)
{
    code = AppStart::finish(code);
    if (!Widget::waitForWorkers(10000)) {
        qWarning() << "worker still running at exit";
        closeLog();
        std::_Exit(code);
    }
    return code;
}

QString recordedVersion(InstallContext &context)
{
    context.uninstallReg->beginGroup(context.recordName);
    const QString version = context.uninstallReg->value(QStringLiteral("DisplayVersion")).toString();
    context.uninstallReg->endGroup();
    return version;
}

} // namespace

int main(int argc, char **argv)
{
    AppStart::prepare(argc, argv, QStringLiteral("update"));
    SingleApp app(argc, argv);
    int code = 0;
    if (AppStart::anotherRuns(app, code))
        return AppStart::finish(code);

    const bool silent = Unattended::isOn();
    const QStringList positional = CommandLine::current().positional;
    if (positional.isEmpty()) {
        if (!silent)
            return AppStart::finish(0);
        Unattended::tell(QStringLiteral("No client version given: update <version> --silent"));
        return AppStart::finish(Unattended::Refused);
    }
    // With the edition file beside it the updater is not in an installation and has no folder
    // to update; it must not guess one.
    if (QFileInfo::exists(InstallContext::programDir() + QStringLiteral("/VX.ini"))) {
        qDebug() << "VX.ini beside the updater: no installation directory";
        if (!silent)
            return AppStart::finish(0);
        Unattended::tell(QStringLiteral("The updater lies beside VX.ini, not in an installation; nothing was updated."));
        return AppStart::finish(Unattended::Refused);
    }

    AppStart::setFont();
    BaseWidget context;
    context.initLanguage();
    requestedVersion = positional.first();
    if (!Widget::acceptsInstallationFolder(context.installDir, context.recordName, context.unsafeName))
        return AppStart::finish(Unattended::Failed);
    const QString previous = recordedVersion(context);

    {
        Widget window;
        if (auto *bar = window.findChild<QProgressBar *>(QStringLiteral("progressBar")))
            QObject::connect(bar, &QProgressBar::valueChanged, &window, [](int value) {
                Unattended::progress(InstallContext::isZh, QStringLiteral("更新中"), QStringLiteral("Updating"), value);
            });
        // A window offers a retry: the attempt the user saw last decides how the run ends.
        bool lastFailed = false;
        QObject::connect(&window, &Widget::updateFinished, &app, [&] { lastFailed = false; });
        QObject::connect(&window, &Widget::updateFailed, &app, [&] { lastFailed = true; });
        if (silent) {
            QObject::connect(&window, &Widget::updateFinished, &app, [&] {
                Unattended::summarize(
                    InstallContext::isZh,
                    QStringLiteral("已将 %1 从 %2 更新到 %3").arg(context.name, previous, requestedVersion),
                    QStringLiteral("Updated %1 from %2 to %3").arg(context.nameEN, previous, requestedVersion));
                QCoreApplication::exit(Unattended::Done);
            });
            QObject::connect(&window, &Widget::updateFailed, &app, [](int, const QString &message) {
                Unattended::tell(message);
                QCoreApplication::exit(Unattended::Failed);
            });
        } else {
            window.show();
        }
        code = app.exec();
        if (lastFailed)
            Unattended::report(Unattended::Failed);
    }
    return leave(code);
}
