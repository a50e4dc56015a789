/*
 * Shared helpers for the command-line tools: failure exits, option parsing, file listing and
 * staged output. fail and wrongUsage print one line prefixed with the application name and exit
 * with 2 or 1. Arguments checks the whole command line once in its constructor, so value, values,
 * has and required read the list without checking it again. StagedFolder builds output in a
 * sibling folder and renames it into place on commit, while writeBytes and copyFile create parent
 * folders and end the tool on any write error.
 */
#include "toolkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace Toolkit {

void fail(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::exit(2);
}

void wrongUsage(const QString &message)
{
    std::fprintf(stderr, "%s: %s (see %s --help)\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(message), qPrintable(QCoreApplication::applicationName()));
    std::exit(1);
}

Arguments::Arguments(const QStringList &arguments, const QStringList &known)
    : args(arguments.mid(1))
{
    for (QString &arg : args) {
        if (arg == QLatin1String("-h"))
            arg = QStringLiteral("--help");
    }
    for (int i = 0; i < args.size(); ++i) {
        if (!args[i].startsWith(QLatin1String("--")))
            wrongUsage(QStringLiteral("unexpected argument \"%1\"").arg(args[i]));
        const QString name = args[i].mid(2);
        if (!known.contains(name))
            wrongUsage(QStringLiteral("unknown option \"%1\"").arg(args[i]));
        if (name != QLatin1String("help")) {
            // A value that is itself an option means the value was left out.
            if (i + 1 >= args.size() || args.at(i + 1).startsWith(QLatin1String("--")))
                wrongUsage(QStringLiteral("option \"%1\" needs a value").arg(args[i]));
            // Steps over the value, so each loop step lands on an option name. Since no value may
            // start with --, has() and value() can match only option names; for example "--out
            // --help" is refused.
            ++i;
        }
    }
}

bool Arguments::has(const QString &name) const
{
    return args.contains(QStringLiteral("--") + name);
}

QString Arguments::value(const QString &name, const QString &fallback) const
{
    const int at = args.indexOf(QStringLiteral("--") + name);
    // The first occurrence wins: for --out a --out b this returns a.
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

QStringList Arguments::values(const QString &name) const
{
    QStringList found;
    // Steps over each value as the constructor did, except after --help, which takes none; for --k
    // a --help --k b the result is a, b.
    for (int i = 0; i + 1 < args.size(); ++i) {
        if (args.at(i) == QStringLiteral("--") + name)
            found << args.at(++i);
        else if (args.at(i) != QLatin1String("--help"))
            ++i;
    }
    return found;
}

QString Arguments::required(const QString &name) const
{
    const QString v = value(name);
    // An empty value counts as missing, so --out "" is refused as well.
    if (v.isEmpty())
        wrongUsage(QStringLiteral("option --%1 is required").arg(name));
    return v;
}

QStringList filesBelow(const QString &folder)
{
    const QString dir = QFileInfo(folder).absoluteFilePath();
    QStringList files;
    // Hidden files are included, but folder entries are not, so empty folders do not appear in the
    // list.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir base(dir);
    while (it.hasNext())
        files << base.relativeFilePath(it.next());
    // Sorting gives the same order on every run, whatever order the file system returns.
    files.sort();
    return files;
}

StagedFolder::StagedFolder(const QString &finalPath)
    : target(QDir::cleanPath(QFileInfo(finalPath).absoluteFilePath()))
{
    // An existing but empty target is accepted; commit removes it before the rename.
    if (QFileInfo(target).exists() && !QDir(target).isEmpty())
        fail(QStringLiteral("the output folder \"%1\" exists and is not empty").arg(finalPath));
    // The process id keeps two runs aimed at the same target from sharing one staging folder.
    staging = target + QStringLiteral(".partial-%1").arg(QCoreApplication::applicationPid());
    if (!QDir().mkpath(staging))
        fail(QStringLiteral("cannot create the output folder \"%1\"").arg(finalPath));
}

StagedFolder::~StagedFolder()
{
    if (!done)
        QDir(staging).removeRecursively();
}

void StagedFolder::commit()
{
    // rmdir removes target only when it is an empty folder, the one case the constructor let
    // through, so the rename can move onto its name.
    QDir().rmdir(target);
    if (!QDir().rename(staging, target))
        fail(QStringLiteral("cannot move the result into \"%1\"").arg(target));
    done = true;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate replaces an existing file; a short write or a failed flush ends the tool.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        fail(QStringLiteral("cannot write \"%1\"").arg(path));
}

void copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy does not overwrite an existing file, so the target is removed first.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        fail(QStringLiteral("cannot copy \"%1\" to \"%2\"").arg(from, to));
}

} // namespace Toolkit
