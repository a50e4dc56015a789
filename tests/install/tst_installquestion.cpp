/*
 * Runs the windowed installer inside this process and declines its reinstall question, once per
 * row. A machine root records an earlier installation in the user hive, and a copy of the sleeper
 * runs under the client's image name. A polling timer waits for the modal box, keeps its info text
 * and clicks the row's button. After runInstaller returns, the test checks that the exit code is
 * 1, the client still runs, the recorded folder was never created and the machine hive holds no
 * Software group.
 */
#include "core/installcontext.h"
#include "installerfolder.h"
#include "singleapp.h"
#include "startup.h"
#include "testroot.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace TestSupport;

// The reinstall question of a windowed start, answered by a timer as a user would.
class TestInstallQuestion : public QObject
{
    Q_OBJECT
private slots:
    void declinedLeavesEverything_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Cancel") << "noBtn";
        QTest::newRow("close button") << "closeButton";
    }
    void declinedLeavesEverything()
    {
        QFETCH(QString, button);
        MachineRoot root;
        QTemporaryDir installer;
        QTemporaryDir clientDir;
        Edition e;
        // The process id in the image name keeps it distinct for each test process.
        e.exe = QStringLiteral("VX-Q%1.exe").arg(QCoreApplication::applicationPid());
        makeInstallerFolder(installer.path(), e, QStringLiteral("http://127.0.0.1:9"));
        auto hkcu = hive(root.path(), QStringLiteral("HKEY_CURRENT_USER"));
        hkcu->setValue(QStringLiteral("Software/Norvale/VantrixZMT/Settings/InstallDir"),
                       QString(root.path() + QStringLiteral("/Old\\VantrixZMT\\1.0.0.12345")));
        hkcu->sync();
        const QString image = clientDir.path() + QLatin1Char('/') + e.exe;
        copyExecutable(testBin(QStringLiteral("vx_sleeper")), image);
        QProcess client;
        client.start(image, QStringList());
        QVERIFY(client.waitForStarted());

        // Set before the run so the installer reads this row's folder; it is cleared right after
        // so the next row starts without it.
        InstallContext::overrideProgramDir(installer.path());
        QString asked;
        // Answers as soon as the box is up; a slow start (sanitizers, a busy machine) only delays it.
        QTimer answer;
        answer.setInterval(50);
        // Ticks every 50 ms until a modal widget exists. It stops itself before clicking, so the
        // answer is given only once.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box)
                return;
            answer.stop();
            asked = box->findChild<QLabel *>(QStringLiteral("info"))->text();
            box->findChild<QPushButton *>(button)->click();
        });
        answer.start();
        // qApp is the SingleApp built in main, so the cast back is exact.
        const int code = runInstaller(*static_cast<SingleApp *>(qApp));
        InstallContext::overrideProgramDir(QString());

        // Nothing was installed: a script that started the window learns it from the exit code.
        QCOMPARE(code, 1);
        QCOMPARE(asked, QStringLiteral("客户端已安装，是否覆盖安装？"));
        // Declining must leave the running client alone.
        QCOMPARE(client.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(root.path() + QStringLiteral("/Old")));
        QVERIFY(!hive(root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"))->childGroups().contains(QStringLiteral("Software")));
        // The sleeper never ends by itself, so the row kills it and waits.
        client.kill();
        client.waitForFinished();
    }
};

int main(int argc, char **argv)
{
    // Set before the application object is built so the widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SingleApp app(argc, argv);
    TestInstallQuestion test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_installquestion.moc"
