/*
 * Records each thread's last failure through keep, so lastError and lastReason report that
 * thread's latest failing call; contains reuses relative, so a false answer also replaces that
 * record.
 */
#include "safefolder.h"

#include "safefolderfailure.h"

namespace Platform {

namespace {

thread_local QString lastWhy;
thread_local QString lastSystemWords;

} // namespace

void SafeFolderFailure::keep(const QString &what, const QString &path, int code)
{
    lastSystemWords = qt_error_string(code);
    lastWhy = what + QStringLiteral(" ") + path + QStringLiteral(": ") + lastSystemWords;
}

QString SafeFolder::lastError()
{
    return lastWhy;
}

QString SafeFolder::lastReason()
{
    return lastSystemWords;
}

bool SafeFolder::contains(const QString &path) const
{
    QString rel;
    return relative(path, rel);
}

} // namespace Platform
