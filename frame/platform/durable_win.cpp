/*
 * Windows flushes each file from Qt's buffer and then from the system's before close, so commit
 * has nothing left to do.
 */
#include "durable.h"

#include <QFile>

#include <io.h>
#include <windows.h>

namespace Platform {

void DurableWrites::closing(QFile &file)
{
    if (!file.isOpen() || !file.flush())
        return;
    const intptr_t handle = _get_osfhandle(file.handle());
    if (handle != -1)
        FlushFileBuffers(reinterpret_cast<HANDLE>(handle));
}

bool DurableWrites::commit(const QString &)
{
    return true;
}

} // namespace Platform
