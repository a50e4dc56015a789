#include "appstart.h"
#include "channelrun.h"
#include "core/commandline.h"
#include "core/installcontext.h"
#include "core/log.h"
#include "core/unattended.h"
#include "msgbox.h"
#include "platform/console.h"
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
    if (CommandLine::current().positional.isEmpty() && CommandLine::current().channel.isEmpty()) {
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

// A message of the run's own: in a message box in a window, on stderr unattended (the box does
// that itself).
void say(const Unattended::Text &text)
{
    MsgTool::information(text.picked(InstallContext::isZh));
}

// The version the release channel gives this machine, put into requestedVersion; or the exit code
// when the run ends here: a check, a decision to stay, or a channel that cannot be trusted.
std::optional<int> followChannel(const InstallContext &context, const Channel::Policy &policy,
                                 const QString &installed)
{
    const CommandLine::Parsed &line = CommandLine::current();
    const QString name = policy.channel.isEmpty() ? line.channel : policy.channel;
    if (name != line.channel)
        qDebug().noquote() << "the administrator's channel" << name << "replaces" << line.channel;
    if (!Channel::validName(name)) {
        Unattended::tell(QStringLiteral("update: \"%1\" is no channel name (lower-case letters, digits and -, at most 32)")
                             .arg(name));
        return Unattended::Refused;
    }
    const QString machine = ChannelRun::machineGuid();
    if (machine.isEmpty()) {
        qWarning() << "no MachineGuid: the machine has no place in a rollout";
        say({QStringLiteral("此计算机没有标识（HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography 的 MachineGuid），无法按发布通道更新。"),
             QStringLiteral("This machine has no identity (MachineGuid under HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography); "
                            "it cannot follow a release channel.")});
        return Unattended::Failed;
    }
    const ChannelRun::Fetched fetched = ChannelRun::fetch(context.service, name, QDateTime::currentDateTimeUtc());
    if (fetched.outcome != ChannelRun::Fetched::Trusted) {
        say(fetched.message);
        return Unattended::Failed;
    }
    const int bucket = Channel::bucket(machine, name, fetched.document.version);
    const Channel::Decision decision = Channel::decide(installed, fetched.document, bucket, policy);
    qDebug().noquote() << "channel" << name << "bucket" << bucket << "installed" << installed << "-" << decision.line;
    if (line.check) {
        Platform::writeOutputLine(decision.line);
        return Unattended::Done;
    }
    if (decision.outcome != Channel::Decision::Update) {
        if (Unattended::isOn())
            Platform::writeOutputLine(decision.line);
        else
            MsgTool::information(decision.line);
        return Unattended::Done;
    }
    requestedVersion = decision.target;
    return std::nullopt;
}

AppStart::Verdict check(InstallContext &context)
{
    const CommandLine::Parsed &line = CommandLine::current();
    // The administrator's word comes before anything is asked of the installation or a server.
    const Channel::Policy policy = ChannelRun::readPolicy();
    if (!policy.updatesEnabled) {
        if (line.check)
            Platform::writeOutputLine(Channel::decide(QString(), Channel::Document(), 0, policy).line);
        say(ChannelRun::turnedOffText());
        return Unattended::Refused;
    }
    if (!Widget::acceptsInstallationFolder(context.installDir, context.recordName, context.unsafeName))
        return Unattended::Failed;
    const QString previous = recordedVersion(context);
    if (line.channel.isEmpty()) {
        requestedVersion = line.positional.first();
    } else if (const std::optional<int> ended = followChannel(context, policy, previous)) {
        return *ended;
    }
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
