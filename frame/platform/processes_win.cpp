/*
 * Checks for and ends processes by image name, logging the ids found and, after ending them, how
 * many were found and how many are still running.
 */
#include "processes.h"

#include "win32/processlist.h"

#include <QDebug>
#include <QVector>

namespace Platform {

bool isProcessRunning(const QString &imageName)
{
    const std::vector<unsigned long> ids = Win32::processesNamed(imageName.toStdWString());
    qDebug() << imageName << "process ids" << QVector<unsigned long>(ids.begin(), ids.end());
    return !ids.empty();
}

void killProcesses(const QString &imageName)
{
    // Waits at most 30000 ms for them to end.
    const Win32::EndResult ended = Win32::endProcessesNamed(imageName.toStdWString(), 30000);
    qDebug() << imageName << "found" << ended.found << "still running" << ended.left;
}

} // namespace Platform
