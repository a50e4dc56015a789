/*
 * Tests archive extraction in two ways: ZipExtract::extractDir is called directly, with a plain
 * QObject as the notifier, and ZipThread runs on its own thread with a Window object counting its
 * oneOk signals. Each test uses makeZip to build an archive with QuaZip in a fresh temporary
 * folder. Some tests then damage the archive or place obstacles in the target before extracting.
 * The checks cover the returned path list, the names told through objectNameChanged, the files
 * left under the base folder, and the Report's failure kind. init must run before each test
 * because base, zipPath and target are set there, and cleanup deletes the whole temporary folder.
 */
#include "brokenstorage.h"
#include "needed.h"
#include "platform/sysinfo.h"
#include "zipthread.h"
#include "zmtextract.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <quazip/unzip.h>

#include <limits>

namespace
{

// One archive entry as makeZip writes it. data becomes the entry's bytes, perms is applied only
// when nonzero, and method is passed to QuaZipFile::open, where 0 stores the bytes without
// compression.
struct Item {
    QString name;
    QByteArray data;
    QFile::Permissions perms = {};
    // A mode of 0120777, as the symlink rows use, marks the entry as a symbolic link under the
    // Unix zip convention, and its data is then the link text.
    quint32 unixMode = 0; // overrides perms: the whole high half of the external attributes
    int method = Z_DEFLATED;
};
using Items = QVector<Item>;

// Writes the items in order into a new archive. QVERIFY and QCOMPARE return only from this helper,
// so a failure here marks the test failed while the caller goes on.
void makeZip(const QString &path, const Items &items)
{
    QuaZip zip(path);
    QVERIFY(zip.open(QuaZip::mdCreate));
    for (const Item &item : items) {
        QuaZipNewInfo info(item.name);
        // The default empty perms leaves QuaZipNewInfo's own permissions in place.
        if (item.perms)
            info.setPermissions(item.perms);
        // Assigning externalAttr outright comes after setPermissions, so it replaces everything
        // setPermissions put there.
        if (item.unixMode)
            info.externalAttr = item.unixMode << 16;
        QuaZipFile file(&zip);
        // No password is given; the last argument picks the compression method per item.
        QVERIFY(file.open(QIODevice::WriteOnly, info, nullptr, 0, item.method));
        QCOMPARE(file.write(item.data), qint64(item.data.size()));
        file.close();
        // Some write errors are only reported once the entry is finished, so the error is read
        // after close.
        QCOMPARE(file.getZipError(), UNZ_OK);
    }
    zip.close();
    // Closing writes the archive's central directory, so only this check shows that the archive as
    // a whole is complete.
    QCOMPARE(zip.getZipError(), UNZ_OK);
}

// Content that does not compress away, so that reading it takes a while and spans many chunks.
QByteArray noise(int size, quint32 seed)
{
    // Qt::Uninitialized skips zero-filling, because every byte is set below.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so every step is well defined. The byte kept is
        // the seed shifted right by 23 and truncated to char. A given seed always yields the same
        // bytes, so expected content can be rebuilt from size and seed alone.
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 23);
    }
    return bytes;
}

// Entry i is named d<i%4>/f<i>.txt and holds i in decimal. For example, i = 6 gives d2/f6.txt with
// content "6". Only four folders are used, so many entries share a parent.
Items numbered(int count)
{
    Items items;
    for (int i = 1; i <= count; ++i)
        items << Item { QStringLiteral("d%1/f%2.txt").arg(i % 4).arg(i), QByteArray::number(i) };
    return items;
}

// Flips one byte in the middle of an entry's compressed bytes.
void damageEntry(const QString &zipPath, const QString &name)
{
    qint64 at = -1;
    {
        QuaZip zip(zipPath);
        QVERIFY(zip.open(QuaZip::mdUnzip));
        QVERIFY(zip.setCurrentFile(name));
        QuaZipFileInfo64 info;
        QVERIFY(zip.getCurrentFileInfo(&info));
        QuaZipFile entry(&zip);
        int method = 0;
        int level = 0;
        // Opened raw (last argument true), so nothing is inflated. Opening positions the reader at
        // the entry's data, which is what makes the stream position below the data's start offset.
        QVERIFY(entry.open(QIODevice::ReadOnly, &method, &level, true));
        // The offset is the start of the compressed data plus half its length. For example, data
        // starting at 1000 with compressedSize 200000 gives offset 101000.
        at = qint64(unzGetCurrentFileZStreamPos64(zip.getUnzFile())) + qint64(info.compressedSize / 2);
    }
    QFile file(zipPath);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(at));
    char byte = 0;
    QVERIFY(file.getChar(&byte));
    QVERIFY(file.seek(at));
    // XOR with a nonzero constant changes the byte whatever its value, so the entry is damaged in
    // every case.
    QVERIFY(file.putChar(char(byte ^ 0x5a)));
}

// A file that cannot be opened reads as "<missing>". An absent file therefore never equals
// expected content, not even the empty content of empty.txt.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList filesBelow(const QString &dir)
{
    QStringList found;
    // Only files are listed, not folders. Hidden and System are included so that dot-files such as
    // a filler file are counted as leftovers too.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Stands in for the installer window: lives on the main thread and counts as the window does.
class Window : public QObject
{
    Q_OBJECT
public:
    // Holds counter / 3 after each tick. For example, ticks 1 to 6 record 0, 0, 1, 1, 1, 2.
    QVector<int> bar;
    int counter = 0;
    // Counts oneOk ticks that arrive after the thread's finished signal has been seen.
    int oksAfterFinish = 0;
    bool finished = false;
public slots:
    void oneOk()
    {
        ++counter;
        bar << counter / 3;
        if (finished)
            ++oksAfterFinish;
    }
    void zipOver() { finished = true; }
};

// A copy of what the Window saw, kept after the Window is destroyed at the end of runThread.
struct Run {
    QVector<int> bar;
    int oksAfterFinish = 0;
    bool succeeded = false;
};

Run runThread(const QString &zipPath, const QString &destDir)
{
    Window window;
    ZipThread thread;
    // Both connections use the default type. Signals emitted from the worker thread therefore
    // reach these main-thread slots queued, in emission order, and only while the main thread
    // processes events.
    QObject::connect(&thread, &QThread::finished, &window, &Window::zipOver);
    QObject::connect(&thread, &ZipThread::oneOk, &window, &Window::oneOk);
    thread.setPaths(zipPath, destDir);
    thread.start();
    // The QTRY macros expand to a bare return on failure, which a function returning Run cannot
    // hold, so the immediately called lambda gives them a void body. Their polling also spins the
    // event loop that delivers the queued slots.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(window.finished, 60000); }();
    // Anything still queued would show up now, after finished().
    QCoreApplication::processEvents();
    // Joins the thread, so that the QThread is not destroyed while still running.
    thread.wait();
    return Run { window.bar, window.oksAfterFinish, thread.succeeded() };
}

// Every name extractDir sets on the notifier is appended to names in order. QObject emits
// objectNameChanged only when the name actually changes, so two consecutive settings of one name
// are collected once.
QStringList namesTold(const QString &zipPath, const QString &target, int workers, QStringList *result)
{
    QObject notifier;
    QStringList names;
    QObject::connect(&notifier, &QObject::objectNameChanged, [&](const QString &n) { names << n; });
    *result = ZipExtract::extractDir(zipPath, target, &notifier, ZipExtract::Tuning { workers });
    return names;
}

} // namespace

// Registers Item with the meta-type system so that Items can serve as a data column in
// hostileEntries_data.
Q_DECLARE_METATYPE(Item)

class TestExtract : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> tmp;
    QString base;
    QString zipPath;
    // target mixes '/' and '\' separators. Tests derive the real folder by replacing backslashes
    // and cleaning the path, which gives a version folder one level below the product folder.
    QString target;

private slots:
    // Runs before every test function and every data row, so each case starts in an empty folder.
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        base = tmp->path();
        zipPath = base + QStringLiteral("/files.zip");
        // A version folder below a product folder, as the window composes it.
        target = base + QStringLiteral("/Vantrix/VantrixZMT\\3.0.1.07415");
    }
    // Deleting the QTemporaryDir removes everything the test made.
    void cleanup() { tmp.reset(); }

    // Every worker count gives the same tree, the same list, and tells every entry once, in order.
    void roundTrip_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("automatic") << 0;
        QTest::newRow("one reader") << 1;
        QTest::newRow("two readers") << 2;
        QTest::newRow("three readers") << 3;
    }
    void roundTrip()
    {
        QFETCH(int, workers);
        Items items;
        items << Item { QStringLiteral("bin/"), {} };
        for (int i = 0; i < 40; ++i) {
            // Every seventh entry (i = 0, 7, 14, ...) gets 700 KiB plus i bytes, so i = 7 gives
            // 716807 bytes. The others get 100 * i bytes, so i = 1 gives 100.
            const int size = i % 7 == 0 ? 700 * 1024 + i : 100 * i;
            items << Item { QStringLiteral("bin/sub%1/deep/file%2.dat").arg(i % 3).arg(i),
                noise(size, quint32(i)), {}, 0, i % 2 ? Z_DEFLATED : 0 };
        }
        // Beyond what is inflated in one call: it streams in pieces.
        items << Item { QStringLiteral("big/scene.pack"), noise(9 * 1024 * 1024 + 17, 99) + QByteArray(3 << 20, 'z') };
        items << Item { QStringLiteral("empty.txt"), {} }
              << Item { QStringLiteral("win\\style\\name.txt"), "w" };
        makeZip(zipPath, items);

        QStringList result;
        const QStringList names = namesTold(zipPath, target, workers, &result);

        // replace changes target in place; the test does not use target afterwards.
        const QString root = QDir::cleanPath(target.replace(QLatin1Char('\\'), QLatin1Char('/')));
        QStringList expectedNames, expectedPaths;
        for (const Item &item : qAsConst(items)) {
            expectedNames << item.name;
            QString rel = item.name;
            rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
            // A folder entry such as "bin/" maps to root/bin, with no trailing slash.
            if (rel.endsWith(QLatin1Char('/')))
                rel.chop(1);
            expectedPaths << root + QLatin1Char('/') + rel;
        }
        // The folder entry counts among the names told, so names matches all 44 items.
        QCOMPARE(names, expectedNames);
        QCOMPARE(result, expectedPaths);
        for (int i = 0; i < items.size(); ++i) {
            const Item &item = items.at(i);
            if (item.name.endsWith(QLatin1Char('/')))
                continue;
            const QString path = expectedPaths.at(i);
            QVERIFY2(readAll(path) == item.data, qPrintable(path));
        }
        QVERIFY(QFileInfo(root + QStringLiteral("/win/style/name.txt")).isFile());
        // Of the 44 items, 43 are files (40 numbered, big, empty, and the backslash name); bin/ is
        // the one folder.
        QCOMPARE(filesBelow(root).size(), items.size() - 1);
    }

    // The window's bar: counter / 3 per tick, every tick before finished().
    void progressAsTheWindowSeesIt_data()
    {
        QTest::addColumn<int>("entries");
        // With 450 entries the bar reaches 150, and many queued ticks pile up before finished().
        QTest::newRow("30 entries") << 30;
        QTest::newRow("450 entries") << 450;
    }
    void progressAsTheWindowSeesIt()
    {
        QFETCH(int, entries);
        makeZip(zipPath, numbered(entries));
        const Run run = runThread(zipPath, target);
        QVector<int> expected;
        // Tick i should show i / 3 in integer division.
        for (int i = 1; i <= entries; ++i)
            expected << i / 3;
        QCOMPARE(run.bar, expected);
        QCOMPARE(run.oksAfterFinish, 0);
        QVERIFY(run.succeeded);
        // Spells out the 30-entry case: ticks 1 to 6 give 0, 0, 1, 1, 1, 2.
        if (entries == 30)
            QCOMPARE(run.bar.mid(0, 6), (QVector<int> { 0, 0, 1, 1, 1, 2 }));
    }

    // Two consecutive entries of one name are one tick; the later one's content stays, also when
    // readers share the archive.
    void sameNameTwice_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("one reader") << 1;
        QTest::newRow("two readers") << 2;
    }
    void sameNameTwice()
    {
        QFETCH(int, workers);
        // b.txt and B.TXT differ only in case. The reads below check that they stay separate
        // files, each with its own content.
        Items items { { QStringLiteral("a.txt"), noise(300000, 1) }, { QStringLiteral("a.txt"), "second" },
            { QStringLiteral("b.txt"), noise(300000, 2) }, { QStringLiteral("B.TXT"), "upper" } };
        makeZip(zipPath, items);

        QStringList result;
        const QStringList names = namesTold(zipPath, target, workers, &result);
        QCOMPARE(names, (QStringList { "a.txt", "b.txt", "B.TXT" }));
        // result keeps one path per entry, so result.at(0) and result.at(1) both name a.txt, and
        // reading it shows the later content.
        QCOMPARE(result.size(), 4);
        QCOMPARE(readAll(result.at(0)), QByteArray("second"));
        QCOMPARE(readAll(result.at(2)), items.at(2).data);
        QCOMPARE(readAll(result.at(3)), QByteArray("upper"));

        // Extracting into a second folder gives three ticks, one per distinct name told.
        const Run run = runThread(zipPath, base + QStringLiteral("/again"));
        QCOMPARE(run.bar.size(), 3);
        QVERIFY(run.succeeded);
    }

    // An entry that cannot be written, found before or while writing: everything of ours goes, what
    // was there before stays.
    void failureAtFifthEntry_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<int>("workers");
        // Each obstacle runs with one and with two readers, giving ten rows.
        for (int workers : { 1, 2 }) {
            const QByteArray suffix = workers == 1 ? " / one reader" : " / two readers";
            QTest::newRow(QByteArray(QByteArray("parent folder is a file") + suffix).constData())
                << "parentIsFile" << workers;
            QTest::newRow(QByteArray(QByteArray("file is a folder") + suffix).constData())
                << "fileIsFolder" << workers;
            QTest::newRow(QByteArray(QByteArray("corrupt data") + suffix).constData())
                << "corrupt" << workers;
            QTest::newRow(QByteArray(QByteArray("corrupt deflated data") + suffix).constData())
                << "corruptDeflated" << workers;
            QTest::newRow(QByteArray(QByteArray("corrupt large deflated data") + suffix).constData())
                << "corruptLarge" << workers;
        }
    }
    void failureAtFifthEntry()
    {
        QFETCH(QString, obstacle);
        QFETCH(int, workers);
        Items items;
        for (int i = 1; i <= 4; ++i)
            items << Item { QStringLiteral("f%1.bin").arg(i), noise(200000, quint32(i)) };
        const QByteArray marker = "FIFTH-ENTRY-MARKER";
        // These rows need a deflated fifth entry for damageEntry. corruptLarge is 9 MiB of noise
        // plus 1 MiB of 'a', beyond one inflate call.
        if (obstacle == QLatin1String("corruptDeflated"))
            items << Item { QStringLiteral("sub/f5.bin"), noise(200000, 5) + QByteArray(100000, 'a') };
        else if (obstacle == QLatin1String("corruptLarge"))
            items << Item { QStringLiteral("sub/f5.bin"), noise(9 << 20, 5) + QByteArray(1 << 20, 'a') };
        else
            items << Item { QStringLiteral("sub/f5.bin"), marker + noise(200000, 5), {}, 0, 0 };
        for (int i = 6; i <= 12; ++i)
            items << Item { QStringLiteral("late/f%1.bin").arg(i), noise(200000, quint32(i)) };
        makeZip(zipPath, items);

        const QString root = QDir::cleanPath(QString(target).replace(QLatin1Char('\\'), QLatin1Char('/')));
        QString keep;
        // A plain file at root/sub blocks the folder that sub/f5.bin needs; it was there before,
        // so it must stay.
        if (obstacle == QLatin1String("parentIsFile")) {
            QVERIFY(QDir().mkpath(root));
            keep = root + QStringLiteral("/sub");
            QFile file(keep);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
        } else if (obstacle == QLatin1String("fileIsFolder")) {
            QVERIFY(QDir().mkpath(root + QStringLiteral("/sub/f5.bin")));
            keep = root + QStringLiteral("/sub/f5.bin/mine.txt");
            QFile file(keep);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine");
        } else if (obstacle.startsWith(QLatin1String("corrupt")) && obstacle != QLatin1String("corrupt")) {
            damageEntry(zipPath, QStringLiteral("sub/f5.bin"));
        } else {
            QFile zip(zipPath);
            QVERIFY(zip.open(QIODevice::ReadWrite));
            QByteArray bytes = zip.readAll();
            // at > 0 holds because the entry's local header precedes its data.
            const int at = bytes.indexOf(marker);
            QVERIFY(at > 0);
            bytes[at] = 'X'; // stored, so only the checksum can tell
            zip.seek(0);
            // The bytes keep their length, so writing from offset 0 overwrites the file without
            // changing its size.
            zip.write(bytes);
        }

        QStringList result;
        const QStringList names = namesTold(zipPath, target, workers, &result);
        QVERIFY(result.isEmpty());
        // At most the four good entries before the fifth may have been told.
        QVERIFY(names.size() <= 4);
        QStringList left = filesBelow(base);
        left.removeAll(zipPath);
        if (keep.isEmpty()) {
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
            QVERIFY(!QFileInfo::exists(base + QStringLiteral("/Vantrix"))); // folders we made went too
        } else {
            // Only the obstacle's pre-existing file may remain.
            QCOMPARE(left, QStringList { keep });
        }

        const Run run = runThread(zipPath, target);
        QVERIFY(!run.succeeded);
    }

    // Names that would reach outside the target, each after a good entry: nothing lands where the
    // fault would put it, and nothing stays in the target either.
    void hostileEntries_data()
    {
        QTest::addColumn<Items>("items");
        QTest::addColumn<QString>("faultPath"); // relative to the target's parent unless absolute

        const Item good { QStringLiteral("good.txt"), "good" };
        const QByteArray evil = "evil";
        // faultPath is taken relative to root's parent. For example, root/../evil.txt cleans to
        // parent/evil.txt.
        QTest::newRow("dot-dot") << Items { good, { "../evil.txt", evil } } << "evil.txt";
        QTest::newRow("dot-dot inside") << Items { good, { "a/../../evil.txt", evil } } << "evil.txt";
        QTest::newRow("dot-dot backslash") << Items { good, { "..\\evil.txt", evil } } << "evil.txt";
        // From root, a and b go down two levels and four ".." go up four, ending two levels above
        // root, which is parent/../evil.txt.
        QTest::newRow("dot-dot deep")
            << Items { good, { "a\\b\\..\\..\\..\\..\\evil.txt", evil } } << "../evil.txt";
        QTest::newRow("dots and space") << Items { good, { ".. /evil.txt", evil } } << "evil.txt";
        // The process id in the name keeps concurrent runs from sharing the file.
        const QString abs
            = QDir::tempPath() + QStringLiteral("/abs-%1.txt").arg(QCoreApplication::applicationPid());
        QTest::newRow("absolute") << Items { good, { abs, evil } } << abs;
        QTest::newRow("drive letter rooted") << Items { good, { "C:\\evil.txt", evil } } << "evil.txt";
        QTest::newRow("drive letter relative") << Items { good, { "C:evil.txt", evil } } << "evil.txt";
        QTest::newRow("stream name") << Items { good, { "good.txt:hidden", evil } } << "evil.txt";
        // A link to the target's parent, then a file written through it.
        QTest::newRow("symlink out") << Items { good, { "lnk", "..", {}, 0120777 }, { "lnk/evil.txt", evil } }
                                     << "evil.txt";
        QTest::newRow("symlink absolute")
            << Items { good, { "lnk", QFile::encodeName(QDir::tempPath()), {}, 0120777 } } << "evil.txt";
    }
    void hostileEntries()
    {
        QFETCH(Items, items);
        QFETCH(QString, faultPath);
        makeZip(zipPath, items);
        const QString root = QDir::cleanPath(QString(target).replace(QLatin1Char('\\'), QLatin1Char('/')));
        const QString parent = QFileInfo(root).path();
        const QString fault
            = QDir::isAbsolutePath(faultPath) ? faultPath : QDir::cleanPath(parent + '/' + faultPath);
        // Clears any file left by an earlier run, so an existing file can only come from this one.
        QFile::remove(fault);

        // Both worker counts run on the same target, so the first pass must leave nothing that the
        // second could trip over.
        for (int workers : { 1, 2 }) {
            QStringList result;
            const QStringList names = namesTold(zipPath, target, workers, &result);
            // QFileInfo::exists follows links and is false for a dangling one, so isSymLink also
            // catches a link left at the path.
            QVERIFY2(!QFileInfo::exists(fault) && !QFileInfo(fault).isSymLink(), qPrintable(fault));
            QStringList left = filesBelow(base);
            left.removeAll(zipPath);
            QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
            // root may exist, but only if it is empty.
            QVERIFY(!QFileInfo::exists(root)
                || QDir(root).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden));
            QVERIFY(result.isEmpty());
            // The check requires that not even good.txt is reported.
            QVERIFY(names.isEmpty());
        }
        QVERIFY(!runThread(zipPath, target).succeeded);
        QFile::remove(fault);
    }

    // Harmless names that only look odd stay inside and are kept.
    void oddButContained()
    {
        // "./a/./b.txt" and "a//c.txt" clean into root/a. "..a" and "e..txt" contain dots but no
        // ".." component.
        makeZip(zipPath,
            Items { { "./a/./b.txt", "b" }, { "a//c.txt", "c" }, { "..a/d.txt", "d" }, { "e..txt", "e" } });
        QStringList result;
        namesTold(zipPath, target, 1, &result);
        QCOMPARE(result.size(), 4);
        const QString root = QDir::cleanPath(QString(target).replace(QLatin1Char('\\'), QLatin1Char('/')));
        QCOMPARE(readAll(root + QStringLiteral("/a/b.txt")), QByteArray("b"));
        QCOMPARE(readAll(root + QStringLiteral("/a/c.txt")), QByteArray("c"));
        QCOMPARE(readAll(root + QStringLiteral("/..a/d.txt")), QByteArray("d"));
        QCOMPARE(readAll(root + QStringLiteral("/e..txt")), QByteArray("e"));
    }

    void unusableArchive_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("empty archive") << "empty";
    }
    void unusableArchive()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("truncated")) {
            makeZip(zipPath, numbered(20));
            QFile zip(zipPath);
            // Halving the file cuts off the central directory at its end, so the archive cannot be
            // listed.
            QVERIFY(zip.resize(zip.size() / 2));
        } else if (kind == QLatin1String("garbage")) {
            QFile zip(zipPath);
            QVERIFY(zip.open(QIODevice::WriteOnly));
            zip.write(noise(5000, 9));
        } else if (kind == QLatin1String("empty")) {
            // An archive with no entries at all.
            makeZip(zipPath, {});
        }
        // The same archive is also tried through ZMTextractDir with no notifier.
        QVERIFY(ZMTextractDir(zipPath, target, nullptr).isEmpty());
        const Run run = runThread(zipPath, target);
        QVERIFY(!run.succeeded);
        // No ticks may reach the bar.
        QVERIFY(run.bar.isEmpty());
        QStringList left = filesBelow(base);
        left.removeAll(zipPath);
        QVERIFY(left.isEmpty());
    }

    // A target that cannot be made or written fails the whole extraction, and says it was the
    // target, not the archive; what we made goes, what was there stays.
    void unwritableTarget_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("reason");
        // An empty reason matches any text, since QString::contains of an empty string is true.
        QTest::newRow("below a file") << "file" << "";
        QTest::newRow("read-only") << "read-only" << "";
        QTest::newRow("full disk") << "full" << "No space left";
    }
    void unwritableTarget()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);
        Items items = numbered(6);
        items << Item { QStringLiteral("big.bin"), noise(64 * 1024, 3) };
        makeZip(zipPath, items);
        const QString vendor = base + QStringLiteral("/Vantrix");
        // Held as pointers, so that only the branch that needs one builds it; both live until the
        // test ends.
        std::unique_ptr<TestSupport::ReadOnlyPath> readOnly;
        std::unique_ptr<TestSupport::FullFolder> full;
        QStringList kept { zipPath };
        if (obstacle == QLatin1String("file")) {
            QFile file(vendor);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
            // A file at the product folder's path blocks making anything below it; it was there
            // before, so it is kept.
            kept << vendor;
        } else if (obstacle == QLatin1String("read-only")) {
            QVERIFY(QDir().mkpath(vendor));
            readOnly = std::make_unique<TestSupport::ReadOnlyPath>(vendor);
            VX_NEED(readOnly->ready(), "a read-only bind mount (root)");
        } else {
            full = std::make_unique<TestSupport::FullFolder>(vendor);
            VX_NEED(full->ready(), "a small file system to fill (root)");
            kept << vendor + QStringLiteral("/.filler");
            // A drive that claims room and then fills up: the write itself must fail cleanly.
            Platform::overrideFreeDiskBytes(std::numeric_limits<qint64>::max());
        }
        // Resets the free-space override by passing -1, whichever way the test leaves, including
        // early returns from failed checks.
        struct FreeSpaceBack {
            ~FreeSpaceBack() { Platform::overrideFreeDiskBytes(-1); }
        } back;

        for (int workers : { 1, 2 }) {
            ZipExtract::Report report;
            QVERIFY(ZipExtract::extractDir(zipPath, target, nullptr, ZipExtract::Tuning { workers }, &report).isEmpty());
            QCOMPARE(int(report.failure), int(ZipExtract::Failure::Target));
            QVERIFY2(report.reason.contains(reason), qPrintable(report.reason));
            QStringList left = filesBelow(base);
            // Sorted on both sides because QDirIterator gives no fixed order.
            left.sort();
            kept.sort();
            QCOMPARE(left, kept);
            QVERIFY(!QFileInfo::exists(vendor + QStringLiteral("/VantrixZMT")));
        }
        ZipThread thread;
        thread.setPaths(zipPath, target);
        thread.start();
        // Bounded so that a thread that never ends fails the test instead of blocking it.
        QVERIFY(thread.wait(60000));
        QVERIFY(!thread.succeeded());
        QCOMPARE(int(thread.report().failure), int(ZipExtract::Failure::Target));
    }

    // A stop ends the extraction like a failure: what it wrote goes, what was in the target before
    // stays, and the report says it was a stop. Asked for after some entries, with one reader and
    // with several.
    void stopUndoesOnlyItsOwnFiles_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("one reader") << 1;
        QTest::newRow("two readers") << 2;
    }
    void stopUndoesOnlyItsOwnFiles()
    {
        QFETCH(int, workers);
        // Forty small entries, then eight of 2 MiB each, so a stop after five names lands well
        // before the end.
        Items items = numbered(40);
        for (int i = 0; i < 8; ++i)
            items << Item { QStringLiteral("big/%1.bin").arg(i), noise(2 * 1024 * 1024, quint32(i)) };
        makeZip(zipPath, items);
        // The user's file sits in d1, a folder the numbered entries also use, so the stop must
        // remove only what it wrote there.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/d1")));
        QFile before(target + QStringLiteral("/d1/user.txt"));
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write("mine");
        before.close();

        ZipExtract::Control control;
        QObject notifier;
        int told = 0;
        // The fifth name told sets the stop flag.
        QObject::connect(&notifier, &QObject::objectNameChanged, [&] {
            if (++told == 5)
                control.stop = true;
        });
        ZipExtract::Report report;
        QVERIFY(ZipExtract::extractDir(zipPath, target, &notifier, ZipExtract::Tuning { workers }, &report, &control)
                    .isEmpty());
        QCOMPARE(int(report.failure), int(ZipExtract::Failure::Stopped));
        // Fewer names than entries shows that the extraction ended early.
        QVERIFY(told < items.size());
        QCOMPARE(filesBelow(target), QStringList { target + QStringLiteral("/d1/user.txt") });
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/big")));
    }

    // Too little room for the whole archive is refused before anything is made, with the two
    // figures the message shows; with room enough the bytes written add up to the total.
    void freeSpaceIsCheckedFirst()
    {
        // The entries hold 300000 + 200000 = 500000 bytes uncompressed, the figure checked as
        // needed.
        const Items items { { "a.bin", noise(300000, 1) }, { "b/c.bin", noise(200000, 2) } };
        makeZip(zipPath, items);
        struct FreeSpaceBack {
            ~FreeSpaceBack() { Platform::overrideFreeDiskBytes(-1); }
        } back;
        // One byte short of 500000, so the extraction must be refused.
        Platform::overrideFreeDiskBytes(499999);
        ZipExtract::Report report;
        ZipExtract::Control control;
        QVERIFY(ZipExtract::extractDir(zipPath, target, nullptr, ZipExtract::Tuning(), &report, &control).isEmpty());
        QCOMPARE(int(report.failure), int(ZipExtract::Failure::Space));
        QCOMPARE(report.needed, qint64(500000));
        QCOMPARE(report.available, qint64(499999));
        // The refusal comes before any folder is made.
        QVERIFY(!QFileInfo::exists(target));

        // Exactly the needed amount is enough.
        Platform::overrideFreeDiskBytes(500000);
        QCOMPARE(ZipExtract::extractDir(zipPath, target, nullptr, ZipExtract::Tuning(), &report, &control).size(), 2);
        QCOMPARE(control.totalBytes.load(), qint64(500000));
        QCOMPARE(control.doneBytes.load(), qint64(500000));
        QCOMPARE(control.doneEntries.load(), 2);
    }

    // The client executable must stay executable; no mode means the system default; a read-only
    // mode still lets updates replace the file.
    void permissions()
    {
        // Read, write and execute for the owner; read and execute for group and others.
        const auto exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        makeZip(zipPath,
            Items { { "bin/VantrixZMT", "#!/bin/sh\n", exec }, { "plain.txt", "p" },
                { "ro.txt", "r", QFile::ReadOwner | QFile::ReadGroup } });
        QStringList result;
        namesTold(zipPath, target, 1, &result);
        QCOMPARE(result.size(), 3);
        // result follows entry order, so at(0) is bin's executable.
        QVERIFY(QFileInfo(result.at(0)).isExecutable());
        QCOMPARE(QFile::permissions(result.at(0)) & exec, exec);
        QVERIFY(!(QFile::permissions(result.at(1)) & QFile::ExeOwner));
        // The owner can write ro.txt so that updates can replace it, but group write is not added.
        QVERIFY(QFile::permissions(result.at(2)) & QFile::WriteOwner);
        QVERIFY(!(QFile::permissions(result.at(2)) & QFile::WriteGroup));
    }
};

QTEST_GUILESS_MAIN(TestExtract)
#include "tst_extract.moc"
