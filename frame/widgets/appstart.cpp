#include "appstart.h"

#include "core/commandline.h"
#include "core/log.h"
#include "core/unattended.h"
#include "platform/console.h"
#include "platform/session.h"
#include "singleapp.h"

#include <QDebug>
#include <QFont>

#include <algorithm>
#include <cstdlib>

namespace AppStart {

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

int finish(int code)
{
    const int result = std::max(code, int(Unattended::outcome()));
    endLog(result);
    return result;
}

bool anotherRuns(SingleApp &app, int &exitCode)
{
    return anotherRuns(app.singleInstance(), exitCode);
}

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

} // namespace AppStart
