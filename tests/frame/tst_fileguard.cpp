// What the file system refuses while programs run, as Windows does: a running program's file or a
// loaded library cannot be deleted or replaced, only renamed aside; a folder that is a process's
// working directory cannot be removed. And the self-removal batch, which tries again until such a
// folder is let go, and the access granted to every user, which never passes a link.
#include "core/fileops.h"
#include "platform/fileguard.h"
#include "platform/launcher.h"
#include "testroot.h"

#include <QtTest>

#include <memory>

using namespace TestSupport;

namespace {

// One way of holding on to a file or folder, until let go.
class Holder
{
public:
    enum Kind { HelperWorkingDir, OwnWorkingDir, RunningProgram, LoadedLibrary };

    // Each kind first creates the folder it needs. held is true only if the hold really began, so
    // tests check holds() before relying on it.
    Holder(Kind kind, const QString &path)
        : kind(kind)
    {
        switch (kind) {
        case HelperWorkingDir:
            QDir().mkpath(path);
            process.setWorkingDirectory(path);
            // The helper process sits in path as its working directory until it is killed.
            process.start(testBin(QStringLiteral("vx_sleeper")), QStringList());
            held = process.waitForStarted();
            break;
        case OwnWorkingDir:
            QDir().mkpath(path);
            // The current folder is saved so that letGo can move back to it.
            previous = QDir::currentPath();
            held = QDir::setCurrent(path);
            break;
        case RunningProgram:
            QDir().mkpath(QFileInfo(path).path());
            // The running image must be the file at path, so the sleeper is copied there and made
            // executable for its owner. held needs the copy, the permission change and the start
            // to have succeeded.
            held = QFile::copy(testBin(QStringLiteral("vx_sleeper")), path)
                   && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            process.start(path, QStringList());
            held = held && process.waitForStarted();
            break;
        case LoadedLibrary:
            QDir().mkpath(QFileInfo(path).path());
            library.setFileName(path);
            // The test library is copied to path and loaded from there, so the loaded file is the
            // one at path.
            held = QFile::copy(testBin(QStringLiteral("libvx_heldlibrary.so")), path) && library.load();
            break;
        }
    }
    // A failed QVERIFY returns early, and the destructor then stops the process, restores the
    // working directory or unloads the library.
    ~Holder() { letGo(); }

    bool holds() const { return held; }

    void letGo()
    {
        // Calling letGo twice, or on a hold that never began, does nothing.
        if (!held)
            return;
        held = false;
        if (process.state() != QProcess::NotRunning) {
            // The code waits for the killed process to finish, so the file or folder is free once
            // letGo returns.
            process.kill();
            process.waitForFinished();
        }
        if (kind == OwnWorkingDir)
            QDir::setCurrent(previous);
        if (library.isLoaded())
            library.unload();
    }

private:
    Kind kind;
    bool held = false;
    QProcess process;
    QLibrary library;
    QString previous;
};

QByteArray batchText(const char *lines, const QString &folder)
{
    QByteArray text(lines);
    // Every <folder> becomes the folder with forward slashes turned into backslashes, in the local
    // 8-bit encoding. The QString copy keeps the const argument unchanged. For example, /r/Program
    // Files/A becomes \r\Program Files\A.
    return text.replace("<folder>", QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\')).toLocal8Bit());
}

// The self-removal batch as the uninstaller writes it, and as it wrote it before it retried.
const char retryingBatch[] = "@echo off\r\nset tries=0\r\n:retry\r\nping -n 2 127.0.0.1>nul\r\nrd \"<folder>\" /s /q\r\n"
                             "set /a tries+=1\r\nif exist \"<folder>\" if %tries% lss 6 goto retry\r\ndel %0";
// This batch tries rd once after a ping of one echo, which gives no real pause. The retrying batch
// above pings twice before each try and gives up after six tries.
const char singleBatch[] = "ping -n 1 127.0.0.1>nul\r\nrd \"<folder>\" /s /q\r\ndel %0";

bool exists(const QString &path)
{
    // QFileInfo::exists follows links, so a link whose target is gone would read as absent;
    // isSymLink counts such a link as present.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

} // namespace

// Registered so that Holder::Kind can be a QTest data column.
Q_DECLARE_METATYPE(Holder::Kind)

class TestFileGuard : public QObject
{
    Q_OBJECT
private slots:
    void init() { root = std::make_unique<MachineRoot>(); }
    void cleanup() { root.reset(); }

    // A removal takes everything else of the tree, and all of it once the holder has let go,
    // the emptied product folder included.
    void removalLeavesWhatIsHeld_data()
    {
        QTest::addColumn<Holder::Kind>("kind");
        // An empty value makes the version folder itself the one held.
        QTest::addColumn<QString>("held");   // below the version folder
        QTest::newRow("a helper's working directory") << Holder::HelperWorkingDir << "logs";
        QTest::newRow("working directory at the top") << Holder::HelperWorkingDir << "";
        QTest::newRow("this program's working directory") << Holder::OwnWorkingDir << "logs";
        QTest::newRow("a running program") << Holder::RunningProgram << "bin/client.exe";
        QTest::newRow("a loaded library") << Holder::LoadedLibrary << "bin/render.dll";
    }
    void removalLeavesWhatIsHeld()
    {
        QFETCH(Holder::Kind, kind);
        QFETCH(QString, held);
        const QString apps = root->path() + QStringLiteral("/Apps");
        const QString product = apps + QStringLiteral("/Vendor/VantrixZMT");
        const QString version = product + QStringLiteral("/3.0.1.12345");
        const QStringList others{"a.txt", "bin/b.dll", "logs/run.log", "deep/er/c.txt"};
        for (const QString &file : others)
            writeFile(version + QLatin1Char('/') + file, "x");
        writeFile(apps + QStringLiteral("/neighbour.txt"), "n");
        // cleanPath removes the trailing slash that an empty held leaves behind.
        const QString heldPath = QDir::cleanPath(version + QLatin1Char('/') + held);
        Holder holder(kind, heldPath);
        QVERIFY(holder.holds());

        // While the holder holds, the removal must still take every other file and the deep
        // folders that hold nothing.
        FileOps::remove(version, FileOps::Traced);
        QVERIFY(exists(heldPath));
        for (const QString &file : others)
            QVERIFY2(!exists(version + QLatin1Char('/') + file), qPrintable(file));
        QVERIFY(!exists(version + QStringLiteral("/deep")));

        holder.letGo();
        // Once the holder has let go, the second removal takes the version folder and the product
        // folder it leaves empty, but not Apps, which still holds another file.
        FileOps::remove(version, FileOps::Traced);
        QVERIFY(!exists(product));
        QVERIFY(exists(apps + QStringLiteral("/neighbour.txt")));
    }

    void heldFileIsOnlyRenamedAside_data()
    {
        QTest::addColumn<Holder::Kind>("kind");
        QTest::newRow("a running program") << Holder::RunningProgram;
        QTest::newRow("a loaded library") << Holder::LoadedLibrary;
    }
    void heldFileIsOnlyRenamedAside()
    {
        QFETCH(Holder::Kind, kind);
        const QString dir = root->path() + QStringLiteral("/Apps/VantrixZMT");
        const QString file = dir + QStringLiteral("/client.exe");
        // fresh stands beside the file as its replacement, and aside is the name the held file is
        // renamed to.
        const QString fresh = file + QStringLiteral("_DOWN_VX_DELETE");
        const QString aside = file + QStringLiteral("1712345678901_VX_DELETE");
        Holder holder(kind, file);
        QVERIFY(holder.holds());
        const QByteArray old = readFile(file);
        writeFile(fresh, "new");

        // A held file can neither be deleted nor be replaced by renaming another file onto its
        // name.
        QVERIFY(!Platform::removeFile(file));
        QVERIFY(!Platform::renameFile(fresh, file));
        QCOMPARE(readFile(file), old);
        QCOMPARE(readFile(fresh), QByteArray("new"));
        // The held file under another name frees its name, and is as held as before.
        QVERIFY(Platform::renameFile(file, aside));
        QVERIFY(Platform::renameFile(fresh, file));
        QCOMPARE(readFile(file), QByteArray("new"));
        // The renamed file is still held: it cannot be deleted, and the new file cannot be renamed
        // onto its name.
        QVERIFY(!Platform::removeFile(aside));
        QVERIFY(!Platform::renameFile(file, aside));

        holder.letGo();
        QVERIFY(Platform::removeFile(aside));
        QVERIFY(Platform::removeFile(file));
        QVERIFY(Platform::removeDir(dir));
    }

    void workingDirectoryIsNotRemoved_data()
    {
        QTest::addColumn<Holder::Kind>("kind");
        QTest::newRow("a helper's") << Holder::HelperWorkingDir;
        QTest::newRow("this program's") << Holder::OwnWorkingDir;
    }
    void workingDirectoryIsNotRemoved()
    {
        QFETCH(Holder::Kind, kind);
        const QString dir = root->path() + QStringLiteral("/Apps/VantrixZMT");
        Holder holder(kind, dir);
        QVERIFY(holder.holds());
        // Neither a direct removal nor the upward removal of empty folders may take a folder that
        // is a working directory, and it must still be there afterwards.
        QVERIFY(!Platform::removeDir(dir));
        QVERIFY(!FileOps::removeEmptyUpward(dir));
        QVERIFY(QFileInfo(dir).isDir());
        holder.letGo();
        // After the holder lets go, the folder and its empty parents go, up to and including Apps.
        QVERIFY(FileOps::removeEmptyUpward(dir));
        QVERIFY(!exists(root->path() + QStringLiteral("/Apps")));
    }

    // The batch stand-in carries out the batch's tries and pauses: a folder a process sits in stays
    // through every try, and goes at the first try after the process has left. The batch does not
    // sit where its starter sat.
    void batchTriesUntilTheFolderIsLeft_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<bool>("sitting");
        QTest::addColumn<Holder::Kind>("sitter");
        QTest::addColumn<bool>("leaves");   // after the first try
        QTest::addColumn<bool>("removed");
        QTest::addColumn<int>("atLeastMs");
        const QByteArray retrying(retryingBatch);
        const QByteArray single(singleBatch);
        const Holder::Kind helper = Holder::HelperWorkingDir;
        // Each try of the retrying batch follows a pause, so even a first-try success takes at
        // least 1000 ms. The never-left row waits through every try, hence 5000.
        QTest::newRow("left during the tries") << retrying << true << helper << true << true << 1000;
        QTest::newRow("never left") << retrying << true << helper << false << false << 5000;
        QTest::newRow("the starter sat in it") << retrying << true << Holder::OwnWorkingDir << true << true << 1000;
        QTest::newRow("nobody in it") << retrying << false << helper << false << true << 1000;
        QTest::newRow("one try without a pause") << single << true << helper << false << false << 0;
        QTest::newRow("one try, nobody in it") << single << false << helper << false << true << 0;
    }
    void batchTriesUntilTheFolderIsLeft()
    {
        QFETCH(QByteArray, lines);
        QFETCH(bool, sitting);
        QFETCH(Holder::Kind, sitter);
        QFETCH(bool, leaves);
        QFETCH(bool, removed);
        QFETCH(int, atLeastMs);
        const QString product = root->path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT");
        const QString logs = product + QStringLiteral("/3.0.1.12345/logs");
        writeFile(product + QStringLiteral("/3.0.1.12345/uninstall.exe"), "u");
        writeFile(product + QStringLiteral("/3.0.0.11111/old.dll"), "o");
        writeFile(logs + QStringLiteral("/run.log"), "l");
        std::unique_ptr<Holder> holder;
        if (sitting) {
            // The holder exists only in the sitting rows, which are the only ones that call letGo
            // on it.
            holder = std::make_unique<Holder>(sitter, logs);
            QVERIFY(holder->holds());
        }
        const QString batch = root->path() + QStringLiteral("/ClearZMT.bat");
        writeFile(batch, batchText(lines, product));

        QElapsedTimer clock;
        clock.start();
        QVERIFY(Platform::runBatchDetached(batch));
        if (leaves) {
            // run.log going while logs stays shows that a try ran while the folder was held.
            // Letting go then leaves a later try to remove the folder.
            QTRY_VERIFY_WITH_TIMEOUT(!exists(logs + QStringLiteral("/run.log")), 10000);
            QVERIFY(QFileInfo(logs).isDir());
            holder->letGo();
        }
        // The batch deletes itself last with del %0, so its disappearance marks the end of every
        // try.
        QTRY_VERIFY_WITH_TIMEOUT(!exists(batch), 20000);
        QVERIFY2(clock.elapsed() >= atLeastMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(exists(product), !removed);
        // When the removal fails, everything but the held logs folder must still be gone.
        if (!removed) {
            QVERIFY(QFileInfo(logs).isDir());
            QVERIFY(!exists(logs + QStringLiteral("/run.log")));
            QVERIFY(!exists(product + QStringLiteral("/3.0.0.11111")));
            QVERIFY(!exists(product + QStringLiteral("/3.0.1.12345/uninstall.exe")));
        }
        // Only the named folder is removed; the vendor folder above it stays.
        QVERIFY(QFileInfo(root->path() + QStringLiteral("/Program Files/Vantrix")).isDir());
    }

    void batchLeavesTheMachinesFolders()
    {
        const QString programFiles = root->path() + QStringLiteral("/Program Files");
        writeFile(programFiles + QStringLiteral("/Other/other.exe"), "o");
        const QString batch = root->path() + QStringLiteral("/ClearZMT.bat");
        // Pointing the single batch at the machine's Program Files folder must leave other
        // software in it untouched.
        writeFile(batch, batchText(singleBatch, programFiles));
        QVERIFY(Platform::runBatchDetached(batch));
        QTRY_VERIFY_WITH_TIMEOUT(!exists(batch), 20000);
        QVERIFY(exists(programFiles + QStringLiteral("/Other/other.exe")));
    }

    // Every user may read and write the installation's files and folders, and run what its owner
    // could; a link planted in it, or the folder given being one, changes nothing elsewhere.
    void grantReachesOnlyTheTree()
    {
        const QString dir = root->path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT");
        const QString outside = root->path() + QStringLiteral("/outside");
        const QString victim = outside + QStringLiteral("/victim");
        // These are the other-user bits that the grant must set.
        const auto others = QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        const QVector<QPair<QString, QFile::Permissions>> own = {
            { QStringLiteral("1.0/VantrixZMT.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner },
            { QStringLiteral("1.0/data/scene.bin"), QFile::ReadOwner },
            { QStringLiteral("1.0/data/deep/empty"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner },
        };
        for (const auto &item : own) {
            const QString path = dir + QLatin1Char('/') + item.first;
            // The entry ending in empty is a folder, made with mkpath instead of written.
            if (item.first.endsWith(QLatin1String("empty")))
                QVERIFY(QDir().mkpath(path));
            else
                writeFile(path, "ours");
            // Restrictive owner-only modes are set first, so any other-user bit found later comes
            // from the grant.
            QVERIFY(QFile::setPermissions(path, item.second));
        }
        writeFile(victim, "not ours");
        const auto victimMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
        // The victim and the outside folder carry no other-user bits, so any bit the grant set
        // through a link would show.
        QVERIFY(QFile::setPermissions(victim, victimMode));
        QVERIFY(QFile::setPermissions(outside, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // One link inside the tree points at a file outside it, one at a folder outside it, and a
        // third link, outside the tree, is later given to the grant as its target.
        QVERIFY(QFile::link(victim, dir + QStringLiteral("/1.0/data/to-file")));
        QVERIFY(QFile::link(outside, dir + QStringLiteral("/1.0/to-folder")));
        QVERIFY(QFile::link(outside, root->path() + QStringLiteral("/Program Files/link-to-outside")));

        // A grant whose target is itself a link must not reach the folder the link points to.
        Platform::grantEveryoneFullAccess(root->path() + QStringLiteral("/Program Files/link-to-outside"));
        Platform::grantEveryoneFullAccess(dir);

        QCOMPARE(QFile::permissions(dir) & others, others);
        QCOMPARE(QFile::permissions(dir + QStringLiteral("/1.0/data")) & others, others);
        QCOMPARE(QFile::permissions(dir + QLatin1Char('/') + own[0].first) & others, others);
        // scene.bin was only readable by its owner, so others get read and write but no execute.
        QCOMPARE(QFile::permissions(dir + QLatin1Char('/') + own[1].first) & others, QFile::ReadOther | QFile::WriteOther);
        QCOMPARE(QFile::permissions(dir + QLatin1Char('/') + own[2].first) & others, others);
        // The victim's mode, the outside folder's mode and the victim's content must all be
        // unchanged after both grants.
        QCOMPARE(QFile::permissions(victim), victimMode);
        QCOMPARE(QFile::permissions(outside) & others, QFile::Permissions());
        QCOMPARE(readFile(victim), QByteArray("not ours"));
    }

private:
    std::unique_ptr<MachineRoot> root;
};

QTEST_GUILESS_MAIN(TestFileGuard)
#include "tst_fileguard.moc"
