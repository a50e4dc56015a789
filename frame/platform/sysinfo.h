#pragma once

#include <QString>

namespace Platform {

// "[" + cores + "]" + processor name, or empty text with false when the query failed.
bool processorText(QString &text);

// Local-socket name of the single-instance guard.
QString singleInstanceName();

// Bytes the current user may still write on the drive that holds path (a native path; the folder
// need not exist yet, its nearest existing parent is asked). -1 when the system does not say.
qint64 freeDiskBytes(const QString &path);

// For tests: every later freeDiskBytes answers bytes; a negative value asks the system again.
void overrideFreeDiskBytes(qint64 bytes);

} // namespace Platform
