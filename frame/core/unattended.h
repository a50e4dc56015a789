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
// The text of a message that a window shows in its language and an unattended run prints: the
// window's language when windowed, inLanguage() when unattended.
QString pick(bool isZh, const QString &zh, const QString &en);

// A message built from parts in both languages. Each language is composed whole, Chinese parts
// directly after each other (their own punctuation ends each), English ones with a space, before
// pick() chooses or sets them side by side: picking each part on its own interleaves the two.
struct Text {
    QString zh;
    QString en;

    bool isEmpty() const { return zh.isEmpty() && en.isEmpty(); }
    Text followedBy(const Text &next) const;
    QString picked(bool isZh) const { return pick(isZh, zh, en); }
};

// An unattended run's one line on stdout when it succeeded: what it did, where.
void summarize(bool isZh, const QString &zh, const QString &en);
// How far the work is, on stderr: only to a person at a terminal, and at most once a second.
void progress(bool isZh, const QString &zh, const QString &en, int percent);

// How the run ends, windowed or not: the worst outcome any step reported. A script that starts the
// window learns of a failure or a stop from the exit code.
void report(ExitCode code);
ExitCode outcome();
// Ends the program at once with code, reported first so that the log's last line gives it.
[[noreturn]] void leave(ExitCode code);

} // namespace Unattended
