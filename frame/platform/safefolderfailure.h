#pragma once

#include <QString>

// Shared by the safe folder's two halves: the last failure of each thread, for its lastError()
// and lastReason(). code is the system's (errno, or GetLastError() on Windows).
namespace Platform::SafeFolderFailure {

void keep(const QString &what, const QString &path, int code);

} // namespace Platform::SafeFolderFailure
