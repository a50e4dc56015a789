/*
 * Tests the update worker end to end against a FakeUpdateServer that serves a published tree from
 * a temporary folder. Each test publishes version 5.3.0 or sets a raw manifest, may inject a
 * server fault, lays out installed files, runs the worker through runWorker with a ServiceConfig,
 * and then checks the Outcome together with the server's request log and the files on disk. A
 * successful run shows the progress values 10, 20, 30, 40, 70, 100. In the string form of the
 * sequence, "e-1" marks a failure before any file download and "e-2" a failure during downloads.
 * init rebuilds the folder, the server and the worker's global roots before every test, and
 * cleanup drops them after it.
 */
#include "fakeupdateserver.h"
#include "filesync.h"
#include "platform/fileguard.h"
#include "platform/paths.h"
#include "platform/safefolder.h"
#include "needed.h"
#include "published.h"
#include "smallfs.h"
#include "testkey.h"
#include "updateglobals.h"
#include "updatework.h"
#include "workerrun.h"

#include <QtTest>

using namespace TestSupport;

// The worker against a fake update server: progress and error sequences, what is fetched, what
// ends up on disk.
class TestUpdateWork : public QObject
{
    Q_OBJECT
private:
    // Owns every path the test touches, the installation and the published tree included, so each
    // test starts from an empty folder.
    std::unique_ptr<QTemporaryDir> work;
    // Serves the manifest and the files from published; its request, file-request and connection
    // logs are what the tests assert on.
    std::unique_ptr<FakeUpdateServer> server;
    QString install;   // installation directory
    QString published; // the server's tree
    // Both published and requested, so it also shows up in the manifest query as "version=5.3.0".
    const QString version = QStringLiteral("5.3.0");

    // The base URL with a trailing slash: the download prefix that publish and manifestXml write
    // into the manifest.
    QString prefix() const { return server->base() + QStringLiteral("/"); }

    // Primary and alternate both point at the one fake server, so a worker that falls back to the
    // alternate still reaches it. Callers that test stalls pass a one-second window.
    ServiceConfig config(int stall = 30) const
    {
        ServiceConfig c;
        c.updatePrimary = server->base();
        c.updateAlternate = server->base();
        c.stallTimeoutSeconds = stall;
        return c;
    }

    // Version 5.3.0 as served: a client, a file in a subfolder, a top-level file.
    QList<ServedFile> servedFiles() const
    {
        // "root/" maps to the installation folder itself. Its trailing slash is why requests read
        // "files/root//…". The client is served as VX-X.exe but lands under the installed client's
        // name.
        return {
            {QStringLiteral("root/"), QStringLiteral("VX-X.exe"), QByteArray("client v2")},
            {QStringLiteral("root/bin"), QStringLiteral("a.dll"), QByteArray("library a v2")},
            {QStringLiteral("root/"), QStringLiteral("readme.txt"), QByteArray("readme, unchanged")},
        };
    }

    // Forward-slash paths for the test's own checks, while the worker is handed the backslash form
    // of the same root in init.
    QString local(const QString &relative) const { return install + QLatin1Char('/') + relative; }

    // A short stall window only where the server really stalls: with it, a loaded machine that
    // takes a second to answer a healthy request would turn that row into a stall.
    static int windowFor(FakeUpdateServer::Fault fault)
    {
        using F = FakeUpdateServer::Fault;
        // Example: FileStall gets 1 second, so the watchdog ends the row quickly; FileStatus gets
        // 30, so an answer that arrives late still counts as an answer.
        const bool slow = fault == F::ManifestStall || fault == F::ManifestTrickle || fault == F::FileStall
                          || fault == F::FileTrickle;
        return slow ? 1 : 30;
    }

private slots:
    // A line per download drowned the one that says what failed.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("update.net.debug=false")); }

    // Runs before every test row, so no test sees another's files, server state or globals.
    void init()
    {
        work = std::make_unique<QTemporaryDir>();
        // The depth below the work folder matters: hostilePaths names its landings relative to
        // this nesting, e.g. four ".." from install/root reach "Program Files".
        install = work->path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT/5.2.0.12345");
        published = work->path() + QStringLiteral("/published");
        QDir().mkpath(install);
        // Built on published before anything is published, so each test decides what the tree
        // holds.
        server = std::make_unique<FakeUpdateServer>(published);
        // The window hands the worker backslash roots; the file layer must take them.
        installRoot = QString(install).replace(QLatin1Char('/'), QLatin1Char('\\'));
        // Downloads land beside the installed files, which is why leftovers(install) finds their
        // temporary names.
        downloadRoot = installRoot;
        // The version the worker asks for; fullRun checks it in the first request's query.
        requestedVersion = version;
    }
    void cleanup()
    {
        // The server, which serves from inside the temporary folder, is destroyed before that
        // folder is deleted.
        server.reset();
        work.reset();
    }

    void fullRun_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::newRow("manifest as it is") << false;
        QTest::newRow("manifest compressed") << true;
    }
    void fullRun()
    {
        QFETCH(bool, compressed);
        // The manifest is then served compressed, and the run must still yield the same notes and
        // files.
        if (compressed)
            server->setFault(FakeUpdateServer::Fault::ManifestDeflated);
        publish(published, version, prefix(), servedFiles(), QStringLiteral("<b>new</b> things"));
        // An older client under its installed name must be replaced. The readme already matches
        // what is served, so it must not be fetched.
        writeFile(local("VantrixZMT.exe"), "client v1");
        writeFile(local("readme.txt"), "readme, unchanged");
        // bin/ does not exist yet.
        const Outcome out = runWorker(config());
        // Each stage reports once, in order; 70 follows the downloads and 100 ends the run.
        QCOMPARE(out.pros, QList<int>({10, 20, 30, 40, 70, 100}));
        QVERIFY(out.errors.isEmpty());
        // The note reaches the caller with its markup untouched.
        QCOMPARE(out.notes, QStringList{"<b>new</b> things"});
        QCOMPARE(readFile(local("VantrixZMT.exe")), QByteArray("client v2"));
        QCOMPARE(readFile(local("bin/a.dll")), QByteArray("library a v2"));
        // The served name VX-X.exe is never written as such; its bytes go to the installed client
        // name.
        QVERIFY(!QFile::exists(local("VX-X.exe")));
        // Only the two changed files are asked for, the readme being current; the double slash
        // comes from the "root/" path.
        QCOMPARE(server->fileRequests(), QStringList({"files/root//VX-X.exe", "files/root/bin/a.dll"}));
        QVERIFY(leftovers(install).isEmpty());
        QVERIFY(server->requests().first().startsWith("/getVersionFile.htm?version=5.3.0"));
    }

    // Many files travel over a few kept-alive connections, not one each; what a server does to
    // such a batch that a client can legitimately get over still ends in the whole update.
    void connectionsAreReused_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("asked");  // file requests the server sees
        QTest::addColumn<bool>("reused"); // connections carry more than one answer, else one each
        using F = FakeUpdateServer::Fault;
        // 41 file requests: the 40 files plus the one asked again after the reset.
        QTest::newRow("as served") << int(F::None) << 40 << true;
        QTest::newRow("reset mid-batch, retried: the update succeeds") << int(F::FileReset) << 41 << true;
        // When every connection is dropped after one answer, the count is one per file plus the
        // manifest's: 1 + 40 = 41.
        QTest::newRow("unasked answer after each body, dropped with its connection: the update succeeds")
            << int(F::JunkAfterBody) << 40 << false;
    }
    void connectionsAreReused()
    {
        QFETCH(int, fault);
        QFETCH(int, asked);
        QFETCH(bool, reused);
        QList<ServedFile> files;
        for (int i = 0; i < 40; ++i)
            files << ServedFile{"root/many", QString("f%1.dat").arg(i), "v2 " + QByteArray::number(i)};
        publish(published, version, prefix(), files);
        server->setFault(FakeUpdateServer::Fault(fault));
        const Outcome out = runWorker(config());
        // Whatever the fault, the run must reach 100.
        QCOMPARE(out.sequence.last(), QString("100"));
        QCOMPARE(server->fileRequests().size(), asked);
        // The session keeps at most six connections to one host at a time, but on a loaded machine it
        // reopens some (nine in all were seen); one connection per file would be forty.
        if (reused)
            QVERIFY2(server->connections() <= 20, qPrintable(QString::number(server->connections())));
        else
            QCOMPARE(server->connections(), 1 + asked); // the manifest's own too
        // Every one of the forty files must end up installed with its served bytes.
        QCOMPARE(readTree(install), installedForm(files));
    }

    void allCurrentFetchesNothing()
    {
        publish(published, version, prefix(), servedFiles());
        // installedForm maps relative paths to bytes; the client's served name is swapped for its
        // installed name so the installation already matches.
        for (const auto &[relative, bytes] : installedForm(servedFiles()).toStdMap())
            writeFile(local(relative == "VX-X.exe" ? "VantrixZMT.exe" : relative), bytes);
        const Outcome out = runWorker(config());
        // With nothing to fetch, the run still passes through every stage to 100.
        QCOMPARE(out.sequence, QStringList({"10", "20", "30", "40", "70", "100"}));
        QVERIFY(server->fileRequests().isEmpty());
    }

    // Failures before any download: what is emitted, and nothing is written.
    void manifestFailures_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QStringList>("sequence");
        const int none = int(FakeUpdateServer::Fault::None);
        // Rows with a transport fault fail before 10 is reported, because no manifest ever
        // arrived.
        QTest::newRow("HTTP 500") << int(FakeUpdateServer::Fault::ManifestStatus) << QByteArray()
                                  << QStringList{"e-1"};
        QTest::newRow("stalled") << int(FakeUpdateServer::Fault::ManifestStall) << QByteArray()
                                 << QStringList{"e-1"};
        QTest::newRow("a byte at a time") << int(FakeUpdateServer::Fault::ManifestTrickle) << QByteArray()
                                          << QStringList{"e-1"};
        QTest::newRow("never ends") << int(FakeUpdateServer::Fault::ManifestEndless) << QByteArray()
                                    << QStringList{"e-1"};
        QTest::newRow("expands to 64 MiB") << int(FakeUpdateServer::Fault::ManifestBomb) << QByteArray()
                                           << QStringList{"e-1"};
        // A manifest that arrives but cannot be parsed gets as far as 10, then fails.
        QTest::newRow("not XML") << none << QByteArray("<html><body>maintenance") << QStringList{"10", "e-1"};
        // Parsed manifests reach 20 and fail when no file is left to install: an empty list, no
        // files element, or only an entry under the installed client's own name.
        QTest::newRow("empty files") << none << QByteArray("<u><prefix>x</prefix><files/></u>")
                                     << QStringList{"10", "20", "e-1"};
        QTest::newRow("no files element") << none << QByteArray("<u><note>n</note></u>")
                                          << QStringList{"10", "20", "e-1"};
        QTest::newRow("client filtered away") << none
                                              << QByteArray("<u><files><f name=\"VantrixZMT.exe\" "
                                                            "path=\"r/\" hashCode=\"1\"/></files></u>")
                                              << QStringList{"10", "20", "e-1"};
        QTest::newRow("connection refused") << int(FakeUpdateServer::Fault::Refused) << QByteArray()
                                            << QStringList{"e-1"};
        QTest::newRow("banner before the request") << int(FakeUpdateServer::Fault::EarlyBytes) << QByteArray()
                                                   << QStringList{"e-1"};
        QTest::newRow("header lines without end") << int(FakeUpdateServer::Fault::ManifestEndlessHeader)
                                                  << QByteArray() << QStringList{"e-1"};
        QTest::newRow("trailer without end") << int(FakeUpdateServer::Fault::ManifestEndlessTrailer) << QByteArray()
                                             << QStringList{"e-1"};
    }
    void manifestFailures()
    {
        QFETCH(int, fault);
        QFETCH(QByteArray, manifest);
        QFETCH(QStringList, sequence);
        server->setFault(FakeUpdateServer::Fault(fault));
        // An empty column leaves the server's manifest as it is; only the rows without a transport
        // fault set one.
        if (!manifest.isEmpty())
            server->setManifest(manifest);
        writeFile(local("VantrixZMT.exe"), "client v1");
        // One second for the stall rows, 30 for the rest; the timing check below depends on which.
        const int window = windowFor(FakeUpdateServer::Fault(fault));
        QElapsedTimer took;
        took.start();
        const Outcome out = runWorker(config(window));
        QCOMPARE(out.sequence, sequence);
        // Only a stalling server is to be found out by the stall watchdog.
        QVERIFY2(window == 1 || took.elapsed() < window * 1000, qPrintable(QString::number(took.elapsed())));
        QVERIFY(server->fileRequests().isEmpty());
        // Only the client written above remains: no file and no temporary name was created.
        QCOMPARE(readTree(install).keys(), QStringList{"VantrixZMT.exe"});
    }

    void hostilePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("landing"); // where the fault would put the file, below the work dir
        // Traced from install: root → install, then four ".." climb 5.2.0.12345, VantrixZMT,
        // Vantrix and reach Program Files.
        QTest::newRow("dot-dot in path") << "root/../../../.." << "evil.txt" << "Program Files/evil.txt";
        // "root/" is install; two ".." climb to the Vantrix folder.
        QTest::newRow("dot-dot in name") << "root/" << "../../evil.txt" << "Program Files/Vantrix/evil.txt";
        // root/bin, then three backslash ".." climb bin, 5.2.0.12345 and VantrixZMT, again
        // reaching the Vantrix folder.
        QTest::newRow("backslashes in name") << "root/bin" << "..\\..\\..\\evil.txt"
                                             << "Program Files/Vantrix/evil.txt";
        QTest::newRow("drive letter") << "root/C:" << "evil.txt" << "C:/evil.txt";
    }
    void hostilePaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, landing);
        QList<ServedFile> files = servedFiles();
        files << ServedFile{path, name, QByteArray("evil")};
        // The tree holds no files, and the manifest is set by hand so that it can list the bad
        // entry alongside the good ones.
        publish(published, version, prefix(), {});
        server->setManifest(manifestXml(entriesOf(files), prefix()));
        const Outcome out = runWorker(config());
        // The whole manifest is refused after it arrives and before 20: one bad entry also stops
        // the legitimate files from being fetched.
        QCOMPARE(out.sequence, QStringList({"10", "e-1"}));
        QVERIFY(server->fileRequests().isEmpty());
        QVERIFY(!QFile::exists(work->path() + QLatin1Char('/') + landing));
        // Nothing at all was written into the installation, not even the valid files.
        QVERIFY(readTree(install).isEmpty());
    }

    // Download failures: nothing installed changes, the run ends with -2.
    void downloadFailures_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("upperCaseHash");
        QTest::newRow("HTTP 500") << int(FakeUpdateServer::Fault::FileStatus) << false;
        QTest::newRow("wrong bytes") << int(FakeUpdateServer::Fault::WrongBytes) << false;
        QTest::newRow("stalled mid-file") << int(FakeUpdateServer::Fault::FileStall) << false;
        QTest::newRow("a byte at a time") << int(FakeUpdateServer::Fault::FileTrickle) << false;
        // Hashes are compared case-sensitively, so upper-casing them makes even a current file
        // look changed.
        QTest::newRow("upper-case hash never matches") << int(FakeUpdateServer::Fault::None) << true;
        QTest::newRow("longer length announced, then closed") << int(FakeUpdateServer::Fault::FileLengthLong) << false;
        QTest::newRow("shorter length announced than sent") << int(FakeUpdateServer::Fault::FileLengthShort) << false;
        QTest::newRow("chunk size +a") << int(FakeUpdateServer::Fault::FileChunkPlus) << false;
        QTest::newRow("chunk size 0x10") << int(FakeUpdateServer::Fault::FileChunkHexPrefix) << false;
        QTest::newRow("chunk size -0") << int(FakeUpdateServer::Fault::FileChunkMinusZero) << false;
        QTest::newRow("chunk size after a space") << int(FakeUpdateServer::Fault::FileChunkSpace) << false;
    }
    void downloadFailures()
    {
        QFETCH(int, fault);
        QFETCH(bool, upperCaseHash);
        // The manifest is built from the entries rather than served by publish, so its hashes can
        // be altered while the tree stays correct.
        QList<ManifestEntry> entries = entriesOf(servedFiles());
        if (upperCaseHash) {
            // Only the unchanged file is listed: with several downloads in flight, the first
            // refused one could end the others before this one was asked for.
            QList<ManifestEntry> readme;
            for (ManifestEntry &e : entries) {
                e.hashCode = e.hashCode.toUpper();
                if (e.name == QLatin1String("readme.txt"))
                    readme << e;
            }
            // With the upper-case row, only the readme is listed, so the one request checked below
            // is surely made.
            entries = readme;
        }
        // publish still puts the files on the server; the manifest set next replaces the one it
        // produced.
        publish(published, version, prefix(), servedFiles());
        server->setManifest(manifestXml(entries, prefix()));
        server->setFault(FakeUpdateServer::Fault(fault));
        writeFile(local("VantrixZMT.exe"), "client v1");
        writeFile(local("readme.txt"), "readme, unchanged");
        const int window = windowFor(FakeUpdateServer::Fault(fault));
        QElapsedTimer took;
        took.start();
        const Outcome out = runWorker(config(window));
        // All rows reach 40, where downloads begin, and then end with -2.
        QCOMPARE(out.sequence, QStringList({"10", "20", "30", "40", "e-2"}));
        QVERIFY2(window == 1 || took.elapsed() < window * 1000, qPrintable(QString::number(took.elapsed())));
        // A failed download swaps nothing in: the old client stays, bin/a.dll never appears, and
        // the readme is untouched.
        QCOMPARE(readFile(local("VantrixZMT.exe")), QByteArray("client v1"));
        QVERIFY(!QFile::exists(local("bin/a.dll")));
        QCOMPARE(readFile(local("readme.txt")), QByteArray("readme, unchanged"));
        // Upper case: even the unchanged file counts as changed and is fetched.
        if (upperCaseHash)
            QVERIFY(server->fileRequests().contains("files/root//readme.txt"));
        // A transfer cut off keeps the correct part that arrived, for the next attempt to go on
        // from; one that arrived wrong leaves nothing.
        const bool cutOff = FakeUpdateServer::Fault(fault) == FakeUpdateServer::Fault::FileStall
                            || FakeUpdateServer::Fault(fault) == FakeUpdateServer::Fault::FileTrickle;
        // Either changed file may be the one cut off first (the other goes on or is dropped), so
        // each kept part is held against the file it belongs to.
        const QMap<QString, QByteArray> served = installedForm(servedFiles());
        // Any leftover must be a temporary name from a cut-off transfer; faults that deliver wrong
        // bytes must leave none.
        for (const QString &left : leftovers(install)) {
            QVERIFY2(cutOff, qPrintable(left));
            QVERIFY2(left.endsWith(FileSync::tempSuffix()), qPrintable(left));
            // Removing the suffix and making the path relative gives the installed name, e.g.
            // "VantrixZMT.exe_DOWN_VX_DELETE" → "VantrixZMT.exe", which maps back to the served
            // VX-X.exe.
            const QString relative = QDir(install).relativeFilePath(left.chopped(FileSync::tempSuffix().size()));
            const QByteArray whole = served.value(relative == "VantrixZMT.exe" ? "VX-X.exe" : relative);
            const QByteArray kept = readFile(left);
            // The kept part must be a non-empty proper prefix of the served bytes: e.g. "client"
            // of "client v2" passes, while the whole of "client v2" or a wrong byte does not.
            QVERIFY2(!kept.isEmpty() && whole.startsWith(kept) && kept != whole, qPrintable(left));
        }
    }

    // A full disk ends the download at its first failed write, and nothing of it stays.
    void diskFull_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("size");
        // A 10-byte file whose body never ends, so only the failed write can stop it.
        QTest::newRow("a body that never ends") << int(FakeUpdateServer::Fault::FileEndless) << 10;
        QTest::newRow("a file larger than the space") << int(FakeUpdateServer::Fault::None) << 4 * 1024 * 1024;
    }
    void diskFull()
    {
        QFETCH(int, fault);
        QFETCH(int, size);
        // A tiny file system is mounted over the installation, so that writes there run out of
        // space.
        const SmallFileSystem disk(install, 1024);
        VX_NEED(disk.isMounted(), "root to mount a small file system");
        const QList<ServedFile> files{{QStringLiteral("root/"), QStringLiteral("big.dat"), QByteArray(size, 'b')}};
        publish(published, version, prefix(), files);
        server->setFault(FakeUpdateServer::Fault(fault));
        // The old file under the same name must survive the failed download.
        writeFile(local("big.dat"), "old");
        const Outcome out = runWorker(config());
        QCOMPARE(out.sequence, QStringList({"10", "20", "30", "40", "e-2"}));
        QCOMPARE(readFile(local("big.dat")), QByteArray("old"));
        // The partly written temporary must be removed when the write fails; it is not kept for a
        // later resume.
        QVERIFY2(leftovers(install).isEmpty(), qPrintable(leftovers(install).join(' ')));
    }

    // Links another user planted in the folder everyone may write: nothing is written or has its
    // modes changed through them.
    void plantedLinks_data()
    {
        QTest::addColumn<QString>("link");      // below the installation
        QTest::addColumn<bool>("toFolder");     // the link leads to the outside folder, else to a file there
        QTest::addColumn<QStringList>("sequence");
        // A link sitting at a temporary or installed name is replaced rather than followed, and
        // the run succeeds.
        QTest::newRow("download's temporary name")
            << "bin/a.dll_DOWN_VX_DELETE" << false << QStringList{"10", "20", "30", "40", "70", "100"};
        QTest::newRow("the installed file")
            << "VantrixZMT.exe" << false << QStringList{"10", "20", "30", "40", "70", "100"};
        // A linked folder leads out of the installation, so downloading into it fails with -2.
        QTest::newRow("a folder of the installation") << "bin" << true << QStringList{"10", "20", "30", "40", "e-2"};
    }
    void plantedLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, toFolder);
        QFETCH(QStringList, sequence);
        // Inside the work folder but outside the installation: the place a followed link would
        // write to.
        const QString outside = work->path() + QStringLiteral("/outside");
        const QString victim = outside + QStringLiteral("/victim");
        writeFile(victim, "not ours");
        // Owner-only modes, so any chmod made through a link would show up in the check below.
        QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
        writeFile(local("readme.txt"), "readme, unchanged");
        QDir().mkpath(QFileInfo(local(link)).path());
        // The link is planted before publishing, where the worker will meet it while installing.
        QVERIFY(QFile::link(toFolder ? outside : victim, local(link)));
        publish(published, version, prefix(), servedFiles());

        const Outcome out = runWorker(config());
        QCOMPARE(out.sequence, sequence);
        // Content of the link's target is untouched.
        QCOMPARE(readFile(victim), QByteArray("not ours"));
        // Qt reports the User flags for the current user, who owns the file, so they mirror the
        // Owner flags set above; other modes would mean a change went through the link.
        QCOMPARE(QFile::permissions(victim), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // No file was created in the outside folder through a linked folder.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"victim"});
        if (!toFolder) {
            // Passes if the path is no longer a link, or if it is a link whose target no longer
            // exists.
            QVERIFY(!QFileInfo(local(link)).isSymLink() || !QFile::exists(local(link)));
            QCOMPARE(readFile(local("bin/a.dll")), QByteArray("library a v2"));
            QCOMPARE(readFile(local("VantrixZMT.exe")), QByteArray("client v2"));
        }
    }

    // A download large enough to be written past the file cache arrives whole, its end unaligned,
    // and a damaged one still leaves the installed file alone.
    void largeFile_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("arrives whole") << int(FakeUpdateServer::Fault::None);
        QTest::newRow("wrong bytes") << int(FakeUpdateServer::Fault::WrongBytes);
    }
    void largeFile()
    {
        QFETCH(int, fault);
        // 40 MiB is a multiple of 4096; the extra 4097 bytes leave one byte past the last full
        // 4096-byte block, so the end is unaligned.
        const QByteArray big = noise(40 * 1024 * 1024 + 4097, 7);
        QList<ServedFile> files = servedFiles();
        files << ServedFile{QStringLiteral("root/scene"), QStringLiteral("big.bin"), big};
        publish(published, version, prefix(), files);
        server->setFault(FakeUpdateServer::Fault(fault));
        // An older file under the same name, which must survive the wrong-bytes row.
        writeFile(local("scene/big.bin"), "old scene");
        const Outcome out = runWorker(config());
        if (FakeUpdateServer::Fault(fault) == FakeUpdateServer::Fault::None) {
            QCOMPARE(out.pros.last(), 100);
            QVERIFY(readFile(local("scene/big.bin")) == big);
            QVERIFY(leftovers(install).isEmpty());
        } else {
            QCOMPARE(out.errors, QList<int>{-2});
            QCOMPARE(readFile(local("scene/big.bin")), QByteArray("old scene"));
        }
    }

    void secondOfTwoFails()
    {
        publish(published, version, prefix(), servedFiles());
        // Only a.dll fails; the client download finishes first and is kept under its temporary
        // name.
        server->failFile(QStringLiteral("a.dll"));
        writeFile(local("VantrixZMT.exe"), "client v1");
        writeFile(local("readme.txt"), "readme, unchanged");
        writeFile(local("bin/a.dll"), "library a v1");
        const Outcome out = runWorker(config());
        // One failure fails the whole run, so nothing is swapped in, not even the client that
        // arrived whole.
        QCOMPARE(out.sequence, QStringList({"10", "20", "30", "40", "e-2"}));
        QCOMPARE(readFile(local("VantrixZMT.exe")), QByteArray("client v1"));
        QCOMPARE(readFile(local("bin/a.dll")), QByteArray("library a v1"));
        // The completed client download stays under its temporary name for the next run to use.
        QCOMPARE(readFile(local("VantrixZMT.exe_DOWN_VX_DELETE")), QByteArray("client v2"));
        QVERIFY(!QFile::exists(local("bin/a.dll_DOWN_VX_DELETE")));

        // The retry fetches only what is still missing and cleans up.
        server = std::make_unique<FakeUpdateServer>(published);
        publish(published, version, prefix(), servedFiles());
        const Outcome retry = runWorker(config());
        QCOMPARE(retry.pros.last(), 100);
        // The kept client temporary already matches, so only a.dll is fetched again.
        QCOMPARE(server->fileRequests(), QStringList{"files/root/bin/a.dll"});
        QCOMPARE(readFile(local("VantrixZMT.exe")), QByteArray("client v2"));
        QCOMPARE(readFile(local("bin/a.dll")), QByteArray("library a v2"));
        QVERIFY(leftovers(install).isEmpty());
    }

    void damagedTemporaryIsFetchedAgain()
    {
        publish(published, version, prefix(), servedFiles());
        // A temporary that is not a prefix of the served bytes cannot be resumed from.
        writeFile(local("bin/a.dll_DOWN_VX_DELETE"), "half of it");
        const Outcome out = runWorker(config());
        QCOMPARE(out.pros.last(), 100);
        QVERIFY(server->fileRequests().contains("files/root/bin/a.dll"));
        QCOMPARE(readFile(local("bin/a.dll")), QByteArray("library a v2"));
    }

    void leftoversOfEarlierRunsSwept()
    {
        publish(published, version, prefix(), servedFiles());
        for (const auto &[relative, bytes] : installedForm(servedFiles()).toStdMap())
            writeFile(local(relative == "VX-X.exe" ? "VantrixZMT.exe" : relative), bytes);
        // Leftovers of three kinds, all expected to be swept: a moved-aside file with digits
        // before the marker, a download temporary, and a lower-case marker in a nested folder.
        const QStringList old{"VantrixZMT.exe1712345678901_VX_DELETE", "bin/a.dll_DOWN_VX_DELETE",
                              "deep/er/x.dat_vx_delete"};
        for (const QString &f : old)
            writeFile(local(f), "old");
        // The marker here is not at the end of the name, so the file must survive the sweep.
        writeFile(local("keep_VX_DELETE.txt"), "not a leftover");
        const Outcome out = runWorker(config());
        QCOMPARE(out.pros, QList<int>({10, 20, 30, 40, 70, 100}));
        // The installation is current, so the run sweeps without fetching anything.
        QVERIFY(server->fileRequests().isEmpty());
        QVERIFY2(leftovers(install).isEmpty(), qPrintable(leftovers(install).join(' ')));
        QVERIFY(QFile::exists(local("keep_VX_DELETE.txt")));
    }

    // A file in use can be neither replaced nor deleted, only renamed: the new version takes its
    // name, and the old one stays aside until a sweep after it has been let go.
    void fileInUseIsMovedAside_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("loaded");   // else running
        QTest::addColumn<QByteArray>("fresh");
        QTest::newRow("running client") << "VantrixZMT.exe" << false << QByteArray("client v2");
        QTest::newRow("loaded library") << "bin/a.dll" << true << QByteArray("library a v2");
    }
    void fileInUseIsMovedAside()
    {
        QFETCH(QString, file);
        QFETCH(bool, loaded);
        QFETCH(QByteArray, fresh);
        publish(published, version, prefix(), servedFiles());
        writeFile(local("readme.txt"), "readme, unchanged");
        // In the library row the client is written as a plain older file; the file held in use is
        // a.dll.
        if (loaded)
            writeFile(local("VantrixZMT.exe"), "client v1");
        QDir().mkpath(local("bin"));
        // A test binary is put in place of the file so that it can really be held: a library
        // loaded through QLibrary, or a program left running.
        QVERIFY(QFile::copy(testBin(loaded ? QStringLiteral("libvx_heldlibrary.so") : QStringLiteral("vx_sleeper")),
                            local(file)));
        // The execute bit is needed for QProcess to start the program.
        QFile::setPermissions(local(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess running;
        QLibrary library(local(file));
        if (loaded) {
            QVERIFY(library.load());
        } else {
            running.start(local(file), QStringList());
            QVERIFY(running.waitForStarted());
        }

        Outcome out = runWorker(config());
        QCOMPARE(out.pros.last(), 100);
        QCOMPARE(readFile(local(file)), fresh);
        const QStringList aside = leftovers(install);
        // Exactly one aside copy: the original path, then digits, then _VX_DELETE, as the pattern
        // below checks.
        QCOMPARE(aside.size(), 1);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                        QRegularExpression::escape(local(file)) + "\\d+_VX_DELETE"))
                     .match(aside.first())
                     .hasMatch(),
                 qPrintable(aside.first()));

        // The file is let go before the second run, so the sweep can now delete the aside copy.
        if (loaded) {
            QVERIFY(library.unload());
        } else {
            running.kill();
            running.waitForFinished();
        }
        out = runWorker(config());
        QCOMPARE(out.pros.last(), 100);
        // The second run sweeps the aside copy once the file is no longer held.
        QVERIFY2(leftovers(install).isEmpty(), qPrintable(leftovers(install).join(' ')));
    }

    void sameFileListedTwice()
    {
        QList<ServedFile> files = servedFiles();
        // The a.dll entry appears twice in the manifest.
        files << files.at(1);
        publish(published, version, prefix(), files);
        const Outcome out = runWorker(config());
        QCOMPARE(out.pros.last(), 100);
        // Duplicate entries are fetched once.
        QCOMPARE(server->fileRequests().count("files/root/bin/a.dll"), 1);
        QCOMPARE(readFile(local("bin/a.dll")), QByteArray("library a v2"));
    }

    // Where the manifest is asked for: the endpoint by language, the client key by edition; with
    // a pinned key, its signature too, by the same request with one key more.
    void endpoints_data()
    {
        QTest::addColumn<bool>("isEn");
        QTest::addColumn<QString>("third");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("alternate");
        QTest::addColumn<QString>("query");
        // English runs go to the alternate server, the others to the primary.
        QTest::newRow("Chinese standard") << false << "" << false << false << "version=5.3.0";
        QTest::newRow("English standard") << true << "" << false << true << "version=5.3.0";
        // The third argument picks the client key; it is matched case-sensitively, so the
        // lower-case row adds none.
        QTest::newRow("Nimbrosia") << false << "Nimbrosia" << false << false << "version=5.3.0&client=nim";
        QTest::newRow("Corvanta English") << true << "Corvanta" << false << true << "version=5.3.0&client=u3d";
        QTest::newRow("corvanta lower case") << false << "corvanta" << false << false << "version=5.3.0";
        QTest::newRow("standard, pinned") << false << "" << true << false << "version=5.3.0";
        QTest::newRow("Corvanta English, pinned") << true << "Corvanta" << true << true << "version=5.3.0&client=u3d";
    }
    void endpoints()
    {
        QFETCH(bool, isEn);
        QFETCH(QString, third);
        QFETCH(bool, pinned);
        QFETCH(bool, alternate);
        QFETCH(QString, query);
        FakeUpdateServer other(published);
        // Unanswered, so that the run cannot end before both requests of a pinned run arrived.
        const auto fault = pinned ? FakeUpdateServer::Fault::ManifestStall : FakeUpdateServer::Fault::ManifestStatus;
        server->setFault(fault);
        other.setFault(fault);
        // A one-second window, so the stalled rows end quickly.
        ServiceConfig c = config(1);
        c.updateAlternate = other.base();
        const TestKey key;
        if (pinned)
            c.updatePublicKeys << key.publicBase64();
        runWorker(c, isEn, third);
        QStringList asked = alternate ? other.requests() : server->requests();
        const QStringList idle = alternate ? server->requests() : other.requests();
        QStringList expected{"/getVersionFile.htm?" + query};
        if (pinned)
            expected << "/getVersionFile.htm?" + query + "&signature=1";
        // A server error is asked again a few times, at the same address.
        asked.removeDuplicates();
        // Sorting fixes the order of the manifest and signature requests, which may arrive either
        // way.
        asked.sort();
        QCOMPARE(asked, expected);
        // The server not chosen by the language gets no request at all.
        QVERIFY(idle.isEmpty());
    }

    void manifestCannotSendUsToLocalFiles()
    {
        // What a file URL built from this prefix would read.
        writeFile(work->path() + "/secret/getVersionStream.htm", "local secret");
        const QList<ServedFile> files{{"root/bin", "a.dll", "local secret"}};
        server->setManifest(manifestXml(entriesOf(files), "file://" + work->path() + "/secret/"));
        const Outcome out = runWorker(config());
        // The run gets as far as downloads and fails there with -2.
        QCOMPARE(out.errors, QList<int>{-2});
        QVERIFY(!QFile::exists(local("bin/a.dll")));
    }

    void fileHash_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("short") << QByteArray("abc");
        // Larger than several read blocks, with 17 bytes left over.
        QTest::newRow("several blocks") << QByteArray(3 * 1024 * 1024 + 17, 'x');
    }
    void fileHash()
    {
        QFETCH(QByteArray, bytes);
        writeFile(local("f.bin"), bytes);
        // fileHash gives lower-case SHA-1 hex and takes the backslash path the worker uses.
        QCOMPARE(UpdateWork::fileHash(installRoot + "\\f.bin"), sha1Hex(bytes));
        QCOMPARE(FileSync::fileSha256(installRoot + "\\f.bin"), sha256Hex(bytes));
        // A missing file yields an empty string for both hashes.
        QVERIFY(FileSync::fileSha256(local("missing")).isEmpty());
        QVERIFY(UpdateWork::fileHash(local("missing")).isEmpty());
        QStringList paths{local("f.bin"), local("missing"), local("f.bin")};
        // One result per input path, in order, with an empty string for the missing one; a
        // repeated path is hashed again.
        QCOMPARE(FileSync::fileHashes(paths), QStringList({sha1Hex(bytes), QString(), sha1Hex(bytes)}));
    }

    void swapInReplacesWithoutGap()
    {
        writeFile(local("t"), "new");
        writeFile(local("target"), "old");
        // The folder handle is opened on the native form of the installation root and is used by
        // every swapIn call.
        const auto folder = Platform::SafeFolder::open(Platform::nativePath(installRoot));
        QVERIFY(folder);
        const Platform::FileGuard guard;
        // The new file takes the target's name, so after the call the target reads "new" and the
        // source name is gone.
        QVERIFY(FileSync::swapIn(*folder, installRoot + "\\t", installRoot + "\\target", guard));
        QCOMPARE(readFile(local("target")), QByteArray("new"));
        QVERIFY(!QFile::exists(local("t")));
        // A folder in the way is not moved for a file.
        QDir().mkpath(local("folder/inner"));
        writeFile(local("t"), "new");
        // Forward-slash paths are accepted too; with a folder in the target's place, swapIn
        // returns false and leaves the folder and its contents.
        QVERIFY(!FileSync::swapIn(*folder, local("t"), local("folder"), guard));
        QVERIFY(QFileInfo(local("folder/inner")).isDir());
    }
};

// Runs with a QCoreApplication event loop and no GUI, which is enough for the worker's networking
// and the fake server.
QTEST_GUILESS_MAIN(TestUpdateWork)
#include "tst_updatework.moc"
