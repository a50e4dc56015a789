/*
 * On Linux, closing does nothing, and commit flushes the whole file system holding path with
 * syncfs.
 */
#include "durable.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {

void DurableWrites::closing(QFile &) {}

bool DurableWrites::commit(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace Platform
