#pragma once

#include "itemset.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>

namespace Platform {
class SafeFolder;
}

// Where the chunks of a new file can be found here, and how the file is put together from them.
// Runs off the updater's network thread: cutting and assembling read and write whole gigabytes.
// Every file is read and written through the installation's safe folder.
namespace ChunkAssembly {

struct Source
{
    QString path; // a file-API path
    qint64 offset = 0;
    qint64 size = 0;
};

using Index = QHash<QByteArray, Source>; // by raw SHA-256

// Adds the chunks of the file at path, cut by the shared rule; false when it cannot be read.
bool addCut(Index &index, const Platform::SafeFolder &folder, const QString &path, const std::atomic<bool> &cancel);
// True when the file at path seems to hold any of the wanted chunks, judged from a few samples
// across it: cutting a gigabyte that was rewritten whole only delays its download.
bool sharesAny(const Platform::SafeFolder &folder, const QString &path, const QSet<QByteArray> &wanted);
// Adds the chunks an installed file is known to hold: it matched its listed SHA-1.
void addListed(Index &index, const QString &path, const QVector<ChunkList::Piece> &pieces);
// Adds the chunks fetched by an earlier attempt into the staging folder (named by their hex hash).
void addStaged(Index &index, const Platform::SafeFolder &folder, const QString &staging);

// The staged chunk's path for a hash.
QString stagedPath(const QString &staging, const QByteArray &sha256);

// Writes target from the item's chunks, each from where index finds it, and checks the whole
// file against the item's SHA-1 (and, when verified, its size and SHA-256). False, with target
// removed, when a chunk is missing, cannot be read, or the file does not match.
bool assemble(const Platform::SafeFolder &folder, const FileItem &item, const Index &index, const QString &target,
              bool verified, const std::atomic<bool> &cancel);

} // namespace ChunkAssembly
