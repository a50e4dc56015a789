/*
 * Checks the content-defined cutter and the chunk list format that carries its output. Every test
 * builds seeded random or zero data, cuts it with Chunker::cutBytes or cutFile, and checks the
 * result with wellCut and hashes. The edit test compares the cuts before and after one change. The
 * file test compares the streaming reader chunk by chunk with the in-memory cut. The list tests
 * take pieces through ChunkList::listDocument and parseDocument and back, then start from an
 * accepted list or document and spoil one part per data row.
 */
#include "core/chunker.h"
#include "core/chunklist.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>

using Chunker::Chunk;
using ChunkList::Piece;

// The cutting rule that publisher and updater share: an edit disturbs only the chunks around it,
// chunk sizes stay in their bounds, the file reader cuts as the in-memory one does; and the
// listing of chunks that a manifest or list file carries.
class TestChunker : public QObject
{
    Q_OBJECT
private:
    // The bytes depend only on size and seed, so every run cuts the same data, and different seeds
    // keep inserted bytes unlike the original. Each step adds a fixed constant to the state,
    // scrambles it with xor-shifts and multiplies, and writes the 64-bit result low byte first.
    // The inner bound trims the last group: size 10 gives one full group of 8 and the first 2
    // bytes of the next. Size 0 gives an empty array.
    static QByteArray randomBytes(qint64 size, std::uint64_t seed)
    {
        // Uninitialized costs nothing here because the loop below writes every byte.
        QByteArray bytes(int(size), Qt::Uninitialized);
        std::uint64_t state = seed;
        for (qint64 i = 0; i < size; i += 8) {
            state += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = (state ^ (state >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            for (qint64 k = 0; k < 8 && i + k < size; ++k)
                bytes[int(i + k)] = char(z >> (8 * k));
        }
        return bytes;
    }
    // Duplicate contents collapse into one entry, so set differences built from this count
    // distinct chunk contents, not positions.
    static QSet<QByteArray> hashes(const QVector<Chunk> &chunks)
    {
        QSet<QByteArray> set;
        for (const Chunk &chunk : chunks)
            set.insert(chunk.sha256);
        return set;
    }
    // Every chunk follows the one before, the last ends with the data, and all but the last are
    // of a size the rule allows.
    static bool wellCut(const QVector<Chunk> &chunks, qint64 size)
    {
        // An empty list passes only for size 0, because at stays 0. Only the last chunk may be
        // below minSize, but it must still be above zero. A digest must be the raw 32 bytes, not
        // hex text.
        qint64 at = 0;
        for (int i = 0; i < chunks.size(); ++i) {
            const Chunk &chunk = chunks.at(i);
            const bool last = i == chunks.size() - 1;
            if (chunk.offset != at || chunk.size <= 0 || chunk.size > Chunker::maxSize
                || (!last && chunk.size < Chunker::minSize) || chunk.sha256.size() != 32)
                return false;
            at += chunk.size;
        }
        return at == size;
    }
    // Setting stored to size / 2 + 11 makes it differ from both size and offset, so a round trip
    // that swapped two fields would fail. For example, a chunk of 60000 bytes gets stored 30011.
    static QVector<Piece> piecesOf(const QVector<Chunk> &chunks)
    {
        QVector<Piece> pieces;
        for (const Chunk &chunk : chunks)
            pieces << Piece{chunk.sha256, chunk.offset, chunk.size, chunk.size / 2 + 11};
        return pieces;
    }

private slots:
    // An edit at "at" that removes some bytes and inserts others. "boundary" places it relative
    // to the original's n-th cut instead (at is then added to that cut's offset).
    void editTouchesOnlyItsChunks_data()
    {
        // A boundary of -1 makes at an absolute position. Any other value counts at from the
        // offset of that cut in the original, so at -1 with boundary 20 is the last byte of the
        // chunk before cut 20.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("boundary");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("inserted");
        // 4 << 20 is 4 MiB, and the edit lands 12345 bytes past the 2 MiB mark.
        QTest::newRow("insertion in the middle") << qint64(4 << 20) << -1 << qint64(2 * 1024 * 1024 + 12345) << 0 << 777;
        QTest::newRow("deletion in the middle") << qint64(4 << 20) << -1 << qint64(1900000) << 5000 << 0;
        QTest::newRow("one byte replaced") << qint64(4 << 20) << -1 << qint64(3000000) << 1 << 1;
        QTest::newRow("first byte after a cut") << qint64(4 << 20) << 20 << qint64(0) << 1 << 1;
        QTest::newRow("last byte before a cut") << qint64(4 << 20) << 20 << qint64(-1) << 1 << 1;
        QTest::newRow("insertion at a cut") << qint64(4 << 20) << 30 << qint64(0) << 0 << 100;
        QTest::newRow("insertion at the start") << qint64(4 << 20) << -1 << qint64(0) << 0 << 64;
        // at equals the data size, so replace removes nothing and the bytes are appended at the
        // end.
        QTest::newRow("bytes appended") << qint64(4 << 20) << -1 << qint64(4 << 20) << 0 << 5000;
        QTest::newRow("smaller than one chunk") << qint64(10000) << -1 << qint64(5000) << 10 << 20;
        // An empty original has no chunks, so every fresh chunk counts as added and the
        // at-most-three bound limits how 3000 bytes may be cut.
        QTest::newRow("empty file grows") << qint64(0) << -1 << qint64(0) << 0 << 3000;
    }
    void editTouchesOnlyItsChunks()
    {
        QFETCH(qint64, size);
        QFETCH(int, boundary);
        QFETCH(qint64, at);
        QFETCH(int, removed);
        QFETCH(int, inserted);
        const QByteArray before = randomBytes(size, 1);
        const QVector<Chunk> old = Chunker::cutBytes(before);
        if (boundary >= 0) {
            // The row's cut must exist in the original; rows 20 and 30 rely on 4 MiB holding more
            // than 30 chunks.
            QVERIFY(boundary < old.size());
            at += old.at(boundary).offset;
        }
        QByteArray after = before;
        // replace removes removed bytes at at and puts the new bytes there. Seed 2 keeps the
        // inserted bytes unlike the surrounding data.
        after.replace(int(at), removed, randomBytes(inserted, 2));
        const QVector<Chunk> fresh = Chunker::cutBytes(after);
        QVERIFY(wellCut(old, before.size()));
        QVERIFY(wellCut(fresh, after.size()));

        const QSet<QByteArray> added = hashes(fresh) - hashes(old);
        const QSet<QByteArray> lost = hashes(old) - hashes(fresh);
        // An edit may change the chunk that holds it and the neighbours whose cut points move, so
        // at most three contents may appear and three vanish. The message prints both counts.
        QVERIFY2(added.size() <= 3 && lost.size() <= 3, qPrintable(QStringLiteral("%1 %2").arg(added.size()).arg(lost.size())));
        // The chunks before the edit stay where they were; those well behind it move by the
        // difference in length and are otherwise the same.
        const qint64 shift = inserted - removed;
        // The fresh chunk starting at the given offset must have the same digest and size. The
        // lookup returns false when no fresh chunk starts there at all.
        const auto has = [&](const Chunk &chunk, qint64 offset) {
            for (const Chunk &other : fresh) {
                if (other.offset == offset)
                    return other.sha256 == chunk.sha256 && other.size == chunk.size;
            }
            return false;
        };
        // Chunks between the edit and the margin of four largest chunks past it are not checked;
        // cuts there may still be settling. Example: the deletion row removes 5000 bytes at
        // 1900000, so shift is -5000 and an old chunk at 3000000 must be found at 2995000.
        for (const Chunk &chunk : old) {
            // The last chunk ends with the data, not where its content says: it may grow.
            if (chunk.offset + chunk.size <= at && chunk.offset + chunk.size < before.size())
                QVERIFY2(has(chunk, chunk.offset), qPrintable(QString::number(chunk.offset)));
            else if (chunk.offset >= at + removed + 4 * Chunker::maxSize)
                QVERIFY2(has(chunk, chunk.offset + shift), qPrintable(QString::number(chunk.offset)));
        }
    }

    void sizesOnRandomData()
    {
        // 8 MiB of seed-3 data is enough chunks for a stable average.
        const QByteArray bytes = randomBytes(8 << 20, 3);
        const QVector<Chunk> chunks = Chunker::cutBytes(bytes);
        QVERIFY(wellCut(chunks, bytes.size()));
        // The last chunk is left out of both the byte count and the chunk count, because its size
        // is set by where the data ends, not by the content.
        const qint64 average = (bytes.size() - chunks.last().size) / (chunks.size() - 1);
        QVERIFY2(average >= 40 * 1024 && average <= 100 * 1024, qPrintable(QString::number(average)));
    }

    // The file reader reads a block at a time and carries what it has not cut into the next.
    void fileCutsAsBytes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("zeros");
        QTest::newRow("empty") << qint64(0) << false;
        QTest::newRow("below the smallest chunk") << qint64(Chunker::minSize - 1) << false;
        QTest::newRow("a few chunks") << qint64(700000) << false;
        // These rows end exactly on, and one byte past, a read block plus the largest chunk, as
        // the row names state, so what the reader carries from one block into the next is tested
        // at its edge.
        QTest::newRow("one read block and the largest chunk") << qint64(8 * 1024 * 1024 + Chunker::maxSize) << false;
        QTest::newRow("one byte more") << qint64(8 * 1024 * 1024 + Chunker::maxSize + 1) << false;
        QTest::newRow("several read blocks") << qint64(19 * 1024 * 1024 + 4321) << false;
        // Zeros give the content no cut points, so every cut comes from the maxSize limit.
        QTest::newRow("zeros, every chunk the largest") << qint64(9 * 1024 * 1024 + 77) << true;
    }
    void fileCutsAsBytes()
    {
        QFETCH(qint64, size);
        QFETCH(bool, zeros);
        const QByteArray bytes = zeros ? QByteArray(int(size), '\0') : randomBytes(size, 4);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.bin"));
        QFile file(path);
        // The write must take all size bytes. Closing flushes the file before cutFile opens it.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == size);
        file.close();
        bool ok = false;
        const QVector<Chunk> read = Chunker::cutFile(path, &ok);
        QVERIFY(ok);
        const QVector<Chunk> held = Chunker::cutBytes(bytes);
        QVERIFY(wellCut(read, size));
        // The two cutters must agree chunk for chunk on offset, size and digest, not just on the
        // count.
        QCOMPARE(read.size(), held.size());
        for (int i = 0; i < read.size(); ++i) {
            QCOMPARE(read.at(i).offset, held.at(i).offset);
            QCOMPARE(read.at(i).size, held.at(i).size);
            QCOMPARE(read.at(i).sha256, held.at(i).sha256);
        }
        if (!read.isEmpty())
            QCOMPARE(read.first().sha256, Chunker::sha256(bytes.constData(), read.first().size));

        // A path that does not exist must set ok to false; the returned list is not used.
        Chunker::cutFile(dir.filePath(QStringLiteral("missing")), &ok);
        QVERIFY(!ok);
    }

    void listRoundTrip()
    {
        const QByteArray bytes = randomBytes(1 << 20, 5);
        const QVector<Piece> pieces = piecesOf(Chunker::cutBytes(bytes));
        bool ok = false;
        // parseDocument must set ok to true for a document that listDocument wrote.
        const QVector<Piece> back = ChunkList::parseDocument(ChunkList::listDocument(pieces), &ok);
        QVERIFY(ok);
        QCOMPARE(back.size(), pieces.size());
        for (int i = 0; i < back.size(); ++i) {
            QCOMPARE(back.at(i).sha256, pieces.at(i).sha256);
            QCOMPARE(back.at(i).offset, pieces.at(i).offset);
            QCOMPARE(back.at(i).size, pieces.at(i).size);
            QCOMPARE(back.at(i).stored, pieces.at(i).stored);
        }
        QVERIFY(ChunkList::covers(back, bytes.size()));
        // An empty list covers exactly zero bytes.
        QVERIFY(ChunkList::covers({}, 0));
        // Chunks are stored as chunks/, then the first two lower-case hex digits of the digest,
        // then the full hex; a digest starting ab... goes under chunks/ab/.
        QCOMPARE(ChunkList::storePath(pieces.first().sha256),
                 QStringLiteral("chunks/") + pieces.first().sha256.toHex().left(2) + QLatin1Char('/')
                     + pieces.first().sha256.toHex());
    }

    // What a list must not do to be taken: each row spoils the second of three pieces.
    void coversRefuses_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("gap") << "gap";
        QTest::newRow("overlap") << "overlap";
        QTest::newRow("piece above the largest chunk") << "oversize";
        QTest::newRow("empty piece") << "empty";
        QTest::newRow("total too short") << "short";
        QTest::newRow("total too long") << "long";
        QTest::newRow("stored beyond the bound") << "stored";
        QTest::newRow("nothing stored") << "nothing";
    }
    void coversRefuses()
    {
        QFETCH(QString, fault);
        const QByteArray sha(32, 'x');
        QVector<Piece> pieces{{sha, 0, 100000, 60000}, {sha, 100000, 50000, 50000}, {sha, 150000, 20000, 1}};
        qint64 total = 170000;
        QVERIFY(ChunkList::covers(pieces, total));
        Piece &second = pieces[1];
        if (fault == QLatin1String("gap"))
            second.offset += 1;
        else if (fault == QLatin1String("overlap"))
            second.offset -= 1;
        else if (fault == QLatin1String("oversize")) {
            // The third piece and the total follow the enlarged piece, so size is the only fault
            // left in the list.
            second.size = Chunker::maxSize + 1;
            pieces[2].offset = second.offset + second.size;
            total = pieces[2].offset + pieces[2].size;
        } else if (fault == QLatin1String("empty")) {
            // With the second piece empty, the third moves back to 100000 and the total becomes
            // 120000, so only the empty piece is at fault.
            second.size = 0;
            pieces[2].offset = second.offset;
            total = pieces[2].offset + pieces[2].size;
        } else if (fault == QLatin1String("short"))
            total -= 1;
        else if (fault == QLatin1String("long"))
            total += 1;
        else if (fault == QLatin1String("stored"))
            second.stored = ChunkList::storedBound(second.size) + 1;
        else if (fault == QLatin1String("nothing"))
            second.stored = 0;
        QVERIFY(!ChunkList::covers(pieces, total));
    }

    // A list file comes from the server: only one <chunks> of plain <chunk> elements with
    // lower-case hashes and plain decimal numbers is read.
    void parseRefuses_data()
    {
        // This is 64 lower-case hex digits, the form a valid hash must take.
        const QByteArray hash(64, 'a');
        const auto chunk = [&](const QByteArray &attributes) -> QByteArray {
            return "<?xml version=\"1.0\"?><chunks>" + attributes + "</chunks>";
        };
        const QByteArray good = "sha256=\"" + hash + "\" offset=\"0\" size=\"5\" stored=\"13\"";
        // The helper finds name=" in the good attributes, skips the name, the equals sign and the
        // quote (hence + 2), and replaces everything up to the closing quote. For example,
        // with("size", "+5") gives size="+5" and leaves the other attributes alone.
        const auto with = [&](const char *name, const QByteArray &value) -> QByteArray {
            QByteArray attributes = good;
            const int start = attributes.indexOf(QByteArray(name) + "=\"") + int(qstrlen(name)) + 2;
            attributes.replace(start, attributes.indexOf('"', start) - start, value);
            return chunk("<chunk " + attributes + "/>");
        };
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("taken");
        QTest::newRow("sound") << chunk("<chunk " + good + "/>") << true;
        // A document with no XML declaration and no chunk elements is still accepted as an empty
        // list.
        QTest::newRow("empty list") << QByteArray("<chunks/>") << true;
        // A document type declaration is refused even though the root and its content would be
        // accepted.
        QTest::newRow("document type") << QByteArray("<!DOCTYPE chunks [<!ENTITY e \"x\">]><chunks/>") << false;
        QTest::newRow("other root") << QByteArray("<list><chunk " + good + "/></list>") << false;
        QTest::newRow("other child") << chunk("<piece " + good + "/>") << false;
        QTest::newRow("nested chunk") << chunk("<chunk " + good + "><chunk " + good + "/></chunk>") << false;
        QTest::newRow("cut short") << QByteArray("<chunks><chunk " + good + "/>") << false;
        QTest::newRow("missing size") << chunk("<chunk sha256=\"" + hash + "\" offset=\"0\" stored=\"13\"/>") << false;
        QTest::newRow("upper-case hash") << with("sha256", QByteArray(64, 'A')) << false;
        QTest::newRow("short hash") << with("sha256", QByteArray(63, 'a')) << false;
        QTest::newRow("hash not hex") << with("sha256", QByteArray(63, 'a') + "g") << false;
        QTest::newRow("plus sign") << with("size", "+5") << false;
        QTest::newRow("minus sign") << with("offset", "-1") << false;
        QTest::newRow("leading space") << with("size", " 5") << false;
        QTest::newRow("trailing space") << with("stored", "13 ") << false;
        QTest::newRow("exponent") << with("size", "1e3") << false;
        QTest::newRow("hex number") << with("offset", "0x10") << false;
        QTest::newRow("empty number") << with("stored", "") << false;
        // Nineteen ones is 1111111111111111111, which is below the signed 64-bit maximum, yet the
        // number is still refused.
        QTest::newRow("too many digits") << with("offset", QByteArray(19, '1')) << false;
    }
    void parseRefuses()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, taken);
        // ok starts as the opposite of the expected result, so the comparison proves that
        // parseDocument writes ok in both cases.
        bool ok = !taken;
        const QVector<Piece> pieces = ChunkList::parseDocument(document, &ok);
        QCOMPARE(ok, taken);
        if (!taken)
            QVERIFY(pieces.isEmpty());
    }
};

// Runs the tests under QCoreApplication. The moc include is needed because the Q_OBJECT class
// lives in this .cpp file.
QTEST_GUILESS_MAIN(TestChunker)
#include "tst_chunker.moc"
