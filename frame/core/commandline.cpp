/*
 * Parses the arguments of the install, update and uninstall programs against per-program rules and
 * builds their usage text. The run's parsed line is kept in one namespace-level value. parse
 * returns Help as soon as a help argument appears anywhere. Otherwise it walks the arguments once,
 * filling Parsed, or returns Wrong with a one-line problem. Any other program name gets the
 * uninstaller's rules and text.
 */
#include "commandline.h"

namespace CommandLine {

namespace {

// Holds what setCurrent stored; until then current returns a default Parsed (verdict Run, nothing
// set).
Parsed currentLine;

// positional is how many bare arguments are allowed; folderAlias lets /D= set the folder, which
// only the installer's rules turn on.
struct Rules
{
    QStringList switches;
    QStringList valued;
    int positional = 0;
    bool folderAlias = false;
};

Rules rulesFor(const QString &program)
{
    if (program == QLatin1String("install"))
        return {{QStringLiteral("--silent"), QStringLiteral("--no-start-menu"), QStringLiteral("--no-autorun")},
                {QStringLiteral("--dir"), QStringLiteral("--log")},
                0,
                true};
    if (program == QLatin1String("update"))
        return {{QStringLiteral("--silent"), QStringLiteral("--check")},
                {QStringLiteral("--log"), QStringLiteral("--channel")},
                1,
                false};
    return {{QStringLiteral("--silent")}, {QStringLiteral("--log")}, 0, false};
}

// Checked before anything else, so "update --bogus --help" shows help rather than an error.
bool isHelp(const QString &argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h") || argument == QLatin1String("/?");
}

// Deployment tools write these in either case, as Windows installers accept them.
bool isSilentAlias(const QString &argument)
{
    // Compared whole, so /SILENTLY is no alias and falls through to the unknown-option error.
    return argument.compare(QLatin1String("/S"), Qt::CaseInsensitive) == 0
           || argument.compare(QLatin1String("/SILENT"), Qt::CaseInsensitive) == 0
           || argument.compare(QLatin1String("/VERYSILENT"), Qt::CaseInsensitive) == 0;
}

// A leading '/' counts as an option, so a bare argument such as /X is refused rather than taken as
// positional.
bool looksLikeOption(const QString &argument)
{
    return argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('/'));
}

Parsed wrong(const QString &program, const QString &what)
{
    Parsed parsed;
    parsed.verdict = Parsed::Wrong;
    // For program "update" and what `unknown option "-x"` the problem reads: update: unknown
    // option "-x" (see update --help).
    parsed.problem = QStringLiteral("%1: %2 (see %1 --help)").arg(program, what);
    return parsed;
}

} // namespace

Parsed parse(const QString &program, const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (isHelp(argument)) {
            Parsed parsed;
            parsed.verdict = Parsed::Help;
            return parsed;
        }
    }
    const Rules rules = rulesFor(program);
    Parsed parsed;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Checked before the rules, so every program takes --silent and its aliases whatever
        // rulesFor lists.
        if (argument == QLatin1String("--silent") || isSilentAlias(argument)) {
            parsed.silent = true;
        } else if (rules.folderAlias && argument.startsWith(QLatin1String("/D="), Qt::CaseInsensitive)) {
            // Passed last and unquoted: a folder with spaces arrives split into several arguments.
            const QString folder = arguments.mid(i).join(QLatin1Char(' ')).mid(3);
            if (folder.trimmed().isEmpty())
                return wrong(program, QStringLiteral("/D= needs a folder"));
            parsed.hasDir = true;
            parsed.dir = folder;
            // Nothing after /D= is parsed as an option; it all belongs to the folder.
            break;
        } else if (rules.switches.contains(argument)) {
            // Flags are or-ed, so repeating a switch is harmless; only switches listed in the
            // program's rules reach here.
            parsed.noStartMenu = parsed.noStartMenu || argument == QLatin1String("--no-start-menu");
            parsed.noAutorun = parsed.noAutorun || argument == QLatin1String("--no-autorun");
            parsed.check = parsed.check || argument == QLatin1String("--check");
        } else if (rules.valued.contains(argument)) {
            // A value that is itself an option means the value was left out.
            if (i + 1 >= arguments.size() || arguments.at(i + 1).startsWith(QLatin1String("--"))
                || arguments.at(i + 1).isEmpty())
                return wrong(program, QStringLiteral("option %1 needs a value").arg(argument));
            // Taking the value with ++i stops the loop from reading it again as an argument; a
            // repeated option keeps its last value.
            const QString value = arguments.at(++i);
            if (argument == QLatin1String("--dir")) {
                parsed.hasDir = true;
                parsed.dir = value;
            } else if (argument == QLatin1String("--channel")) {
                parsed.channel = value;
            } else {
                parsed.log = value;
            }
        } else if (looksLikeOption(argument)) {
            // Reached by options the program's rules do not list, such as --dir given to update.
            return wrong(program, QStringLiteral("unknown option \"%1\"").arg(argument));
        } else if (parsed.positional.size() < rules.positional) {
            // Only update keeps a bare argument, its version; a second one is unexpected.
            parsed.positional << argument;
        } else {
            return wrong(program, QStringLiteral("unexpected argument \"%1\"").arg(argument));
        }
    }
    // The channel decides the version: naming one as well leaves two answers to one question.
    if (!parsed.channel.isEmpty() && !parsed.positional.isEmpty())
        return wrong(program, QStringLiteral("a version and --channel together"));
    // --check only reports what the channel decides, so it has nothing to report without
    // --channel.
    if (parsed.check && parsed.channel.isEmpty())
        return wrong(program, QStringLiteral("--check needs --channel"));
    return parsed;
}

// Each program's own text comes first, then the lines all programs share.
QString usage(const QString &program)
{
    QString text;
    if (program == QLatin1String("install")) {
        text = QStringLiteral(
            "usage: install [--silent] [--dir <folder>] [--no-start-menu] [--no-autorun] [--log <file>]\n"
            "\n"
            "Installs the client from this installer folder. With a display it shows its window;\n"
            "--silent installs without one: an earlier installation is replaced, nothing is started\n"
            "at the end, and one line on stdout says what was installed where.\n"
            "\n"
            "  --silent            no window (also /S, /SILENT, /VERYSILENT)\n"
            "  --dir <folder>      the folder to install into, on drive C: (also /D=<folder>, given last)\n"
            "  --no-start-menu     no Start-menu shortcuts\n"
            "  --no-autorun        no start with the system\n");
    } else if (program == QLatin1String("update")) {
        text = QStringLiteral(
            "usage: update <version> [--silent] [--log <file>]\n"
            "       update --channel <name> [--silent] [--check] [--log <file>]\n"
            "\n"
            "Brings the installed client to <version> from the update server. With a display it shows\n"
            "its window; --silent updates without one, and one line on stdout says from which version\n"
            "to which.\n"
            "\n"
            "  --silent            no window (also /S, /SILENT, /VERYSILENT)\n"
            "  --channel <name>    take the version the release channel offers this machine\n"
            "  --check             only say what the channel decides; nothing is changed\n");
    } else {
        text = QStringLiteral(
            "usage: uninstall [--silent] [--log <file>]\n"
            "\n"
            "Removes the installed client: its files, shortcuts and registry entries. With a display it\n"
            "shows its window; --silent removes without one, and one line on stdout says what was\n"
            "removed.\n"
            "\n"
            "  --silent            no window (also /S, /SILENT, /VERYSILENT)\n");
    }
    return text
           + QStringLiteral("  --log <file>        the run's log goes to <file> (appended)\n"
                            "  --help, -h, /?      this text\n"
                            "\n"
                            "Without a display, --silent is needed. Messages go to stderr (in the client's\n"
                            "language; Chinese is followed by English). Exit codes: 0 done, 1 refused (nothing\n"
                            "was changed; also a wrong command line), 2 failed or stopped.");
}

// Stores a copy, which current returns by reference and later setCurrent calls overwrite.
void setCurrent(const Parsed &parsed)
{
    currentLine = parsed;
}

const Parsed &current()
{
    return currentLine;
}

} // namespace CommandLine
