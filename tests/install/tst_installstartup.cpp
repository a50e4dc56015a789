/*
 * Runs the packed installer as a separate process with --silent, on a fresh machine root for each
 * row. The rows check who is refused: a running process named 3dsmax.exe, an edition other than
 * the one recorded, and an installer VX.ini whose exe climbs out or whose display name carries a
 * drive. A row seeds the user hive with a recorded folder and edition unless its value is "-". It
 * starts the fake 3ds Max when asked, then compares the exit code, a stderr message and whether
 * the machine hive gained a Software group.
 */
#include "fakehttp.h"
#include "installerfolder.h"
#include "testroot.h"

#include <QtTest>

using namespace TestSupport;

// Needed so Edition can be a test data column.
Q_DECLARE_METATYPE(Edition)

// Who may install over what, through the real installer on machine roots of their own.
class TestInstallStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A process that is 3ds Max by its image name.
        maxImage = maxDir.path() + QStringLiteral("/3dsmax.exe");
        // Done once for all rows; maxDir is a member, so the image lives as long as the test
        // object.
        copyExecutable(testBin(QStringLiteral("vx_sleeper")), maxImage);
    }

    void refusals_data()
    {
        QTest::addColumn<Edition>("edition");
        QTest::addColumn<bool>("maxRunning");
        QTest::addColumn<QString>("recordedThird");   // "-" for no previous installation
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        Edition standard;
        Edition partner;
        partner.third = QStringLiteral("Nimbrosia");
        partner.lang = QStringLiteral("en_us");
        Edition corvanta;
        corvanta.third = QStringLiteral("Corvanta");
        const QString max = QStringLiteral("请先关闭max，再安装客户端！");
        QTest::newRow("standard, 3ds Max running") << standard << true << "-" << 1 << max;
        // This partner edition is English, so the English refusal is expected.
        QTest::newRow("partner, 3ds Max running")
            << partner << true << "-" << 1 << "Pleace close max first and install client!";
        // Only Corvanta installs with 3ds Max running.
        QTest::newRow("Corvanta ignores 3ds Max") << corvanta << true << "-" << 0 << "";
        // An empty recorded edition stands for a standard installation already present.
        QTest::newRow("partner over standard")
            << partner << false << "" << 1
            << "The general version of the client has been installed, please install it after uninstall!";
        QTest::newRow("partner over partner") << partner << false << "Nimbrosia" << 0 << "";
        QTest::newRow("standard over standard") << standard << false << "" << 0 << "";
        Edition climbing;
        // A client name with ".." is refused as a damaged VX.ini.
        climbing.exe = QStringLiteral("../../Desktop/VantrixZMT.exe");
        QTest::newRow("client name that climbs") << climbing << false << "-" << 1
                                                 << "安装程序的 VX.ini 已损坏（exe \"../../Desktop/VantrixZMT.exe\"）";
        Edition drive;
        drive.lang = QStringLiteral("en_us");
        // A display name with a drive letter is refused in the same way.
        drive.nameEN = QStringLiteral("C:Render");
        QTest::newRow("display name with a drive") << drive << false << "-" << 1
                                                   << "The installer's VX.ini is damaged (nameEN \"C:Render\")";
    }
    void refusals()
    {
        QFETCH(Edition, edition);
        QFETCH(bool, maxRunning);
        QFETCH(QString, recordedThird);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        MachineRoot root;
        QTemporaryDir installer;
        makeInstallerFolder(installer.path(), edition, QStringLiteral("http://127.0.0.1:9"));
        if (recordedThird != QLatin1String("-")) {
            auto hkcu = hive(root.path(), QStringLiteral("HKEY_CURRENT_USER"));
            hkcu->setValue(QStringLiteral("Software/Norvale/VantrixZMT/Settings/InstallDir"),
                           QString(root.path() + QStringLiteral("/Old\\VantrixZMT\\1.0.0.12345")));
            hkcu->setValue(QStringLiteral("Software/Norvale/VantrixZMT/Settings/ThirdPart"), recordedThird);
        }
        QProcess max;
        if (maxRunning) {
            max.start(maxImage, QStringList());
            QVERIFY(max.waitForStarted());
        }
        const RunResult r = run(installer.path() + QStringLiteral("/install"), {QStringLiteral("--silent")},
                                root.environment(), installer.path());
        // The fake 3ds Max is killed as soon as the run ends so it cannot reach the next row.
        if (maxRunning) {
            max.kill();
            max.waitForFinished();
        }
        QCOMPARE(r.exitCode, exitCode);
        // An empty message is contained in any output, so the rows that succeed put no demand on
        // stderr; on failure, stderr is printed.
        QVERIFY2(QString::fromLocal8Bit(r.err).contains(message), r.err.constData());
        const bool installed = QFileInfo::exists(root.path() + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini"))
                               && hive(root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"))->childGroups().contains(QStringLiteral("Software"));
        // Something was installed exactly when the exit code is 0.
        QCOMPARE(installed, exitCode == 0);
        // The recorded "Old\VantrixZMT\..." path must have become a real folder under the root.
        if (recordedThird != QLatin1String("-") && exitCode == 0)   // reinstalled into the recorded folder
            QVERIFY(QFileInfo(root.path() + QStringLiteral("/Old/VantrixZMT")).isDir());
    }

private:
    QTemporaryDir maxDir;
    QString maxImage;
};

QTEST_GUILESS_MAIN(TestInstallStartup)
#include "tst_installstartup.moc"
