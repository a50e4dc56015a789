#include "fileops.h"

#include "platform/fileguard.h"
#include "platform/paths.h"
#include "platform/removal.h"
#include "platform/safefolder.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <limits>

namespace FileOps {

namespace {

constexpr int tracedPerEntry = 256;

// Most files are writable: deleting first and clearing the read-only state only on failure spares
// a stat and a chmod per file, which for a large tree doubled the cost of the walk.
bool deleteFile(const Platform::FileGuard &guard, const QFileInfo &info)
{
    const QString path = info.filePath();
    if (guard.removeFile(path))
        return true;
    if (info.isSymLink())
        return false;
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
    return guard.removeFile(path);
}

bool removeEmptyUpward(const Platform::FileGuard &guard, const QString &path)
{
    QString dir = QDir::cleanPath(QFileInfo(Platform::nativePath(path)).absoluteFilePath());
    if (Platform::isProtectedFolder(dir) || !guard.removeDir(dir))
        return false;
    for (;;) {
        const QString parent = QFileInfo(dir).path();
        if (parent == dir || Platform::isProtectedFolder(parent) || !guard.removeDir(parent))
            return true;
        dir = parent;
    }
}

// Deepest first; a link to a folder is removed as a link, its target is not ours.
void removeLeftFolders(const Platform::SafeFolder &folder, const Platform::FileGuard &guard, const QString &dir,
                       bool traced)
{
    for (const Platform::SafeFolder::Named &entry : folder.entries(dir)) {
        const QString sub = dir + QLatin1Char('/') + entry.name;
        bool ok = false;
        if (entry.type == Platform::SafeFolder::Entry::Folder) {
            removeLeftFolders(folder, guard, sub, traced);
            ok = folder.removeFolder(sub, &guard);
        } else if (entry.type == Platform::SafeFolder::Entry::Link) {
            ok = folder.remove(sub, &guard);
        } else {
            continue;
        }
        if (traced)
            qDebug() << "subdir:" << sub << ok;
    }
}

} // namespace

bool removeEmptyUpward(const QString &path)
{
    return removeEmptyUpward(Platform::FileGuard(), path);
}

int sizeKiB(const QString &composedPath)
{
    qint64 bytes = 0;
    QDirIterator it(Platform::nativePath(composedPath), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    // A DWORD where the registry has types; a client of 2 TiB is not in sight.
    return static_cast<int>(qMin<qint64>((bytes + 1023) / 1024, std::numeric_limits<int>::max()));
}

void remove(const QString &composedPath, Trace trace)
{
    if (composedPath.isEmpty())
        return;
    const bool traced = trace == Traced;
    if (traced)
        qDebug() << composedPath;
    const QString path = Platform::nativePath(composedPath);
    const QFileInfo info(path);
    // Files in use and working directories stay, as Windows keeps them.
    const Platform::FileGuard guard;
    if (info.isSymLink() || info.isFile()) {
        deleteFile(guard, info);
        return;
    }
    if (!traced && !info.isDir())
        return;

    // Traced in blocks of lines: one log entry per file cost a fifth of a large tree's removal.
    // The tree is removed by several threads, which share the block.
    QString block;
    int lines = 0;
    QMutex blockLock;
    const auto writeBlock = [&block, &lines] {
        if (lines > 0)
            qDebug().noquote() << block;
        block.clear();
        lines = 0;
    };
    Platform::removeTreeContents(path, [&](const QString &file, bool ok) {
        if (!traced)
            return;
        const QMutexLocker hold(&blockLock);
        if (lines > 0)
            block += QLatin1Char('\n');
        block += QLatin1String("subfile: ") + file + (ok ? QLatin1String(" true") : QLatin1String(" false"));
        if (++lines == tracedPerEntry)
            writeBlock();
    });
    writeBlock();
    // What the removal kept, a folder left empty by now and a link, is tried again through the
    // folder, which follows no link that another user put on the way meanwhile.
    if (const auto folder = Platform::SafeFolder::open(path))
        removeLeftFolders(*folder, guard, QDir::cleanPath(path), traced);
    const bool ok = removeEmptyUpward(guard, path);
    if (traced)
        qDebug() << "dir:" << ok;
}

} // namespace FileOps
