#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <variant>

class InstallContext;
class SingleApp;

// The start every program of the family shares, in one place; each program gives only its own parts.
namespace AppStart {

// The rest of a windowed run once the program's checks passed: its window, shown, or driven on
// the offscreen platform when unattended. Returns the exit code.
using Window = std::function<int(SingleApp &)>;

// What a program's checks decide: the exit code the run ends with, or the rest of the run.
using Verdict = std::variant<int, Window>;

// A program's own parts of the start.
struct Program {
    // "install", "update" or "uninstall": names the usage, the messages and the log.
    QString name;
    // An unattended run without a window system: a QCoreApplication holds the single instance and
    // nothing loads fonts or pictures. Given the edition, returns the exit code. Without it an
    // unattended run is the windowed one.
    std::function<int(InstallContext &)> headless;
    // Refusals that need no edition (the updater's version argument), asked before it is read: a
    // code ends the run.
    std::function<std::optional<int>()> early;
    // What may stop a windowed run, given the edition: refusals, questions. The edition is read
    // after the font is set and let go before the window, which reads its own.
    std::function<Verdict(InstallContext &)> checks;
    // Called with the exit code the run ends with, once finish() has settled it (the updater lets
    // its workers end).
    std::function<void(int)> leave;
};

// The whole run, for main: the command line (usage on --help; a wrong one, or a window without a
// display, ends it with one line and exit code 1), the log, unattended mode, the application
// object, one program of the family at a time, the program's parts, and the exit code the log
// ends with.
int run(int &argc, char **argv, const Program &program);

// The windowed part of a run on an application that exists: the single-instance check, the
// early refusals, the font, the edition and its checks, the window. Returns the exit code before
// finish().
int runWindowed(SingleApp &app, const Program &program);

// The exit code the program ends with: the code given or a worse outcome reported during the run,
// written as the log's last line.
int finish(int code);

} // namespace AppStart
