#include "needed.h"
#include "platform/safefolder.h"
#include "streamedfile.h"

#include <QtTest>

// The file a large download is streamed into holds exactly what was appended, however the bytes
// were cut into pieces and wherever the end falls against the disk's alignment.
static QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TestStreamedFile : public QObject
{
    Q_OBJECT
private slots:
    void holdsWhatWasAppended_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        QTest::newRow("nothing") << 0 << 1000;
        QTest::newRow("shorter than a page") << 100 << 7;
        QTest::newRow("one page") << 4096 << 4096;
        QTest::newRow("one block") << 4 * 1024 * 1024 << 65536;
        QTest::newRow("blocks and an unaligned end") << 9 * 1024 * 1024 + 123 << 65537;
        QTest::newRow("blocks and an aligned end") << 9 * 1024 * 1024 + 8192 << (1 << 20);
    }
    void holdsWhatWasAppended()
    {
        QFETCH(int, size);
        QFETCH(int, piece);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/streamed.bin");
        std::unique_ptr<StreamedFile> file = StreamedFile::create(*Platform::SafeFolder::open(dir.path()), path);
        VX_NEED(file, "a file system that takes direct writes");
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = static_cast<char>((i * 131) ^ (i >> 12));
        for (int at = 0; at < size; at += piece)
            QVERIFY(file->append(data.constData() + at, qMin(piece, size - at)));
        QVERIFY(file->finish());
        file.reset();
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.size(), qint64(size));
        QVERIFY(written.readAll() == data);
    }

    // Whatever lies at the name already is not written through: the updater runs elevated in a
    // folder everyone may write, and removes what is there before it creates the file anew.
    // (Without direct writes the caller writes the usual way; what was there is gone all the same.)
    void refusesWhatIsThere_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a file") << "file";
        QTest::newRow("a link to another file") << "link";
        QTest::newRow("a link to nothing") << "dangling";
    }
    void refusesWhatIsThere()
    {
        QFETCH(QString, planted);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/streamed.bin");
        const QString victim = dir.path() + QStringLiteral("/victim");
        if (planted == QLatin1String("file")) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        } else {
            if (planted == QLatin1String("link")) {
                QFile target(victim);
                QVERIFY(target.open(QIODevice::WriteOnly));
                target.write("old");
            }
            QVERIFY(QFile::link(victim, path));
        }
        std::unique_ptr<StreamedFile> file = StreamedFile::create(*Platform::SafeFolder::open(dir.path()), path);
        if (file) {
            QVERIFY(file->append("new", 3));
            QVERIFY(file->finish());
        }
        QVERIFY(!QFileInfo(path).isSymLink());
        if (planted == QLatin1String("file"))
            QVERIFY(readFile(path) != "old");
        else if (planted == QLatin1String("link"))
            QCOMPARE(readFile(victim), QByteArray("old"));
        else
            QVERIFY(!QFileInfo::exists(victim));
    }

    // Dropping a file half written leaves no thread behind.
    void abandons()
    {
        QTemporaryDir dir;
        std::unique_ptr<StreamedFile> file =
            StreamedFile::create(*Platform::SafeFolder::open(dir.path()), dir.path() + QStringLiteral("/streamed.bin"));
        VX_NEED(file, "a file system that takes direct writes");
        QVERIFY(file->append(QByteArray(5 * 1024 * 1024, 'x').constData(), 5 * 1024 * 1024));
        file.reset();
    }
};

QTEST_GUILESS_MAIN(TestStreamedFile)
#include "tst_streamedfile.moc"
