/*
 * Checks Platform::verifyP256 against generated test vectors. vectors_data runs the vx_sigvectors
 * helper and reads its standard output as tab-separated lines: a row name, the expected verdict,
 * then hex-encoded key, message and signature. Each line becomes one data row. vectors decodes
 * nothing further: it passes each byte array with its size and compares the boolean result with
 * the expected verdict.
 */
#include "platform/signature.h"
#include "testroot.h"

#include <QtTest>

using namespace TestSupport;

// The platform's signature check on the cases vx_sigvectors makes with OpenSSL; the Windows half
// runs the same lines under wine.
class TestSignature : public QObject
{
    Q_OBJECT
private slots:
    void vectors_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        QProcess maker;
        maker.start(testBin(QStringLiteral("frame/vx_sigvectors")), QStringList());
        // The helper gets 60 seconds and must exit with 0; otherwise its standard error becomes
        // the failure message.
        QVERIFY(maker.waitForFinished(60000));
        QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());
        const QList<QByteArray> lines = maker.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.split('\t');
            // Lines that do not split into exactly five fields are skipped, for example the empty
            // piece after the last newline.
            if (fields.size() != 5)
                continue;
            // Only the literal field "1" means valid; any other text makes a row that must be
            // rejected.
            QTest::newRow(fields.at(0).constData()) << (fields.at(1) == "1") << QByteArray::fromHex(fields.at(2))
                                                    << QByteArray::fromHex(fields.at(3))
                                                    << QByteArray::fromHex(fields.at(4));
        }
        // Guards against a helper that prints almost nothing; the count includes the empty piece
        // after the final newline.
        QVERIFY(lines.size() > 20);
    }
    void vectors()
    {
        QFETCH(bool, valid);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        // Views the bytes as unsigned char for the C-style call; the sizes go separately because
        // the data may contain zero bytes.
        const auto bytes = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
        QCOMPARE(Platform::verifyP256(bytes(key), size_t(key.size()), bytes(message), size_t(message.size()),
                                      bytes(signature), size_t(signature.size())),
                 valid);
    }
};

QTEST_GUILESS_MAIN(TestSignature)
#include "tst_signature.moc"
