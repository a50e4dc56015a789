#include "fakeupdateserver.h"
#include "published.h"
#include "updateglobals.h"
#include "workerrun.h"

#include <QtTest>

using namespace TestSupport;

// Large files brought up to date from their chunks, and whole-file downloads that go on where a
// cut-off one ended: what travels, what ends up on disk, and that every failure still updates.
class TestDeltaUpdate : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<FakeUpdateServer> server;
    QString install;
    QString published;
    const QString version = QStringLiteral("5.3.0");
    static constexpr qint64 chunkFrom = 1024 * 1024;

    ServiceConfig config() const
    {
        ServiceConfig c;
        c.updatePrimary = server->base();
        c.updateAlternate = server->base();
        c.stallTimeoutSeconds = 30;
        return c;
    }
    QString prefix() const { return server->base() + QStringLiteral("/"); }
    QString local(const QString &relative) const { return install + QLatin1Char('/') + relative; }

    // The old scene and a new one with a few places changed and a block inserted.
    static QByteArray oldScene(int size = 6 * 1024 * 1024) { return noise(size, 11); }
    static QByteArray newScene(int size = 6 * 1024 * 1024)
    {
        QByteArray bytes = oldScene(size);
        for (int at : {100000, 2500000, 5000000})
            bytes.replace(at, 300, noise(300, at));
        bytes.insert(3500000, noise(50000, 3));
        return bytes;
    }

    QList<ServedFile> served(const QByteArray &scene) const
    {
        return {{QStringLiteral("root/"), QStringLiteral("VX-X.exe"), QByteArray("client v2")},
                {QStringLiteral("root/scene"), QStringLiteral("big.bin"), scene}};
    }

    static QString chunkOf(const QByteArray &bytes, qint64 at)
    {
        for (const Chunker::Chunk &c : Chunker::cutBytes(bytes)) {
            if (c.offset <= at && at < c.offset + c.size)
                return QString::fromLatin1(c.sha256.toHex());
        }
        return QString();
    }

    // Nothing of the attempt is left beside the installed files.
    void checkClean()
    {
        QVERIFY2(leftovers(install).isEmpty(), qPrintable(leftovers(install).join(' ')));
        QVERIFY(!QFileInfo::exists(local("_VX_CHUNKS")));
    }

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("update.net.debug=false")); }

    void init()
    {
        qunsetenv("VX_UPDATE_CHUNKS");
        work = std::make_unique<QTemporaryDir>();
        install = work->path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT/5.2.0.12345");
        published = work->path() + QStringLiteral("/published");
        QDir().mkpath(install);
        server = std::make_unique<FakeUpdateServer>(published);
        installRoot = QString(install).replace(QLatin1Char('/'), QLatin1Char('\\'));
        downloadRoot = installRoot;
        requestedVersion = version;
        writeFile(local("VantrixZMT.exe"), "client v1");
    }
    void cleanup()
    {
        qunsetenv("VX_UPDATE_CHUNKS");
        server.reset();
        work.reset();
    }

    // Only the chunks the change touched travel; the rest comes from the old file, or from
    // another file of the installation that holds them.
    void fetchesOnlyChangedChunks_data()
    {
        QTest::addColumn<QString>("oldAt");    // where the old scene lies, if anywhere
        QTest::addColumn<bool>("listFile");
        QTest::addColumn<int>("maxChunks");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("zstd"); // the store's objects as zstd frames rather than zlib streams
        const int small = 6 * 1024 * 1024;
        QTest::newRow("old file in place") << "scene/big.bin" << false << 4 << small << false;
        QTest::newRow("long list in a file of its own") << "scene/big.bin" << true << 5 << small << false;
        QTest::newRow("zstd objects, list file too") << "scene/big.bin" << true << 5 << small << true;
        QTest::newRow("chunks in another installed file") << "scene/copy.bin" << false << 4 << small << false;
        QTest::newRow("written past the file cache") << "scene/big.bin" << false << 4 << 40 * 1024 * 1024 + 4097 << false;
    }
    void fetchesOnlyChangedChunks()
    {
        QFETCH(QString, oldAt);
        QFETCH(bool, listFile);
        QFETCH(int, maxChunks);
        QFETCH(int, size);
        QFETCH(bool, zstd);
        const QByteArray scene = newScene(size);
        QList<ServedFile> files = served(scene);
        if (oldAt != QLatin1String("scene/big.bin"))
            files << ServedFile{QStringLiteral("root/scene"), QStringLiteral("copy.bin"), oldScene(size)};
        publishChunked(published, version, prefix(), files, chunkFrom, listFile, zstd);
        writeFile(local(oldAt), oldScene(size));
        const Outcome out = runWorker(config());
        QCOMPARE(out.sequence.last(), QStringLiteral("100"));
        QVERIFY(readFile(local("scene/big.bin")) == scene);
        // The scene is never asked for whole: the chunks at the edges of the four changes take
        // their block lists and a range each, and no other chunk is missing.
        QCOMPARE(server->fileRequests().filter("VX-X.exe"), QStringList{"files/root//VX-X.exe"});
        static const QRegularExpression closedRange(QStringLiteral("^bytes=\\d+-\\d+$"));
        for (int i = 0; i < server->fileRequests().size(); ++i)
            QVERIFY(server->fileRequests().at(i).endsWith("VX-X.exe") || closedRange.match(server->ranges().at(i)).hasMatch());
        QVERIFY2(server->chunkRequests().size() <= maxChunks, qPrintable(server->chunkRequests().join(' ')));
        // Near the changed bytes themselves (50,900), where whole chunks would be some 500,000.
        QVERIFY2(server->bodyBytes() < 2 * 50900, qPrintable(QString::number(server->bodyBytes())));
        // The bar counts what travelled, not the size of the file made.
        QVERIFY(out.bytes.last().second < scene.size() / 10);
        QCOMPARE(out.bytes.last().first, out.bytes.last().second);
        checkClean();
    }

    // Whatever goes wrong with the chunks, the file is fetched whole and the update ends well;
    // when that fails too, the installed file is untouched.
    void chunkFailuresFallBackToWholeFile_data()
    {
        using F = FakeUpdateServer::ChunkFault;
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("wholeFails");
        QTest::newRow("missing chunk") << int(F::Missing) << false;
        QTest::newRow("chunk with other bytes") << int(F::WrongBytes) << false;
        QTest::newRow("truncated chunk") << int(F::Truncated) << false;
        QTest::newRow("missing chunk, whole file fails too") << int(F::Missing) << true;
    }
    void chunkFailuresFallBackToWholeFile()
    {
        QFETCH(int, fault);
        QFETCH(bool, wholeFails);
        // A store without block lists: every missing chunk is fetched as its object.
        publishChunked(published, version, prefix(), served(newScene()), chunkFrom, false, false, false);
        writeFile(local("scene/big.bin"), oldScene());
        server->failChunk(chunkOf(newScene(), 2500000), FakeUpdateServer::ChunkFault(fault));
        if (wholeFails)
            server->failFile(QStringLiteral("big.bin"));
        const Outcome out = runWorker(config());
        if (wholeFails) {
            QCOMPARE(out.errors, QList<int>{-2});
            QVERIFY(readFile(local("scene/big.bin")) == oldScene());
            return;
        }
        QCOMPARE(out.sequence.last(), QStringLiteral("100"));
        QVERIFY(readFile(local("scene/big.bin")) == newScene());
        QVERIFY(server->fileRequests().contains("files/root/scene/big.bin"));
        checkClean();
    }

    // A chunk at the edge of a change is put together from the blocks here and a range of the
    // file only when all of that is sound; whatever the server does wrong, the chunk's object is
    // fetched instead and the file never whole.
    void edgeFaultsFetchTheChunk_data()
    {
        using F = FakeUpdateServer::Fault;
        using C = FakeUpdateServer::ChunkFault;
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("listFault"); // of every block list; -1 for none
        QTest::addColumn<int>("ranges");    // asked for
        QTest::addColumn<bool>("fromRanges");
        QTest::newRow("all sound") << int(F::None) << -1 << 4 << true;
        QTest::newRow("ranges ignored") << int(F::RangeIgnored) << -1 << 4 << false;
        QTest::newRow("another range sent") << int(F::RangeShifted) << -1 << 4 << false;
        QTest::newRow("ranges of other bytes") << int(F::RangeWrongBytes) << -1 << 4 << false;
        QTest::newRow("no block lists") << int(F::None) << int(C::Missing) << 0 << false;
        QTest::newRow("block lists cut short") << int(F::None) << int(C::Truncated) << 0 << false;
        // A list naming other blocks finds fewer of them here: longer ranges, still sound.
        QTest::newRow("block lists with other names") << int(F::None) << int(C::WrongBytes) << 4 << true;
    }
    void edgeFaultsFetchTheChunk()
    {
        QFETCH(int, fault);
        QFETCH(int, listFault);
        QFETCH(int, ranges);
        QFETCH(bool, fromRanges);
        publishChunked(published, version, prefix(), served(newScene()), chunkFrom);
        writeFile(local("scene/big.bin"), oldScene());
        QDirIterator lists(published + QStringLiteral("/chunks"), {"*.blocks"}, QDir::Files, QDirIterator::Subdirectories);
        while (listFault >= 0 && lists.hasNext())
            server->failChunk(QFileInfo(lists.next()).fileName(), FakeUpdateServer::ChunkFault(listFault));
        server->setFault(FakeUpdateServer::Fault(fault));
        const Outcome out = runWorker(config());
        QCOMPARE(out.sequence.last(), QStringLiteral("100"));
        QVERIFY(readFile(local("scene/big.bin")) == newScene());
        // The scene only ever by ranges, and chunk objects only where those could not serve.
        QCOMPARE(server->fileRequests().filter("big.bin").size(), ranges);
        QCOMPARE(server->ranges().filter(QRegularExpression(QStringLiteral("^bytes=\\d+-\\d+$"))).size(), ranges);
        const QStringList objects = server->chunkRequests().filter(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")));
        QVERIFY2(fromRanges == objects.isEmpty(), qPrintable(objects.join(' ')));
        checkClean();
    }

    // A file rewritten through and through is fetched whole at once, not as thousands of chunks.
    void rewrittenFileGoesWhole_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("cut through") << 6 * 1024 * 1024;
        QTest::newRow("judged from samples") << 40 * 1024 * 1024;
    }
    void rewrittenFileGoesWhole()
    {
        QFETCH(int, size);
        const QByteArray scene = noise(size, 99);
        publishChunked(published, version, prefix(), served(scene), chunkFrom);
        writeFile(local("scene/big.bin"), oldScene(size));
        const Outcome out = runWorker(config());
        QCOMPARE(out.sequence.last(), QStringLiteral("100"));
        QVERIFY(readFile(local("scene/big.bin")) == scene);
        QVERIFY(server->chunkRequests().isEmpty());
        QVERIFY(server->fileRequests().contains("files/root/scene/big.bin"));
        checkClean();
    }

    // A listing that does not describe the file is not used: the file is fetched whole.
    void listingThatLiesIsNotUsed()
    {
        // The chunks of the old scene listed for the new one: assembled, it would not verify.
        QList<ServedFile> files = served(newScene());
        publishChunked(published, version, prefix(), files, chunkFrom);
        QByteArray manifest = readFile(published + QStringLiteral("/manifests/5.3.0.xml"));
        const QString lie = chunkListXml(published, oldScene());
        const int from = manifest.indexOf("<chunks>");
        const int to = manifest.indexOf("</chunks>") + 9;
        manifest.replace(from, to - from, lie.toUtf8());
        writeFile(published + QStringLiteral("/manifests/5.3.0.xml"), manifest);
        writeFile(local("scene/big.bin"), oldScene());
        const Outcome out = runWorker(config());
        QCOMPARE(out.sequence.last(), QStringLiteral("100"));
        QVERIFY(readFile(local("scene/big.bin")) == newScene());
        QVERIFY(server->fileRequests().contains("files/root/scene/big.bin"));
        checkClean();
    }

    // Chunks fetched by a failed attempt wait for the next one, which fetches only the rest.
    void retryFetchesOnlyWhatIsStillMissing()
    {
        publishChunked(published, version, prefix(), served(newScene()), chunkFrom, false, false, false);
        writeFile(local("scene/big.bin"), oldScene());
        const QString missing = chunkOf(newScene(), 2500000);
        server->failChunk(missing, FakeUpdateServer::ChunkFault::Missing);
        server->failFile(QStringLiteral("big.bin"));
        QCOMPARE(runWorker(config()).errors, QList<int>{-2});
        const int first = server->chunkRequests().size();
        QVERIFY(first > 1);

        server->reset();
        const Outcome out = runWorker(config());
        QCOMPARE(out.sequence.last(), QStringLiteral("100"));
        // Besides the asking for its block list, which a store from before them does not have.
        QCOMPARE(server->chunkRequests(), (QStringList{missing + QStringLiteral(".blocks"), missing}));
        QVERIFY(server->fileRequests().filter("big.bin").isEmpty());
        QVERIFY(readFile(local("scene/big.bin")) == newScene());
        checkClean();
    }

    // An updater without chunk support reads the same tree and fetches whole files.
    void chunksSwitchedOff()
    {
        publishChunked(published, version, prefix(), served(newScene()), chunkFrom, false);
        writeFile(local("scene/big.bin"), oldScene());
        qputenv("VX_UPDATE_CHUNKS", "0");
        const Outcome out = runWorker(config());
        QCOMPARE(out.sequence.last(), QStringLiteral("100"));
        QVERIFY(server->chunkRequests().isEmpty());
        QVERIFY(readFile(local("scene/big.bin")) == newScene());
        checkClean();
    }

    // A whole-file download cut off at 90 % goes on from there in the next attempt where the
    // server allows it, and starts over where it does not or what was kept is damaged.
    void resumeCutOffDownload_data()
    {
        QTest::addColumn<int>("secondFault");
        QTest::addColumn<bool>("damage");
        QTest::addColumn<bool>("askedAgainWhole");
        QTest::addColumn<int>("maxPercent"); // of the file the second attempt fetches
        QTest::newRow("range honoured") << int(FakeUpdateServer::Fault::None) << false << false << 50;
        QTest::newRow("range ignored") << int(FakeUpdateServer::Fault::RangeIgnored) << false << false << 101;
        QTest::newRow("kept part damaged") << int(FakeUpdateServer::Fault::None) << true << true << 151;
    }
    void resumeCutOffDownload()
    {
        QFETCH(int, secondFault);
        QFETCH(bool, damage);
        QFETCH(bool, askedAgainWhole);
        QFETCH(int, maxPercent);
        const QByteArray scene = newScene();
        publish(published, version, prefix(), served(scene));
        writeFile(local("VantrixZMT.exe"), "client v2");
        writeFile(local("scene/big.bin"), oldScene());
        server->setFault(FakeUpdateServer::Fault::FileCut);
        QCOMPARE(runWorker(config()).errors, QList<int>{-2});
        // What arrived is kept: most of the file, though not all that was sent before the cut.
        const QString partial = local("scene/big.bin_DOWN_VX_DELETE");
        const qint64 kept = QFileInfo(partial).size();
        QVERIFY2(kept > scene.size() / 2 && kept <= scene.size() * 9 / 10, qPrintable(QString::number(kept)));
        if (damage) {
            QFile file(partial);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(1000);
            file.write("damaged");
        }

        server->reset();
        server->setFault(FakeUpdateServer::Fault(secondFault));
        const Outcome out = runWorker(config());
        QCOMPARE(out.sequence.last(), QStringLiteral("100"));
        QVERIFY(readFile(local("scene/big.bin")) == scene);
        QStringList ranges{QStringLiteral("bytes=%1-").arg(kept)};
        if (askedAgainWhole)
            ranges << QString();
        QCOMPARE(server->ranges().filter("bytes") + server->ranges().mid(1), ranges);
        QVERIFY2(server->bodyBytes() * 100 <= scene.size() * maxPercent, qPrintable(QString::number(server->bodyBytes())));
        QVERIFY(readFile(local("VantrixZMT.exe")) == "client v2");
        checkClean();
    }
};

QTEST_GUILESS_MAIN(TestDeltaUpdate)
#include "tst_deltaupdate.moc"
