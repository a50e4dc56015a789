#include "objectform.h"
#include "published.h"

#include <QtTest>

using namespace TestSupport;

// A chunk store object comes from the network and is decoded before its hash can be checked:
// whatever a server sends, the decoder makes at most the cap's bytes, holds no window larger than
// the maker's tool ever asks for, and takes one whole object with nothing after it.
class TestObjectForm : public QObject
{
    Q_OBJECT
private:
    static QByteArray text(int size)
    {
        QByteArray bytes;
        for (int i = 0; bytes.size() < size; ++i)
            bytes += "chunk " + QByteArray::number(i * 7919 % 1000) + " of a scene; ";
        return bytes.left(size);
    }

private slots:
    void decodes_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QByteArray>("expected"); // empty: refused
        const QByteArray t = text(200000);
        const QByteArray frame = zstdFrame(t);
        const qint64 cap = 256 * 1024;
        const int nine = 9 * 1024 * 1024;
        const QByteArray zeros(nine, '\0');
        QTest::newRow("zlib stream, as stores before zstd") << zlibStream(t) << cap << t;
        QTest::newRow("zstd frame declaring its size") << frame << cap << t;
        QTest::newRow("zstd frame declaring nothing") << zstdFrame(t, false) << cap << t;
        QTest::newRow("exactly the cap") << frame << qint64(t.size()) << t;
        QTest::newRow("declared beyond the cap") << frame << qint64(t.size() - 1) << QByteArray();
        QTest::newRow("undeclared and beyond the cap") << zstdFrame(t, false) << qint64(t.size() - 1) << QByteArray();
        QTest::newRow("declares one byte less than it holds") << zstdFrameDeclaring(t, -1) << cap << QByteArray();
        QTest::newRow("declares one byte more than it holds") << zstdFrameDeclaring(t, 1) << cap << QByteArray();
        QTest::newRow("a window of 8 MiB") << zstdFrame(zeros, false, 23) << qint64(nine) << zeros;
        QTest::newRow("a window of 16 MiB") << zstdFrame(zeros, false, 24) << qint64(nine) << QByteArray();
        QTest::newRow("cut off") << frame.left(frame.size() - 3) << cap << QByteArray();
        QTest::newRow("a byte after the frame") << frame + 'x' << cap << QByteArray();
        QTest::newRow("two frames") << frame + frame << 2 * cap << QByteArray();
        QTest::newRow("the magic alone") << frame.left(4) << cap << QByteArray();
        QTest::newRow("nothing") << QByteArray() << cap << QByteArray();
        QTest::newRow("zlib stream cut off") << zlibStream(t).chopped(2) << cap << QByteArray();
    }
    void decodes()
    {
        QFETCH(QByteArray, stored);
        QFETCH(qint64, cap);
        QFETCH(QByteArray, expected);
        QVERIFY(!stored.isEmpty() || expected.isEmpty());
        bool ok = true;
        const QByteArray bytes = ObjectForm::decode(stored, cap, &ok);
        QCOMPARE(ok, !expected.isEmpty());
        QVERIFY(bytes == expected);
    }
};

QTEST_GUILESS_MAIN(TestObjectForm)
#include "tst_objectform.moc"
