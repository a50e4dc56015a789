#include "appstart.h"

#include "core/commandline.h"
#include "core/installcontext.h"
#include "core/log.h"
#include "core/singleinstance.h"
#include "core/unattended.h"
#include "platform/console.h"
#include "platform/session.h"
#include "singleapp.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFont>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace AppStart {

namespace {

// Before the application object exists: the command line, logging, unattended mode (which needs
// no display).
void prepare(int argc, char **argv, const QString &program)
{
    const CommandLine::Parsed line = CommandLine::parse(program, Platform::commandLine(argc, argv));
    if (line.verdict == CommandLine::Parsed::Help) {
        Platform::writeOutputLine(CommandLine::usage(program));
        std::exit(0);
    }
    if (line.verdict == CommandLine::Parsed::Wrong) {
        Platform::writeErrorLine(line.problem);
        std::exit(Unattended::Refused);
    }
    CommandLine::setCurrent(line);
    // The default log is a help, not a condition; a log file asked for must be written.
    if (!installLogHandler(program, line.log) && !line.log.isEmpty()) {
        Platform::writeErrorLine(QStringLiteral("%1: cannot write the log file \"%2\"").arg(program, line.log));
        std::exit(Unattended::Refused);
    }
    Unattended::setOn(line.silent);
    if (!line.silent && !Platform::hasDisplay()) {
        qWarning() << "no display and no --silent";
        Platform::writeErrorLine(
            QStringLiteral("%1: no display to show the window on: run it with a display, or with --silent").arg(program));
        Unattended::report(Unattended::Refused);
        std::exit(finish(Unattended::Refused));
    }
    if (Unattended::isOn() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// True when another program of the family runs; the run then ends with exitCode.
bool anotherRuns(SingleInstance &instance, int &exitCode)
{
    if (!instance.exist())
        return false;
    exitCode = 0;
    if (Unattended::isOn()) {
        Unattended::tell(QStringLiteral("Another installer, updater or uninstaller of the client is running."));
        exitCode = Unattended::Refused;
    }
    return true;
}

void setFont()
{
    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(12);
    QApplication::setFont(font);
}

// An unattended run without a window system: a QCoreApplication holds the single instance.
int runHeadless(int &argc, char **argv, const Program &program)
{
    QCoreApplication app(argc, argv);
    SingleInstance instance;
    int code = 0;
    if (anotherRuns(instance, code))
        return code;
    InstallContext context;
    context.initLanguage();
    return program.headless(context);
}

// The end of every run: the exit code the log ends with, then what the program still has to let end.
int leave(int code, const Program &program)
{
    code = finish(code);
    if (program.leave)
        program.leave(code);
    return code;
}

} // namespace

int run(int &argc, char **argv, const Program &program)
{
    prepare(argc, argv, program.name);
    if (Unattended::isOn() && program.headless)
        return leave(runHeadless(argc, argv, program), program);
    SingleApp app(argc, argv);
    return leave(runWindowed(app, program), program);
}

int runWindowed(SingleApp &app, const Program &program)
{
    int code = 0;
    if (anotherRuns(app.singleInstance(), code))
        return code;
    if (program.early) {
        if (const std::optional<int> refused = program.early())
            return *refused;
    }
    setFont();
    Window window;
    {
        InstallContext context;
        context.initLanguage();
        Verdict verdict = program.checks(context);
        if (const int *ended = std::get_if<int>(&verdict))
            return *ended;
        window = std::move(std::get<Window>(verdict));
    }
    return window(app);
}

int finish(int code)
{
    const int result = std::max(code, int(Unattended::outcome()));
    endLog(result);
    return result;
}

} // namespace AppStart
