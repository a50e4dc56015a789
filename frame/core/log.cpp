#include "log.h"

#include "platform/paths.h"
#include "unattended.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QMutex>

#include <cstdlib>

namespace {

QFile *logFile = nullptr;
QByteArray pending;
QMutex logMutex;
QByteArray programName;
QElapsedTimer runTime;
bool ended = false;
int endCode = -1;

constexpr qint64 maxLogBytes = 32 * 1024 * 1024;

// Lines are gathered and written in blocks: a removal traces every file, and a write per line
// cost as much as the removal itself. Warnings and worse go out at once.
void flushPending()
{
    if (logFile && !pending.isEmpty()) {
        logFile->write(pending);
        logFile->flush();
    }
    pending.clear();
}

const char *outcomeWord(int code)
{
    switch (code) {
    case Unattended::Done:
        return "done";
    case Unattended::Refused:
        return "refused";
    default:
        return "failed";
    }
}

// Caller holds the lock.
void writeEnd(int code)
{
    if (!logFile || ended)
        return;
    ended = true;
    pending += "---- " + programName + " ended: " + outcomeWord(code) + ", exit " + QByteArray::number(code) + ", "
               + QByteArray::number(double(runTime.elapsed()) / 1000.0, 'f', 1) + " s\n";
    flushPending();
}

// Written as the program ends, so that nothing said while it ends follows the line.
void flushAtExit()
{
    QMutexLocker lock(&logMutex);
    writeEnd(endCode >= 0 ? endCode : int(Unattended::outcome()));
    flushPending();
}

void writeLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    static const char *const kinds[] = {"debug", "warning", "critical", "fatal", "info"};
    const char *kind = type >= 0 && type <= 4 ? kinds[type] : "debug";
    QMutexLocker lock(&logMutex);
    if (logFile) {
        // UTC: local time looks the time zone up on every call. Lines of one millisecond share
        // their time stamp: a removal traces thousands of files per second.
        static qint64 stampedAt = -1;
        static QByteArray stamp;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now != stampedAt) {
            stampedAt = now;
            stamp = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
        }
        pending += stamp;
        pending += ' ';
        pending += kind;
        pending += ' ';
        pending += context.file ? context.file : "?";
        pending += ':';
        pending += QByteArray::number(context.line);
        pending += ' ';
        pending += context.function ? context.function : "?";
        pending += ": ";
        pending += message.toUtf8();
        pending += '\n';
        if (type != QtDebugMsg && type != QtInfoMsg)
            flushPending();
        else if (pending.size() >= 64 * 1024)
            flushPending();
    }
    if (type == QtFatalMsg) {
        flushPending();
        abort();
    }
}

} // namespace

QString logFilePath(const QString &program)
{
    return Platform::defaultLogPath(program);
}

QString activeLogPath()
{
    QMutexLocker lock(&logMutex);
    return logFile ? logFile->fileName() : QString();
}

bool installLogHandler(const QString &program, const QString &path)
{
    // Found before the lock: the default path may seed the machine root, which can log.
    const QString file = path.isEmpty() ? logFilePath(program) : path;
    QMutexLocker lock(&logMutex);
    if (logFile && logFile->fileName() != file) {
        flushPending();
        delete logFile;
        logFile = nullptr;
    }
    if (!logFile) {
        logFile = new QFile(file);
        // Each run appends; a removal traces every file, so without a bound the temporary
        // folder would keep every run's trace. An overgrown log starts afresh.
        const QIODevice::OpenMode mode =
            logFile->size() > maxLogBytes ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::Append;
        if (!logFile->open(mode)) {
            delete logFile;
            logFile = nullptr;
            return false;
        }
        programName = program.toUtf8();
        runTime.start();
        pending += "---- " + programName + " started "
                   + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + '\n';
        static const bool endsAtExit = std::atexit(flushAtExit) == 0;
        Q_UNUSED(endsAtExit)
    }
    qInstallMessageHandler(writeLine);
    return true;
}

void endLog(int exitCode)
{
    QMutexLocker lock(&logMutex);
    endCode = exitCode;
}

void closeLog()
{
    flushAtExit();
}
