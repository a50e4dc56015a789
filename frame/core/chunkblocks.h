#pragma once

#include <QByteArray>
#include <QString>

// A finer level below the chunks, for the chunks at the edges of a change: a changed chunk is
// mostly bytes the updater holds already, and fetching it whole costs about a chunk on each side
// of every change. Beside each chunk object the store keeps its block list,
// chunks/<2 hex>/<sha256>.blocks: the chunk cut into blocks of blockSize bytes (the last may be
// shorter), each named by the first hashBytes bytes of its SHA-256, one after the other. The
// updater finds the blocks it holds and fetches the rest from the file itself by range. A list is
// only ever a guess: the chunk put together from it must still match its own SHA-256.
namespace ChunkBlocks {

constexpr qint64 blockSize = 2 * 1024;
constexpr int hashBytes = 8;

// The block list of a chunk's bytes.
QByteArray listOf(const char *data, qint64 size);
// The name of one block, as its list holds it.
QByteArray blockName(const char *data, qint64 size);
// The number of blocks of a chunk of size bytes, and the bytes of its list.
qint64 count(qint64 size);
qint64 listSize(qint64 size);

// "chunks/ab/ab12....blocks": beside the chunk's object, below the same base.
QString storePath(const QByteArray &sha256);

} // namespace ChunkBlocks
