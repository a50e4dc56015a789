/*
 * Each one-off form builds a fresh guard, so every call takes its own look at the processes.
 */
#include "fileguard.h"

namespace Platform {

bool removeFile(const QString &path)
{
    return FileGuard().removeFile(path);
}

bool renameFile(const QString &from, const QString &to)
{
    return FileGuard().renameFile(from, to);
}

bool removeDir(const QString &path)
{
    return FileGuard().removeDir(path);
}

} // namespace Platform
