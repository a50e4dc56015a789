/*
 * Keeps the process-wide unattended switch and the worst exit code reported so far, and offers
 * helpers for reading the command line and writing console messages. leave records its code before
 * exiting, so that outcome, which the log's closing line reads, includes it.
 */
#include "unattended.h"

#include "platform/console.h"

#include <QElapsedTimer>

#include <cstdlib>

namespace Unattended {

namespace {
bool unattended = false;
ExitCode worst = Done;
}

bool isOn()
{
    return unattended;
}

void setOn(bool on)
{
    unattended = on;
}

bool hasFlag(const QStringList &arguments, const QString &flag)
{
    // The first argument is the program itself and is skipped.
    return arguments.mid(1).contains(flag);
}

QString optionValue(const QStringList &arguments, const QString &option)
{
    const int at = arguments.indexOf(option, 1);
    // An option given last has no value and yields empty text.
    return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

void tell(const QString &message)
{
    Platform::writeErrorLine(message);
}

QString inLanguage(bool isZh, const QString &zh, const QString &en)
{
    // In Chinese the English text follows after a dash, so console output stays readable in both
    // languages.
    return isZh ? zh + QStringLiteral(" — ") + en : en;
}

void tell(bool isZh, const QString &zh, const QString &en)
{
    tell(inLanguage(isZh, zh, en));
}

QString pick(bool isZh, const QString &zh, const QString &en)
{
    if (unattended)
        return inLanguage(isZh, zh, en);
    return isZh ? zh : en;
}

Text Text::followedBy(const Text &next) const
{
    // A space is added only when both English parts have text; the Chinese parts are joined
    // directly.
    const QString space = en.isEmpty() || next.en.isEmpty() ? QString() : QStringLiteral(" ");
    return {zh + next.zh, en + space + next.en};
}

void summarize(bool isZh, const QString &zh, const QString &en)
{
    Platform::writeOutputLine(inLanguage(isZh, zh, en));
}

void progress(bool isZh, const QString &zh, const QString &en, int percent)
{
    static const bool terminal = Platform::errorIsTerminal();
    static QElapsedTimer sinceLast;
    static int lastPercent = -1;
    // Progress shows only when unattended, on a terminal, and when the percentage changed since
    // the last one shown.
    if (!unattended || !terminal || percent == lastPercent)
        return;
    // At most one line per second; a percentage skipped here is not shown later.
    if (sinceLast.isValid() && sinceLast.elapsed() < 1000)
        return;
    sinceLast.start();
    lastPercent = percent;
    const QString number = QStringLiteral(" %1%").arg(percent);
    tell(isZh, zh + number, en + number);
}

void report(ExitCode code)
{
    // Failed outranks refused: a refusal after a failure does not hide the failure.
    if (code > worst)
        worst = code;
}

ExitCode outcome()
{
    return worst;
}

void leave(ExitCode code)
{
    report(code);
    // std::exit runs the atexit handlers, among them the one that writes the log's closing line.
    std::exit(code);
}

} // namespace Unattended
