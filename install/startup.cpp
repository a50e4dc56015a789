#include "startup.h"

#include "appstart.h"
#include "basewidget.h"
#include "core/commandline.h"
#include "core/installcontext.h"
#include "core/unattended.h"
#include "installrules.h"
#include "msgbox.h"
#include "platform/paths.h"
#include "singleapp.h"
#include "widget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include "net/transfer.h"
#include <QProgressBar>
#include <QTimer>

namespace {

// A refusal: the message, then the end with "refused", windowed or not.
int refuse(const QString &zh, const QString &en)
{
    MsgTool::information(Unattended::pick(BaseWidget::isZh, zh, en));
    Unattended::report(Unattended::Refused);
    return Unattended::Refused;
}

// The folder given on the command line (--dir or /D=) as the composed path recorded, whatever
// folder the installer was started from; empty when none was given. False when it lies outside
// the machine, which is then told.
bool chosenFolder(QString &chosen)
{
    const CommandLine::Parsed &line = CommandLine::current();
    chosen.clear();
    if (!line.hasDir)
        return true;
    chosen = Platform::composedFromUser(line.dir);
    if (!chosen.isEmpty())
        return true;
    MsgTool::information(Unattended::pick(
        BaseWidget::isZh, QStringLiteral("文件夹“%1”不在本机上，请给出 C 盘上的文件夹。").arg(line.dir),
        QStringLiteral("The folder \"%1\" is outside the machine: give a folder on drive C:.").arg(line.dir)));
    Unattended::report(Unattended::Refused);
    return false;
}

// The report is sent in the background of the event loop; an unattended run ends right after the
// installation, so it gives the report a few seconds to leave.
void awaitReport(Net::Transfer *reply)
{
    if (!reply || reply->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(reply, &Net::Transfer::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
}

int runUnattended(Widget &window, const QString &previousDir, const QString &chosen)
{
    const CommandLine::Parsed &line = CommandLine::current();
    window.setOptions(!line.noStartMenu, !line.noAutorun);
    int code = Unattended::Failed;
    QEventLoop loop;
    QObject::connect(&window, &Widget::installationEnded, &loop, [&](int result) {
        code = result;
        loop.quit();
    });
    if (auto *bar = window.findChild<QProgressBar *>(QStringLiteral("progressBar")))
        QObject::connect(bar, &QProgressBar::valueChanged, &window, [](int value) {
            Unattended::progress(BaseWidget::isZh, QStringLiteral("安装中"), QStringLiteral("Installing"), value);
        });
    if (!chosen.isEmpty())
        window.reinstallInto(chosen);
    else if (!previousDir.isEmpty())
        window.reinstallInto(previousDir);
    else
        window.on_install_clicked();
    loop.exec();
    if (code != Unattended::Done)
        return code;
    awaitReport(window.pendingReport());
    Unattended::summarize(BaseWidget::isZh,
                          QStringLiteral("已将 %1 %2 安装到 %3").arg(window.name, window.version, window.installDir),
                          QStringLiteral("Installed %1 %2 in %3").arg(window.nameEN, window.version, window.installDir));
    return code;
}

// What stops the installation before its window: a damaged VX.ini, a running 3ds Max, the general
// client installed, a folder outside the machine, a declined reinstallation.
AppStart::Verdict check(InstallContext &context)
{
    // VX.ini names the files and folders the installation makes; a name that climbs or names a
    // drive would put them elsewhere, so such a file is no installer of ours.
    if (!context.unsafeName.isEmpty())
        return refuse(QStringLiteral("安装程序的 VX.ini 已损坏（%1），请重新下载安装程序！").arg(context.unsafeName),
                      QStringLiteral("The installer's VX.ini is damaged (%1): download the installer again!")
                          .arg(context.unsafeName));
    const QString edition = BaseWidget::third;
    QSettings *settings = context.settings();
    if (!settings)
        return 0;
    QString previousDir = settings->value(QStringLiteral("InstallDir")).toString();

    if (edition != QLatin1String("Corvanta")) {
        if (BaseWidget::existProcess(QStringLiteral("3dsmax.exe")))
            return refuse(QStringLiteral("请先关闭max，再安装客户端！"),
                          QStringLiteral("Pleace close max first and install client!"));
        if (!previousDir.isEmpty()
            && settings->value(QStringLiteral("ThirdPart")).toString().isEmpty()
            && !BaseWidget::iniThird().isEmpty())
            return refuse(QStringLiteral("已安装通用版客户端，请卸载后安装！"),
                          QStringLiteral("The general version of the client has been installed, "
                                         "please install it after uninstall!"));
    } else {
        previousDir.replace(QLatin1String("Corvanta"), QLatin1String("Vantrix"));
    }

    QString chosen;
    if (!chosenFolder(chosen))
        return Unattended::Refused;

    // Declined, the installation is left as it was: the run did nothing, which a script must see.
    if (!previousDir.isEmpty()
        && MsgTool::question(Unattended::pick(BaseWidget::isZh, QStringLiteral("客户端已安装，是否覆盖安装？"),
                                              QStringLiteral("The program is already installed on this computer, do "
                                                             "you want to reinstall it? Press OK to continue.")))
               != 0) {
        Unattended::report(Unattended::Refused);
        return Unattended::Refused;
    }

    if (BaseWidget::existProcess(BaseWidget::exe))
        BaseWidget::killProcess(BaseWidget::exe);

    previousDir = InstallRules::reducePreviousDir(previousDir);

    return [previousDir, chosen](SingleApp &app) {
        Widget window;
        if (Unattended::isOn())
            return runUnattended(window, previousDir, chosen);
        // A reinstallation the user confirmed starts at once; a first one given a folder waits for
        // the user, who may still look at the options.
        if (!previousDir.isEmpty())
            window.reinstallInto(chosen.isEmpty() ? previousDir : chosen);
        else
            window.offerFolder(chosen);
        window.show();
        return app.exec();
    };
}

} // namespace

AppStart::Program installer()
{
    AppStart::Program program;
    program.name = QStringLiteral("install");
    program.checks = check;
    return program;
}

int runInstaller(SingleApp &app)
{
    return AppStart::runWindowed(app, installer());
}
