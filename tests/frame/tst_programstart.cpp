/*
 * Runs the built install, update and uninstall programs against a temporary machine root and
 * checks how they begin. With no installation they end quietly: exit 0 with a window, and exit 1
 * with --silent and a "No installation" message. A helper probe process takes the single-instance
 * guard first and keeps it until its input is closed. While the probe holds the guard, every run
 * on that root ends, even one given a different TMPDIR, and a second root is unaffected. A killed
 * holder frees the guard, and the uninstall log keeps a small earlier log but restarts a 40 MiB
 * one.
 */
#include "installerfolder.h"
#include "testroot.h"

#include <QtTest>

using namespace TestSupport;

// The common start of the three real programs: single instance per machine root, and a quiet
// end without an installation.
class TestProgramStart : public QObject
{
    Q_OBJECT
private:
    // Starts the probe in the root's environment and waits up to 10 s for its first line; "first"
    // means it now holds the guard. Any other answer only warns, leaving the checks that follow to
    // fail. The process is parented to the test object, and the caller ends it by closing its
    // input or killing it.
    QProcess *holdName(const MachineRoot &root)
    {
        auto *probe = new QProcess(this);
        probe->setProcessEnvironment(root.environment());
        probe->start(testBin(QStringLiteral("vx_instanceprobe")), QStringList());
        probe->waitForReadyRead(10000);
        const QByteArray said = probe->readLine().trimmed();
        if (said != "first")
            qWarning() << "probe said" << said;
        return probe;
    }
    // Everything the program needs to start its window: an installer folder, or an installation
    // it runs from. Only the single-instance guard can then end it before it shows the window.
    QString withFullContext(const MachineRoot &root, const QString &program)
    {
        // The installer gets a generated installer folder whose server is a local address.
        if (program == QLatin1String("install")) {
            const QString folder = root.path() + QStringLiteral("/installer");
            makeInstallerFolder(folder, Edition(), QStringLiteral("http://127.0.0.1:9"));
            return folder + QStringLiteral("/install");
        }
        const QString version = root.path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT/3.0.1.12345");
        copyExecutable(bin(program), version + QLatin1Char('/') + program);
        copyExecutable(testBin(QStringLiteral("vx_standin")), version + QStringLiteral("/VantrixZMT.exe"));
        writeFile(version + QStringLiteral("/service.ini"), serviceIni(QStringLiteral("http://127.0.0.1:9")));
        auto hklm = hive(root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"));
        hklm->setValue(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/installDir"),
                       root.windowsPath(version));
        // sync writes the hive file out before the program starts and reads it.
        hklm->sync();
        auto hkcu = hive(root.path(), QStringLiteral("HKEY_CURRENT_USER"));
        hkcu->setValue(QStringLiteral("Software/Norvale/VantrixZMT/Settings/info"),
                       QStringLiteral("{\"exe\":\"VantrixZMT.exe\",\"lang\":\"zh_cn\",\"name\":\"渲染客户端\"}"));
        hkcu->sync();
        return version + QLatin1Char('/') + program;
    }
    QByteArray probeOnce(const MachineRoot &root)
    {
        // Runs a probe to its end; it prints "first" if it could take the guard and "second" if
        // another process holds it.
        return run(testBin(QStringLiteral("vx_instanceprobe")), {}, root.environment()).out.trimmed();
    }

private slots:
    void programs_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("install") << "install" << QStringList();
        // update alone takes a version argument.
        QTest::newRow("update") << "update" << QStringList{"3.0.1"};
        QTest::newRow("uninstall") << "uninstall" << QStringList();
    }

    void noEditionFileNoRecord_data() { programs_data(); }
    void noEditionFileNoRecord()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        MachineRoot root;
        // A bare root has nothing installed; run with a window, the program still exits 0 and
        // keeps the message off stderr.
        RunResult windowed = run(bin(program), args, root.environment());
        QVERIFY(windowed.finished);
        QCOMPARE(windowed.exitCode, 0);
        QVERIFY(windowed.err.isEmpty() || !windowed.err.contains("No installation"));

        RunResult silent = run(bin(program), args + QStringList{"--silent"}, root.environment());
        QCOMPARE(silent.exitCode, 1);
        QVERIFY2(silent.err.contains("No installation"), silent.err.constData());
    }

    void secondInstanceEnds_data() { programs_data(); }
    void secondInstanceEnds()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        MachineRoot root;
        // The probe must hold the guard before any program starts, or the runs below would find it
        // free.
        QProcess *first = holdName(root);

        // Given all it needs, the window would stay open for the user; only the guard ends it.
        const RunResult windowed = run(withFullContext(root, program), args, root.environment(), QString(), 20000);
        QVERIFY2(windowed.finished, "the second window stayed open");
        QCOMPARE(windowed.exitCode, 0);
        // This silent run has no installation prepared, yet it reports "running", so the guard is
        // checked before the installation is looked for.
        RunResult silent = run(bin(program), args + QStringList{"--silent"}, root.environment());
        QCOMPARE(silent.exitCode, 1);
        QVERIFY2(silent.err.contains("running"), silent.err.constData());
        // The guard belongs to the machine, not to the temporary folder a program was given.
        QTemporaryDir otherTemp;
        QProcessEnvironment env = root.environment();
        env.insert(QStringLiteral("TMPDIR"), otherTemp.path());
        RunResult otherTmp = run(bin(program), args + QStringList{"--silent"}, env);
        QCOMPARE(otherTmp.exitCode, 1);
        QVERIFY2(otherTmp.err.contains("running"), otherTmp.err.constData());

        // A second root has its own guard: the probe is first there, and the program gets as far
        // as finding no installation.
        MachineRoot other;
        QCOMPARE(probeOnce(other), QByteArray("first"));
        RunResult elsewhere = run(bin(program), args + QStringList{"--silent"}, other.environment());
        QVERIFY2(elsewhere.err.contains("No installation"), elsewhere.err.constData());

        // Closing its input lets the holding probe end within 5 s.
        first->closeWriteChannel();
        QVERIFY(first->waitForFinished(5000));
    }

    void crashedFirstInstanceDoesNotBlock()
    {
        MachineRoot root;
        QProcess *first = holdName(root);
        // kill ends the holder without a chance to release anything, yet the next probe must still
        // become first.
        QCOMPARE(probeOnce(root), QByteArray("second"));
        first->kill();
        QVERIFY(first->waitForFinished(5000));
        QCOMPARE(probeOnce(root), QByteArray("first"));
    }

    // Every run appends to its program's log in the temporary folder; one grown past its bound
    // starts afresh instead of keeping every earlier run's trace.
    void logKeepsRunsWithinBound_data()
    {
        QTest::addColumn<qint64>("earlier");
        QTest::addColumn<bool>("kept");
        QTest::newRow("small log kept") << qint64(4096) << true;
        // A 4 KiB log is kept and a 40 MiB one is restarted, so the bound lies between the two.
        QTest::newRow("overgrown log restarted") << qint64(40) * 1024 * 1024 << false;
    }
    void logKeepsRunsWithinBound()
    {
        QFETCH(qint64, earlier);
        QFETCH(bool, kept);
        MachineRoot root;
        QTemporaryDir temp;
        const QString log = temp.path() + QStringLiteral("/uninstall.log");
        {
            QFile file(log);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray line("earlier run\n");
            // The marker line is padded with 'x' so the file is exactly earlier bytes; for 4096
            // that means 4084 of them after the 12-byte line.
            line += QByteArray(static_cast<int>(earlier) - line.size(), 'x');
            QVERIFY(file.write(line) == earlier);
        }
        // With no installation, the silent uninstall exits 1 but still appends its run to the log
        // named by --log.
        QCOMPARE(run(bin(QStringLiteral("uninstall")), {QStringLiteral("--silent"), QStringLiteral("--log"), log},
                     root.environment()).exitCode, 1);

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QCOMPARE(text.startsWith("earlier run"), kept);
        QVERIFY(text.contains("---- uninstall started"));
        // A restarted log holds only this run, well under 1 MiB.
        if (!kept)
            QVERIFY(text.size() < 1024 * 1024);
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_programstart.moc"
