/*
 * Tests XFunc helpers on fixed inputs: URL encoding of a small set of characters, picking one MAC
 * address from a list of named adapters, the processor text in MachineInfo, and reading registry
 * values from a seeded machine root. The data-driven cases pair an input with the exact output
 * expected, and the registry case checks that the value read, the platform's AppData path and its
 * native mapping all agree.
 */
#include "core/regkeys.h"
#include "core/xfunc.h"
#include "platform/paths.h"
#include "testroot.h"

#include <QtTest>

using namespace TestSupport;
using Nics = QList<QPair<QString, QString>>;
// The (adapter name, address) list must be a registered metatype before QTest columns can carry
// it.
Q_DECLARE_METATYPE(Nics)

class TestXFunc : public QObject
{
    Q_OBJECT
private slots:
    void urlEncode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("mac") << "AA:BB:CC:DD:EE:FF" << "AA%3ABB%3ACC%3ADD%3AEE%3AFF";
        // Only colon, slash, question mark, ampersand and equals are escaped; an existing escape
        // such as %3A, spaces and non-ASCII text pass through unchanged, and empty input stays
        // empty.
        QTest::newRow("all five") << "a:/?&=b" << "a%3A%2F%3F%26%3Db";
        QTest::newRow("escape kept") << "x%3Ay" << "x%3Ay";
        QTest::newRow("space and CJK kept") << "[4]Intel Core 处理器" << "[4]Intel Core 处理器";
        QTest::newRow("empty") << "" << "";
    }
    void urlEncode()
    {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(XFunc::urlEncode(text), encoded);
    }

    void macFilter_data()
    {
        QTest::addColumn<Nics>("nics");
        QTest::addColumn<QString>("mac");
        // Adapters whose names mark them as virtual or tunnels are skipped whatever their case,
        // and an eight-byte address is never chosen. Of the rest the last one wins and comes back
        // upper-cased, so "aa:bb:cc:dd:ee:02" gives "AA:BB:CC:DD:EE:02". With none left the result
        // is empty.
        QTest::newRow("only virtual") << Nics{{"VMware Network Adapter", "00:50:56:C0:00:01"},
                                              {"Loopback Pseudo-Interface 1", ""}}
                                      << "";
        QTest::newRow("lower-case vmware") << Nics{{"my vmware nic", "00:50:56:C0:00:02"}} << "";
        QTest::newRow("last physical wins") << Nics{{"Ethernet", "aa:bb:cc:dd:ee:01"},
                                                    {"isatap.{x}", "00:00:00:00:00:E0"},
                                                    {"Wi-Fi", "aa:bb:cc:dd:ee:02"}}
                                            << "AA:BB:CC:DD:EE:02";
        QTest::newRow("eight-byte address never") << Nics{{"Ethernet", "AA:BB:CC:DD:EE:01"},
                                                          {"Firewire", "AA:BB:CC:DD:EE:FF:00:11"}}
                                                  << "AA:BB:CC:DD:EE:01";
        QTest::newRow("tunnel") << Nics{{"Teredo Tunneling", "AA:BB:CC:DD:EE:03"}} << "";
    }
    void macFilter()
    {
        QFETCH(Nics, nics);
        QFETCH(QString, mac);
        QCOMPARE(XFunc::pickMacAddress(nics), mac);
    }

    void processorText()
    {
        MachineInfo info;
        QVERIFY(XFunc::machineInfo(info));
        // The text must start with a bracketed positive count without a leading zero, followed
        // directly by a non-space character, as in "[4]Intel".
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[[1-9][0-9]*\\]\\S")).match(info.cpu).hasMatch(),
                 qPrintable(info.cpu));
    }

    void regValueOfSeededMachine()
    {
        // The root stays alive for the whole case; the comparisons below depend on its seeded
        // registry and its user name.
        MachineRoot root;
        const QVariant appData = XFunc::regValue(RegKeys::shellFolders(), QStringLiteral("AppData"));
        // Seeded as Windows holds it; the file API finds it inside the machine root.
        QCOMPARE(appData.toString(), QStringLiteral("C:\\Users\\%1\\AppData\\Roaming").arg(root.user()));
        QCOMPARE(appData.toString(), Platform::appDataDir());
        QCOMPARE(Platform::nativePath(appData.toString()), root.path() + QStringLiteral("/Users/%1/AppData/Roaming").arg(root.user()));
        // An absent value reads back as an invalid QVariant, not as empty text.
        QVERIFY(!XFunc::regValue(RegKeys::shellFolders(), QStringLiteral("Missing")).isValid());
    }
};

QTEST_GUILESS_MAIN(TestXFunc)
#include "tst_xfunc.moc"
