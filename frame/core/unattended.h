#pragma once

#include <QString>
#include <QStringList>

// Scripted runs without a window: same steps, answers preset, messages on stderr.
namespace Unattended {

enum ExitCode { Done = 0, Refused = 1, Failed = 2 };

bool isOn();
void setOn(bool on);

// True when the arguments carry the flag; "--silent" turns unattended mode on.
bool hasFlag(const QStringList &arguments, const QString &flag);
// The argument following the option, or empty text.
QString optionValue(const QStringList &arguments, const QString &option);

// Prints a message that a windowed run would show.
void tell(const QString &message);
// The same in the edition's language: English alone, or the Chinese text followed by the English
// one, so that a log or a script's reader who reads no Chinese still learns what happened.
void tell(bool isZh, const QString &zh, const QString &en);
QString inLanguage(bool isZh, const QString &zh, const QString &en);

// How the run ends, windowed or not: the worst outcome any step reported. A script that starts the
// window learns of a failure or a stop from the exit code.
void report(ExitCode code);
ExitCode outcome();

} // namespace Unattended
