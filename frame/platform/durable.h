#pragma once

#include <QString>

class QFile;

namespace Platform {

// Makes written files durable before they are renamed over the files they replace, so a power
// loss leaves the old file or the new one, never an empty one. Each platform pays the least it
// can: Windows flushes each file as it is closed; Linux flushes the file system once per batch,
// since a flush per file would cost more than the download of a small one.
class DurableWrites
{
public:
    // Before a written file is closed.
    void closing(QFile &file);
    // Before the first rename; path is any file-API path on the file system written to.
    bool commit(const QString &path);
};

} // namespace Platform
