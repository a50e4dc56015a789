/*
 * Checks that the chunks at the edges of a change can be built from blocks of the old file plus
 * one byte range of the new chunk. The steps run in a fixed order: addCut indexes the old file's
 * chunks, addAnchored adds what it finds for the new pieces, find picks the edge chunks, plan
 * turns a chunk's block list into a range, and build joins the old blocks with that range. Both
 * tests open a SafeFolder on a temporary directory that holds the old file.
 */
#include "chunkedges.h"
#include "core/chunkblocks.h"
#include "core/chunker.h"
#include "platform/safefolder.h"
#include "testroot.h"

#include <QtTest>

using namespace TestSupport;

// The chunks at the edges of a change, put together from the old file and a range of the new
// one, as the updater does: each comes out exactly as published, and what would travel is no
// more than the changed bytes and a block on either side of each change.
class TestChunkEdges : public QObject
{
    Q_OBJECT
private slots:
    // changed is the byte count that must travel at least; places bounds the number of edge chunks
    // at two per place.
    void fetchesLittleMoreThanTheChange_data()
    {
        QTest::addColumn<QByteArray>("fresh");
        QTest::addColumn<int>("changed"); // bytes changed or inserted
        QTest::addColumn<int>("places");
        // 4 << 20 is 4194304 bytes of noise with seed 1; the test method writes the same noise as
        // the old file.
        const QByteArray old = noise(4 << 20, 1);
        const auto replaced = [&](QList<QPair<int, int>> places) {
            QByteArray bytes = old;
            for (const auto &p : places)
                bytes.replace(p.first, p.second, noise(p.second, quint32(p.first)));
            return bytes;
        };
        QTest::newRow("overwritten in the middle") << replaced({{2000000, 30000}}) << 30000 << 1;
        QTest::newRow("a few bytes") << replaced({{1234567, 10}}) << 10 << 1;
        QTest::newRow("inserted") << QByteArray(old).insert(1500000, noise(20000, 2)) << 20000 << 1;
        // Removal adds no new bytes, so only the blocks around the cut may travel.
        QTest::newRow("removed") << QByteArray(old).remove(1500000, 20000) << 0 << 1;
        QTest::newRow("at the start, nothing before") << replaced({{0, 5000}}) << 5000 << 1;
        QTest::newRow("at the end, nothing after") << replaced({{old.size() - 5000, 5000}}) << 5000 << 1;
        QTest::newRow("two changes a chunk apart") << replaced({{1000000, 3000}, {1100000, 3000}}) << 6000 << 2;
    }
    void fetchesLittleMoreThanTheChange()
    {
        QFETCH(QByteArray, fresh);
        QFETCH(int, changed);
        QFETCH(int, places);
        QTemporaryDir dir;
        const QString old = dir.path() + QStringLiteral("/old.bin");
        writeFile(old, noise(4 << 20, 1));
        const std::shared_ptr<Platform::SafeFolder> folder = Platform::SafeFolder::open(dir.path());
        QVERIFY(folder);
        // Never set, so no step stops early.
        const std::atomic<bool> cancel{false};
        ChunkAssembly::Index index;
        // The old file must be indexed before addAnchored can add to the index.
        QVERIFY(ChunkAssembly::addCut(index, *folder, old, cancel));
        QVector<ChunkList::Piece> pieces;
        for (const Chunker::Chunk &c : Chunker::cutBytes(fresh))
            pieces << ChunkList::Piece{c.sha256, c.offset, c.size, c.size};
        // Pieces the index still lacks afterwards are the ones that must be built or fetched.
        ChunkEdges::addAnchored(index, *folder, pieces, cancel);
        // Whatever the index now says it holds is where it says.
        QFile source(old);
        QVERIFY(source.open(QIODevice::ReadOnly));
        for (const ChunkList::Piece &piece : pieces) {
            if (index.contains(piece.sha256)) {
                QVERIFY(source.seek(index.value(piece.sha256).offset));
                QCOMPARE(Chunker::sha256(source.read(piece.size).constData(), piece.size), piece.sha256);
            }
        }
        QHash<QByteArray, ChunkEdges::Edge> edges;
        for (const ChunkEdges::Edge &edge : ChunkEdges::find(pieces, index))
            edges.insert(edge.piece.sha256, edge);
        // At most one edge on each side of each changed place.
        QVERIFY(edges.size() <= 2 * places);
        qint64 fetched = 0;
        for (const ChunkList::Piece &piece : pieces) {
            if (index.contains(piece.sha256))
                continue;
            // Every piece still missing has to be an edge; no chunk is left to be fetched whole.
            QVERIFY(edges.contains(piece.sha256));
            const QByteArray chunk = fresh.mid(int(piece.offset), int(piece.size));
            ChunkEdges::Plan plan;
            QVERIFY(ChunkEdges::plan(*folder, edges.value(piece.sha256), ChunkBlocks::listOf(chunk.constData(), chunk.size()), &plan));
            // Only bytes from..to of the new chunk stand for what would travel.
            QByteArray range = chunk.mid(int(plan.from), int(plan.to - plan.from));
            QCOMPARE(ChunkEdges::build(*folder, edges.value(piece.sha256), plan, range), chunk);
            fetched += range.size();
            // Other bytes, or too few, never make a chunk.
            if (!range.isEmpty()) {
                // Flipping one bit makes the range's bytes wrong, and build must give nothing.
                range[0] = char(range.at(0) ^ 1);
                QVERIFY(ChunkEdges::build(*folder, edges.value(piece.sha256), plan, range).isEmpty());
                QVERIFY(ChunkEdges::build(*folder, edges.value(piece.sha256), plan, range.left(range.size() - 1)).isEmpty());
            }
            // Marks the chunk as held, so a later piece with the same hash is skipped and not
            // counted twice.
            index.insert(piece.sha256, ChunkAssembly::Source());
        }
        // For "a few bytes", 10 changed at one place: fetched must lie between 10 and 10 + 2 ×
        // blockSize.
        QVERIFY2(fetched >= changed && fetched <= changed + 2 * places * ChunkBlocks::blockSize,
                 qPrintable(QString::number(fetched)));
    }

    // A list for a chunk of another size is no plan.
    void refusesAListOfAnotherSize()
    {
        QTemporaryDir dir;
        const std::shared_ptr<Platform::SafeFolder> folder = Platform::SafeFolder::open(dir.path());
        ChunkEdges::Edge edge;
        // One byte over three blocks needs four block hashes, the last block partly filled.
        edge.piece.size = 3 * ChunkBlocks::blockSize + 1;
        ChunkEdges::Plan plan;
        // Lists of 0, 3 and 5 hashes do not fit a four-block chunk and give no plan.
        for (const qint64 blocks : {0, 3, 5})
            QVERIFY(!ChunkEdges::plan(*folder, edge, QByteArray(int(blocks * ChunkBlocks::hashBytes), 'x'), &plan));
        QVERIFY(ChunkEdges::plan(*folder, edge, QByteArray(4 * ChunkBlocks::hashBytes, 'x'), &plan));
        // With no matching old blocks in the empty folder, the range covers the whole chunk.
        QCOMPARE(plan.to - plan.from, edge.piece.size);
    }
};

QTEST_GUILESS_MAIN(TestChunkEdges)
#include "tst_chunkedges.moc"
