#include "platform/safefolder.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using Platform::SafeFolder;

namespace {

void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

} // namespace

// The one way the elevated programs touch a folder other users may change: whatever is planted on
// the way or at the name, no operation reaches outside, and the file the caller meant is the one
// it gets.
class TestSafeFolder : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString inside;   // the safe folder
    QString outside;  // what the plants point at
    std::shared_ptr<SafeFolder> folder;

    QString in(const QString &rel) const { return inside + QLatin1Char('/') + rel; }

private slots:
    void init()
    {
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path() + QStringLiteral("/in"),
                                                 dir.path() + QStringLiteral("/out")});
        inside = dir.path() + QStringLiteral("/in");
        outside = dir.path() + QStringLiteral("/out");
        put(outside + QStringLiteral("/secret"), "secret");
        QFile::setPermissions(outside + QStringLiteral("/secret"), QFile::ReadOwner | QFile::WriteOwner);
        put(in(QStringLiteral("sub/own.bin")), "own");
        QVERIFY(QFile::link(outside, in(QStringLiteral("linked"))));
        QVERIFY(QFile::link(outside + QStringLiteral("/secret"), in(QStringLiteral("sub/secret.lnk"))));
        folder = SafeFolder::open(inside);
        QVERIFY(folder);
    }
    void cleanup()
    {
        // Whatever a case did, nothing outside changed.
        QCOMPARE(bytesOf(outside + QStringLiteral("/secret")), QByteArray("secret"));
        QCOMPARE(QFileInfo(outside + QStringLiteral("/secret")).permissions() & 0x0fff,
                 QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("secret")});
        folder.reset();
    }

    void refusedOnTheWayOrOutside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("through a linked folder") << "linked/secret";
        QTest::newRow("climbing out") << "sub/../../out/secret";
        QTest::newRow("outside as a whole path") << "/etc/passwd";
    }
    void refusedOnTheWayOrOutside()
    {
        QFETCH(QString, path);
        const QString target = path.startsWith(QLatin1Char('/')) ? path : in(path);
        QFile file;
        QVERIFY(!folder->openRead(target, file));
        QVERIFY(!folder->openOwn(target, file));
        QVERIFY(!folder->createNew(target, file));
        QVERIFY(!folder->setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
        QVERIFY(!folder->remove(target));
        QVERIFY(!folder->rename(in(QStringLiteral("sub/own.bin")), target));
        QVERIFY(!folder->makeFolders(target + QStringLiteral("/x")));
        QCOMPARE(folder->look(target).type, SafeFolder::Entry::Missing);
        QCOMPARE(bytesOf(in(QStringLiteral("sub/own.bin"))), QByteArray("own"));
    }

    // A link at the name is judged as itself: never read, written or re-permitted through; a new
    // file replaces it, and a removal or rename takes the link, not its target.
    void linkAtTheName()
    {
        const QString link = in(QStringLiteral("sub/secret.lnk"));
        QCOMPARE(folder->look(link).type, SafeFolder::Entry::Link);
        QFile file;
        QVERIFY(!folder->openRead(link, file));
        QVERIFY(!folder->openOwn(link, file));
        QVERIFY(!folder->setPermissions(link, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
        QVERIFY(folder->rename(link, in(QStringLiteral("moved.lnk"))));
        QVERIFY(QFileInfo(in(QStringLiteral("moved.lnk"))).isSymLink());
        QVERIFY(folder->createNew(in(QStringLiteral("moved.lnk")), file));
        QCOMPARE(file.write("new"), qint64(3));
        file.close();
        QVERIFY(!QFileInfo(in(QStringLiteral("moved.lnk"))).isSymLink());
        QCOMPARE(bytesOf(in(QStringLiteral("moved.lnk"))), QByteArray("new"));
        QVERIFY(QFile::link(outside + QStringLiteral("/secret"), link));
        QVERIFY(folder->remove(link));
        QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
    }

    // A second name of a file elsewhere (a hard link) is not written through nor re-permitted: the
    // change would land on the file elsewhere. Only root can make one to a file it cannot write.
    void secondNameElsewhere()
    {
        const QString hard = in(QStringLiteral("sub/hard"));
        if (::link(QFile::encodeName(outside + QStringLiteral("/secret")).constData(), QFile::encodeName(hard).constData()) != 0)
            QSKIP("no hard links here");
        QVERIFY(!folder->look(hard).ownedAlone);
        QFile file;
        QVERIFY(!folder->openOwn(hard, file));
        QVERIFY(!folder->setPermissions(hard, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
        QVERIFY(folder->createNew(hard, file)); // replaces the name only
        file.close();
        QVERIFY(QFile::remove(hard));
    }

    // A pipe planted at a name is refused at once instead of holding the program.
    void pipeIsRefusedWithoutWaiting()
    {
        const QString pipe = in(QStringLiteral("sub/pipe"));
        QVERIFY(mkfifo(QFile::encodeName(pipe).constData(), 0666) == 0);
        QFile file;
        QVERIFY(!folder->openRead(pipe, file));
        QVERIFY(!folder->openOwn(pipe, file));
        QCOMPARE(folder->look(pipe).type, SafeFolder::Entry::Other);
        QVERIFY(folder->remove(pipe));
    }

    void ordinaryWork()
    {
        QFile file;
        QVERIFY(folder->createNew(in(QStringLiteral("a/b/new.bin")), file));
        file.write("0123456789");
        file.close();
        const SafeFolder::Entry made = folder->look(in(QStringLiteral("a/b/new.bin")));
        QCOMPARE(made.type, SafeFolder::Entry::File);
        QCOMPARE(made.size, qint64(10));
        QVERIFY(made.ownedAlone);
        QVERIFY(folder->openOwn(in(QStringLiteral("a/b/new.bin")), file));
        QVERIFY(file.seek(10));
        file.write("ab");
        file.close();
        QVERIFY(folder->setPermissions(QStringLiteral("a/b/new.bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFileInfo(in(QStringLiteral("a/b/new.bin"))).isExecutable());
        QVERIFY(folder->rename(in(QStringLiteral("a/b/new.bin")), in(QStringLiteral("sub/own.bin"))));
        QVERIFY(folder->openRead(in(QStringLiteral("sub/own.bin")), file));
        QCOMPARE(file.readAll(), QByteArray("0123456789ab"));
        file.close();
        // A folder that exists already is not made again: it may be another's.
        QVERIFY(!folder->createFolder(in(QStringLiteral("a/b"))));
        QVERIFY(folder->createFolder(in(QStringLiteral("a/c"))));
        QVERIFY(!folder->remove(in(QStringLiteral("a/c"))));
        QVERIFY(folder->removeFolder(in(QStringLiteral("a/c"))));
        QStringList names;
        for (const SafeFolder::Named &entry : folder->entries(inside))
            names << entry.name + QLatin1Char(':') + QString::number(entry.type);
        names.sort();
        QCOMPARE(names, QStringList({"a:2", "linked:3", "sub:2"}));
    }

    void rootMustBeAFolderNotALink()
    {
        QVERIFY(!SafeFolder::open(in(QStringLiteral("linked"))));
        QVERIFY(!SafeFolder::open(in(QStringLiteral("sub/own.bin"))));
        QVERIFY(!SafeFolder::open(in(QStringLiteral("missing"))));
        QVERIFY(folder->look(inside).ours);
    }
};

QTEST_GUILESS_MAIN(TestSafeFolder)
#include "tst_safefolder.moc"
