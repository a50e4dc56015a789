#pragma once

#include <QString>
#include <QStringList>

// The programs' command line: what each takes, its usage text, and the aliases deployment tools
// pass (/S, /SILENT, /VERYSILENT for --silent; the installer's /D=<folder> for --dir).
namespace CommandLine {

struct Parsed
{
    enum Verdict { Run, Help, Wrong };
    Verdict verdict = Run;
    // Wrong: the one line that says what is wrong.
    QString problem;
    bool silent = false;
    bool hasDir = false;
    QString dir;
    QString log;
    bool noStartMenu = false;
    bool noAutorun = false;
    // The updater's client version; the others take none.
    QStringList positional;
    // The updater's release channel (--channel), and --check: only say what the channel decides.
    QString channel;
    bool check = false;
};

// program: "install", "update" or "uninstall"; arguments without the program's name.
Parsed parse(const QString &program, const QStringList &arguments);
QString usage(const QString &program);

// The command line of this run, once the start has read it.
void setCurrent(const Parsed &parsed);
const Parsed &current();

} // namespace CommandLine
