#pragma once

#include "chunkassembly.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <atomic>

namespace Platform {
class SafeFolder;
}

// A run of chunks missing here is a change, and the chunks at its two ends are mostly bytes that
// are here already: those the change left before it follow the chunk before the run, those after
// it precede the chunk after the run. A chunk's block list (ChunkBlocks) says which of its blocks
// match, and only the bytes between the first and the last block that does not are fetched, as
// one range of the new file. Nothing here is trusted: a chunk put together this way is used only
// when it is the chunk its list names.
namespace ChunkEdges {

// Where a byte of the new file would lie here if the bytes around the change kept their order:
// at its offset plus shift, in path.
struct Anchor
{
    QString path;
    qint64 shift = 0;
};

struct Edge
{
    ChunkList::Piece piece;
    int item = -1;           // the caller's: whose file it is
    QVector<Anchor> anchors; // one or two
};

// Adds the chunks the index lacks that lie whole at an anchor of their run: after a change the
// cutting falls back into step with the old file only some chunks later, and until then it cuts
// old bytes into chunks of its own.
void addAnchored(ChunkAssembly::Index &index, const Platform::SafeFolder &folder,
                 const QVector<ChunkList::Piece> &chunks, const std::atomic<bool> &cancel);

// Every chunk of each run of chunks the index lacks that has a chunk on either side in it: its
// ends hold the edges of a change, and a chunk inside it the old bytes between two changes.
QVector<Edge> find(const QVector<ChunkList::Piece> &chunks, const ChunkAssembly::Index &index);

struct Plan
{
    QVector<ChunkAssembly::Source> blocks; // where each block lies here; no path where it does not
    qint64 from = 0;                       // the bytes to fetch, within the chunk: [from, to)
    qint64 to = 0;
};

// Looks for each block the list names at the edge's anchors; false when the list is not one of a
// chunk of this size.
bool plan(const Platform::SafeFolder &folder, const Edge &edge, const QByteArray &list, Plan *plan);

// Whether the bytes the plan lacks are better fetched as a range than the chunk as its object: a
// range must save at least a block, for the object is cached for good by anyone on the way and a
// range of a version's file is not.
bool byRange(const Plan &plan, const ChunkList::Piece &piece);

// The chunk from the blocks found here and the fetched bytes; empty unless it is the listed one.
QByteArray build(const Platform::SafeFolder &folder, const Edge &edge, const Plan &plan, const QByteArray &fetched);

} // namespace ChunkEdges
