/*
 * Builds a chunk's block list by naming each fixed-size block with a truncated SHA-256, and gives
 * that list's length and store path.
 */
#include "chunkblocks.h"

#include "chunker.h"
#include "chunklist.h"

namespace ChunkBlocks {

QByteArray blockName(const char *data, qint64 size)
{
    return Chunker::sha256(data, size).left(hashBytes);
}

QByteArray listOf(const char *data, qint64 size)
{
    QByteArray list;
    list.reserve(int(listSize(size)));
    for (qint64 at = 0; at < size; at += blockSize)
        list += blockName(data + at, qMin(blockSize, size - at));
    return list;
}

qint64 count(qint64 size)
{
    // Rounds up: a 4097-byte chunk has three blocks of 2048, 2048 and 1 bytes.
    return (size + blockSize - 1) / blockSize;
}

qint64 listSize(qint64 size)
{
    return count(size) * hashBytes;
}

QString storePath(const QByteArray &sha256)
{
    return ChunkList::storePath(sha256) + QStringLiteral(".blocks");
}

} // namespace ChunkBlocks
