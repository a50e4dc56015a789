/*
 * Finds runs of chunks missing from the index and tries to recover them from old bytes beside the
 * chunks that are present. Each run gets anchors from its present neighbours. addAnchored indexes
 * missing chunks found whole at an anchor. For the rest, find lists the chunks, plan matches their
 * blocks against the anchored bytes, byRange weighs fetching the unmatched span, and build joins
 * that span with the matched blocks.
 */
#include "chunkedges.h"

#include "core/chunkblocks.h"
#include "core/chunker.h"
#include "platform/safefolder.h"

#include <QFile>

#include <cstring>
#include <map>
#include <memory>

namespace ChunkEdges {

namespace {

// A run of chunks the index lacks, and where the bytes around it lie here.
struct Run
{
    int first = 0;
    int last = 0;
    QVector<Anchor> anchors;
};

// A run is a maximal stretch of consecutive chunks absent from the index. A run with no present
// chunk on either side, as when nothing of the file is indexed, gets no anchor and is left out.
QVector<Run> runs(const QVector<ChunkList::Piece> &chunks, const ChunkAssembly::Index &index)
{
    QVector<Run> found;
    const int n = chunks.size();
    const auto here = [&](int i) { return index.contains(chunks.at(i).sha256); };
    for (int i = 0; i < n;) {
        if (here(i)) {
            ++i;
            continue;
        }
        Run run;
        run.first = i;
        while (i < n && !here(i))
            ++i;
        run.last = i - 1;
        if (run.first > 0) {
            const ChunkAssembly::Source before = index.value(chunks.at(run.first - 1).sha256);
            // The byte just after the preceding chunk's copy here corresponds to the run's first
            // new offset. Example: that chunk at offset 1000 with size 500, and a run starting at
            // new offset 1200, give shift 1500 - 1200 = 300.
            run.anchors << Anchor{before.path, before.offset + before.size - chunks.at(run.first).offset};
        }
        if (i < n) {
            // A change that kept its length puts both ends in step: one anchor then does.
            const ChunkAssembly::Source after = index.value(chunks.at(i).sha256);
            // A run at the start of the file has only this anchor, and a run at its end only the
            // anchor before it.
            const Anchor anchor{after.path, after.offset - chunks.at(i).offset};
            if (run.anchors.isEmpty() || run.anchors.first().path != anchor.path || run.anchors.first().shift != anchor.shift)
                run.anchors << anchor;
        }
        if (!run.anchors.isEmpty())
            found << run;
    }
    return found;
}

} // namespace

void addAnchored(ChunkAssembly::Index &index, const Platform::SafeFolder &folder,
                 const QVector<ChunkList::Piece> &chunks, const std::atomic<bool> &cancel)
{
    // Each anchor's file is opened once. A file that fails to open stays closed, is skipped by the
    // isOpen test and is never retried.
    std::map<QString, std::unique_ptr<QFile>> files;
    QByteArray old;
    // Whether the chunk lies whole at one of the run's anchors; it is then added.
    const auto found = [&](const ChunkList::Piece &piece, const Run &run) {
        for (const Anchor &anchor : run.anchors) {
            std::unique_ptr<QFile> &file = files[anchor.path];
            if (!file) {
                file = std::make_unique<QFile>();
                folder.openRead(anchor.path, *file);
            }
            const qint64 at = piece.offset + anchor.shift;
            old.resize(int(piece.size));
            if (at >= 0 && file->isOpen() && file->seek(at) && file->read(old.data(), piece.size) == piece.size
                && Chunker::sha256(old.constData(), old.size()) == piece.sha256) {
                index.insert(piece.sha256, ChunkAssembly::Source{anchor.path, at, piece.size});
                return true;
            }
        }
        return false;
    };
    // Such chunks lie at the ends of a run, the change between them: from each end inwards until
    // one is not found, so that the cost follows the number of changes, not their size.
    for (const Run &run : runs(chunks, index)) {
        const auto here = [&](int i) { return index.contains(chunks.at(i).sha256) || found(chunks.at(i), run); };
        int last = run.last;
        // The backward scan stops on the first miss and leaves last there, or at run.first - 1
        // when the whole run was found. The forward scan stops short of last, so the chunk that
        // already missed is not read again.
        while (last >= run.first && !cancel && here(last))
            --last;
        int first = run.first;
        while (first < last && !cancel && here(first))
            ++first;
    }
}

QVector<Edge> find(const QVector<ChunkList::Piece> &chunks, const ChunkAssembly::Index &index)
{
    QVector<Edge> edges;
    for (const Run &run : runs(chunks, index)) {
        // Interior chunks are listed too, each with its run's anchors. item is left at -1, and
        // duplicate hashes are not removed.
        for (int i = run.first; i <= run.last; ++i)
            edges << Edge{chunks.at(i), -1, run.anchors};
    }
    return edges;
}

bool plan(const Platform::SafeFolder &folder, const Edge &edge, const QByteArray &list, Plan *plan)
{
    const qint64 size = edge.piece.size;
    if (list.size() != ChunkBlocks::listSize(size))
        return false;
    const int count = int(ChunkBlocks::count(size));
    plan->blocks = QVector<ChunkAssembly::Source>(count);
    // The bytes the chunk would cover at each anchor, read once; a file shorter than that, or
    // one that cannot be read, simply matches fewer blocks.
    for (const Anchor &anchor : edge.anchors) {
        // When the anchored position falls before the old file's start, reading begins at 0 and
        // skipped counts the chunk's bytes with no old counterpart. Example: offset 100 with shift
        // -300 gives skipped 200, so only blocks starting at or after byte 200 can match.
        const qint64 start = qMax<qint64>(0, edge.piece.offset + anchor.shift);
        const qint64 skipped = start - (edge.piece.offset + anchor.shift);
        QFile file;
        if (skipped >= size || !folder.openRead(anchor.path, file) || !file.seek(start))
            continue;
        const QByteArray old = file.read(size - skipped);
        for (int b = 0; b < count; ++b) {
            const qint64 at = b * ChunkBlocks::blockSize; // within the chunk
            const qint64 length = qMin(ChunkBlocks::blockSize, size - at);
            const qint64 inOld = at - skipped;
            // The first anchor to match a block keeps it, and a block must lie wholly inside the
            // bytes read.
            if (!plan->blocks.at(b).path.isEmpty() || inOld < 0 || inOld + length > old.size())
                continue;
            if (ChunkBlocks::blockName(old.constData() + inOld, length) == list.mid(b * ChunkBlocks::hashBytes, ChunkBlocks::hashBytes))
                plan->blocks[b] = ChunkAssembly::Source{anchor.path, start + inOld, length};
        }
    }
    plan->from = plan->to = 0;
    // The range runs from the start of the first unmatched block to the end of the last one,
    // clamped to the chunk size, so matched blocks between them are fetched again. When every
    // block matched, from and to stay 0.
    for (int b = 0; b < count; ++b) {
        if (!plan->blocks.at(b).path.isEmpty())
            continue;
        const qint64 at = b * ChunkBlocks::blockSize;
        if (plan->from == plan->to)
            plan->from = at;
        plan->to = qMin(at + ChunkBlocks::blockSize, size);
    }
    return true;
}

bool byRange(const Plan &plan, const ChunkList::Piece &piece)
{
    // The range plus one block must fit within the stored size. With a range of three blocks, the
    // object must hold at least four blocks' worth of stored bytes.
    return plan.to > plan.from && plan.to - plan.from + ChunkBlocks::blockSize <= piece.stored;
}

QByteArray build(const Platform::SafeFolder &folder, const Edge &edge, const Plan &plan, const QByteArray &fetched)
{
    // The fetched bytes must be exactly the planned range. When nothing was planned, an empty
    // array passes.
    if (fetched.size() != plan.to - plan.from)
        return QByteArray();
    QByteArray chunk(int(edge.piece.size), Qt::Uninitialized);
    std::map<QString, std::unique_ptr<QFile>> files;
    for (int b = 0; b < plan.blocks.size(); ++b) {
        const qint64 at = b * ChunkBlocks::blockSize;
        const qint64 length = qMin(ChunkBlocks::blockSize, edge.piece.size - at);
        if (at >= plan.from && at < plan.to) {
            memcpy(chunk.data() + at, fetched.constData() + (at - plan.from), size_t(length));
            continue;
        }
        const ChunkAssembly::Source &source = plan.blocks.at(b);
        std::unique_ptr<QFile> &file = files[source.path];
        if (!file) {
            file = std::make_unique<QFile>();
            // A block outside the range that has no source means the plan does not fit this edge,
            // so nothing is built.
            if (source.path.isEmpty() || !folder.openRead(source.path, *file))
                return QByteArray();
        }
        if (!file->seek(source.offset) || file->read(chunk.data() + at, length) != length)
            return QByteArray();
    }
    if (Chunker::sha256(chunk.constData(), chunk.size()) != edge.piece.sha256)
        return QByteArray();
    return chunk;
}

} // namespace ChunkEdges
