#pragma once

#include <QStringList>

#include <atomic>

class QObject;

// The extraction routine added beside QuaZip's JlCompress (that class cannot be extended, so a free
// function with the same name, arguments and behaviour). Returns the absolute paths of the
// extracted files; empty on any failure (and then everything it extracted is removed).
//
// Per entry, in archive order, the notifier's objectName is set to the entry name, so whoever
// listens to objectNameChanged hears one signal per entry (none when two consecutive entries bear
// the same name). The notifier may be null.
//
// Entry names that would leave the target (rooted, drive-qualified, climbing with "..") and
// symbolic-link entries make the whole extraction fail before anything is written.
QStringList ZMTextractDir(QString archive, QString target, QObject *notifier);

namespace ZipExtract
{

// How many threads share the inflating. 0 lets the routine decide from the archive's size and the
// machine; tests pin it to reach both the single-reader and the shared path on small archives.
struct Tuning {
    int workers = 0;
};

// What a caller on another thread may read while the routine runs, and its way to stop it. A stop
// ends the extraction as a failure does: everything written so far is removed.
struct Control {
    std::atomic<bool> stop { false };
    std::atomic<qint64> totalBytes { 0 }; // uncompressed size of all entries, once known
    std::atomic<qint64> doneBytes { 0 };
    std::atomic<int> totalEntries { 0 };
    std::atomic<int> doneEntries { 0 };
};

// Why an extraction failed: the archive (missing, damaged, refused entries), the target (a
// folder not created, a file not written: no permission, a full disk), too little free space on
// the target's drive for the whole archive (nothing written then), or a stop asked for.
enum class Failure { None, Archive, Target, Space, Stopped };
struct Report {
    Failure failure = Failure::None;
    QString reason; // the system's words for a target failure, when it gave any
    qint64 needed = 0;    // Space: the archive's uncompressed size
    qint64 available = 0; // Space: what the drive had free
};

QStringList extractDir(const QString &archive, const QString &target, QObject *notifier,
    const Tuning &tuning, Report *report = nullptr, Control *control = nullptr);

} // namespace ZipExtract
