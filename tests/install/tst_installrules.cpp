/*
 * Unit tests of the installer's rules, each through a small static entry point. They cover the
 * installation folder built from the chosen folder, edition, version and time, and a recorded
 * folder reduced back to the folder the user chose. They also cover the default folder per
 * edition, the version file, the channel report URL and the sweep of unfinished version folders.
 * Most cases are data rows. The existing-folder and sweep tests build real folders in temporary
 * directories, the first under a MachineRoot.
 */
#include "installrules.h"
#include "registration.h"
#include "unfinished.h"
#include "testroot.h"

#include <QtTest>

using namespace TestSupport;

class TestInstallRules : public QObject
{
    Q_OBJECT
private slots:
    void installationDir_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("edition");
        QTest::addColumn<QString>("expected");
        // The last part is the version plus "07415", the seconds and milliseconds of QTime(10, 21,
        // 7, 415) as "07" and "415"; hour and minute do not appear.
        QTest::newRow("standard") << "C:\\Program Files\\Vantrix" << ""
                                  << "C:\\Program Files\\Vantrix\\VantrixZMT\\3.0.1.07415";
        QTest::newRow("partner") << "C:\\Program Files\\Nimbrosia" << "Nimbrosia"
                                 << "C:\\Program Files\\Nimbrosia\\VantrixZMT\\3.0.1.07415";
        // Corvanta keeps the chosen Vantrix folder but gets its own product folder name.
        QTest::newRow("Corvanta") << "C:\\Program Files\\Vantrix" << "Corvanta"
                                  << "C:\\Program Files\\Vantrix\\Vantrix for Unity\\3.0.1.07415";
        // A drive root already ends in a backslash and is kept as chosen, so the expected path has
        // two backslashes in a row.
        QTest::newRow("drive root kept as chosen") << "D:\\" << "" << "D:\\\\VantrixZMT\\3.0.1.07415";
    }
    void installationDir()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, edition);
        QFETCH(QString, expected);
        // The time is passed in explicitly, which keeps the expected folder names fixed.
        QCOMPARE(InstallRules::installationDir(chosen, edition, QStringLiteral("3.0.1"), QTime(10, 21, 7, 415)),
                 expected);
    }

    void reducePreviousDir_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("chosen");
        // None of these folders exist on the test machine, so the text rule applies: the last two
        // parts are dropped.
        QTest::newRow("gone, text rule") << "C:\\Program Files\\Vantrix\\VantrixZMT\\3.0.1.07415"
                                         << "C:\\Program Files\\Vantrix";
        QTest::newRow("Corvanta rewritten path") << "D:\\Vantrix\\Apps\\x\\1.0.0.12345" << "D:\\Vantrix\\Apps";
        // With two parts or fewer nothing remains, and the result is empty rather than a partial
        // path.
        QTest::newRow("two parts leave nothing") << "VantrixZMT\\1.0" << "";
        QTest::newRow("no backslash leaves nothing") << "nowhere" << "";
        QTest::newRow("empty") << "" << "";
    }
    void reducePreviousDir()
    {
        QFETCH(QString, recorded);
        QFETCH(QString, chosen);
        QCOMPARE(InstallRules::reducePreviousDir(recorded), chosen);
    }

    // An existing folder is judged on the machine, and named as Windows names it; a Linux path
    // recorded by an older run inside the machine root is taken as its drive C: path.
    void reduceExistingDirGoesUpTwoLevels_data()
    {
        QTest::addColumn<QString>("recorded"); // "<root>" is the machine root
        QTest::newRow("drive C:") << "C:\\Apps\\Vantrix\\VantrixZMT\\3.0.1.07415";
        QTest::newRow("a climb inside") << "C:\\Apps\\Other\\..\\Vantrix\\VantrixZMT\\3.0.1.07415";
        QTest::newRow("Linux path in the root") << "<root>\\Apps\\Vantrix\\VantrixZMT\\3.0.1.07415";
    }
    void reduceExistingDirGoesUpTwoLevels()
    {
        QFETCH(QString, recorded);
        MachineRoot root;
        // Both folders must really exist: the rows are judged on the machine, and the climb
        // through Other needs Other to be there.
        QDir().mkpath(root.path() + QStringLiteral("/Apps/Vantrix/VantrixZMT/3.0.1.07415"));
        QDir().mkpath(root.path() + QStringLiteral("/Apps/Other"));
        // All three spellings reduce to the same drive C: answer.
        QCOMPARE(InstallRules::reducePreviousDir(recorded.replace(QStringLiteral("<root>"), root.path())),
                 QStringLiteral("C:\\Apps\\Vantrix"));
    }

    void defaultFolder_data()
    {
        QTest::addColumn<QString>("edition");
        QTest::addColumn<QString>("folder");
        QTest::newRow("standard") << "" << "C:\\Program Files\\Vantrix";
        // Only a partner name replaces Vantrix; Corvanta shares the standard default.
        QTest::newRow("Corvanta") << "Corvanta" << "C:\\Program Files\\Vantrix";
        QTest::newRow("partner") << "Nimbrosia" << "C:\\Program Files\\Nimbrosia";
    }
    void defaultFolder()
    {
        QFETCH(QString, edition);
        QFETCH(QString, folder);
        QCOMPARE(InstallRules::defaultFolder(QStringLiteral("C:\\Program Files"), edition), folder);
    }

    void versionFile_data()
    {
        QTest::addColumn<QByteArray>("here");
        QTest::addColumn<QByteArray>("beside");
        QTest::addColumn<QString>("version");
        // Quotes, surrounding blanks and line endings are stripped from the file's content.
        QTest::newRow("quoted with line break") << QByteArray("\"3.0.1\"\n") << QByteArray() << "3.0.1";
        // A version file in the current directory wins over one beside the installer.
        QTest::newRow("current directory first") << QByteArray("3.0.2") << QByteArray("9.9") << "3.0.2";
        QTest::newRow("beside the installer") << QByteArray() << QByteArray(" 3.0.3\r\n") << "3.0.3";
        // Quotes around nothing give an empty version; with no file beside the installer, the
        // result stays empty.
        QTest::newRow("blank everywhere") << QByteArray("\"\"\n") << QByteArray() << "";
    }
    void versionFile()
    {
        QFETCH(QByteArray, here);
        QFETCH(QByteArray, beside);
        QFETCH(QString, version);
        QTemporaryDir current;
        QTemporaryDir installer;
        // A null array means "no file here", as distinct from a file with empty content.
        if (!here.isNull())
            writeFile(current.path() + QStringLiteral("/version"), here);
        if (!beside.isNull())
            writeFile(installer.path() + QStringLiteral("/version"), beside);
        QCOMPARE(InstallRules::readVersion(current.path(), installer.path()), version);
    }

    void channelReportUrl()
    {
        const QUrl url = Registration::channelReportUrl(QStringLiteral("http://127.0.0.1:81"), QStringLiteral("vx"),
                                                        QStringLiteral("AA:BB:CC:DD:EE:FF"),
                                                        QStringLiteral("[4]Intel(R) Core(TM) i5"));
        // Colons in the MAC are percent-encoded, spaces become %20, and brackets and parentheses
        // stay as they are.
        QCOMPARE(url.toEncoded(),
                 QByteArray("http://127.0.0.1:81/clientChannel/clientChannelInfo?mark=vx"
                            "&macAddr=AA%3ABB%3ACC%3ADD%3AEE%3AFF&cpu=[4]Intel(R)%20Core(TM)%20i5"));
    }

    // Whatever the values hold, the service reads back the three items as they were.
    void channelReportItems_data()
    {
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("cpu");
        // An "&cpu=" inside the mark must stay part of the mark, not become an item of its own.
        QTest::newRow("mark with &") << "vx&cpu=1" << "[4]Core i5";
        QTest::newRow("mark with %") << "50%" << "[4]Core i5";
        QTest::newRow("mark with escape-like text") << "a%3Ab" << "[4]Core i5";
        QTest::newRow("processor with % and #") << "vx" << "[8]100% Turbo #2";
        QTest::newRow("Chinese mark") << QStringLiteral("渲染") << "[2]x";
    }
    void channelReportItems()
    {
        QFETCH(QString, mark);
        QFETCH(QString, cpu);
        const QString mac = QStringLiteral("AA:BB:CC:DD:EE:FF");
        const QUrl url = Registration::channelReportUrl(QStringLiteral("http://127.0.0.1:81"), mark, mac, cpu);
        QVERIFY(url.isValid());
        // FullyDecoded undoes every escape, so each value compares against the text that went in.
        const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0), qMakePair(QStringLiteral("mark"), mark));
        QCOMPARE(items.at(1), qMakePair(QStringLiteral("macAddr"), mac));
        QCOMPARE(items.at(2), qMakePair(QStringLiteral("cpu"), cpu));
        // The MAC keeps its fixed encoding and stays between the mark and the processor.
        QVERIFY(url.toEncoded().contains("&macAddr=AA%3ABB%3ACC%3ADD%3AEE%3AFF&"));
    }

    // Only a marked version folder that no record names goes; whatever else lies beside it, a link
    // planted with a marker behind it included, stays as it is.
    void unfinishedFoldersSwept()
    {
        QTemporaryDir work;
        const QString product = work.path() + QStringLiteral("/VantrixZMT");
        const QString outside = work.path() + QStringLiteral("/outside");
        QVERIFY(Unfinished::mark(product + QStringLiteral("/3.0.1.11111"))); // killed, never recorded
        QVERIFY(Unfinished::mark(product + QStringLiteral("/3.0.1.22222"))); // killed after the record named it
        QVERIFY(QDir().mkpath(product + QStringLiteral("/3.0.0.33333")));     // a finished installation
        QVERIFY(Unfinished::mark(product + QStringLiteral("/3.0.1.44444")));
        Unfinished::unmark(product + QStringLiteral("/3.0.1.44444"));        // finished after a mark
        QVERIFY(Unfinished::mark(product + QStringLiteral("/scenes")));      // not a version: not ours
        QVERIFY(Unfinished::mark(outside));
        // A link named like a version folder that points at a marked folder outside the product
        // folder.
        QVERIFY(QFile::link(outside, product + QStringLiteral("/3.0.1.55555")));
        QFile user(product + QStringLiteral("/3.0.1.11111/notes.txt"));
        QVERIFY(user.open(QIODevice::WriteOnly));
        user.close();

        // The record list also holds an empty string, which must match no folder.
        const QStringList removed =
            Unfinished::sweep(product, {product + QStringLiteral("/3.0.1.22222"), QString()});
        // Only the marked, unrecorded version folder goes, even though it holds a user's file.
        QCOMPARE(removed, QStringList{product + QStringLiteral("/3.0.1.11111")});
        QStringList left = QDir(product).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        left.sort();
        QCOMPARE(left, QStringList({"3.0.0.33333", "3.0.1.22222", "3.0.1.44444", "3.0.1.55555", "scenes"}));
        // The marker behind the link is still there, so the sweep did not follow the link.
        QVERIFY(QFileInfo(outside + QStringLiteral("/.vx-installing")).isFile());
    }
};

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestInstallRules)
#include "tst_installrules.moc"
