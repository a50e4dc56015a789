// The real uninstaller, unattended, on installations laid out in a fresh machine root.
#include "brokenstorage.h"
#include "installation.h"
#include "needed.h"

#include <QtTest>

using namespace TestSupport;

class TestUninstallEndToEnd : public QObject
{
    Q_OBJECT
private:
    // The uninstaller and the stand-in client copied into the installation, as the installer
    // leaves them; an older version folder beside it is left for the batch to take.
    void equip(const Installation &inst)
    {
        // The uninstaller goes into the version folder, where uninstall() starts it and where the
        // refused-run tests expect it to remain afterwards.
        const QString uninstaller = inst.version + QStringLiteral("/uninstall.exe");
        // QVERIFY in a void helper returns only from equip, so a failed copy marks the test as
        // failed but the calling test body carries on.
        QVERIFY(QFile::copy(bin(QStringLiteral("uninstall")), uninstaller));
        const QString client = inst.version + QLatin1Char('/') + inst.edition.exe;
        // QFile::copy does not overwrite an existing destination, so any client file already at
        // this path is removed first; otherwise the copy would return false.
        QFile::remove(client);
        QVERIFY(QFile::copy(testBin(QStringLiteral("vx_uninstall_client")), client));
        // A second version folder under the product folder: verifyRemoved expects the whole
        // product folder to go, which only happens if the batch removes more than the version that
        // ran.
        writeFile(inst.product + QStringLiteral("/3.0.0.11111/old.dll"), "left over");
    }
    QProcessEnvironment environment(const MachineRoot &root) const
    {
        // The tests read the file named by VX_CLIENT_CALLS back to see which calls reached the
        // client: one edition expects exactly one unitydel line there and the standard one expects
        // none.
        QProcessEnvironment env = root.environment();
        env.insert(QStringLiteral("VX_CLIENT_CALLS"), root.path() + QStringLiteral("/client-calls.txt"));
        return env;
    }
    RunResult uninstall(const Installation &inst, const MachineRoot &root, const QString &workDir = QString())
    {
        // Every run is unattended through --silent; workDir is handed on so one data row can start
        // the uninstaller from inside the folder it has to delete.
        return run(inst.version + QStringLiteral("/uninstall.exe"), {QStringLiteral("--silent")}, environment(root),
                   workDir);
    }
    QProcess *startProcess(const QString &program, const QStringList &args, const MachineRoot &root)
    {
        // Parented to the test object so Qt deletes it along with that object; each test kills the
        // process or waits for it itself.
        auto *p = new QProcess(this);
        p->setProcessEnvironment(environment(root));
        p->start(program, args);
        // The result of waitForStarted is not checked, so a process that failed to start only
        // shows up through later checks.
        p->waitForStarted();
        return p;
    }
    // QFileInfo::exists follows links and is false for a dangling one, so isSymLink is checked
    // too: a link left behind does not count as gone.
    static bool gone(const QString &path) { return !QFileInfo::exists(path) && !QFileInfo(path).isSymLink(); }

    void verifyRemoved(const MachineRoot &root, const Installation &inst)
    {
        // Client files are checked at once because the uninstaller deletes them before it exits;
        // the product folder and the batch are polled because a separate batch removes them
        // afterwards.
        for (const QString &f : inst.clientFiles)
            QVERIFY2(gone(f), qPrintable(f));
        // The batch takes the product folder with the old version, then itself.
        QTRY_VERIFY_WITH_TIMEOUT(gone(inst.product), 10000);
        // The batch file sits in the machine root and deletes itself last, so its absence within
        // 10 s means the batch ran to its end.
        QTRY_VERIFY_WITH_TIMEOUT(gone(root.path() + QStringLiteral("/ClearZMT.bat")), 10000);
        // The folder beside the product folder must survive, which shows the deletion stops at the
        // product folder.
        QVERIFY(QFileInfo::exists(inst.neighbour));
        for (const QString &s : inst.shortcuts)
            QVERIFY2(gone(s), qPrintable(s));
        const QString r = root.path();
        // Each removed registry entry is paired with an unrelated entry in the same group that
        // must stay, so removing a whole Uninstall, Run or vendor group fails the test.
        QVERIFY(!registryHasGroup(r, "HKEY_LOCAL_MACHINE",
                                  "Software/Microsoft/Windows/CurrentVersion/Uninstall/" + inst.recordName));
        QVERIFY(registryHasGroup(r, "HKEY_LOCAL_MACHINE", "Software/Microsoft/Windows/CurrentVersion/Uninstall/OtherProduct"));
        QVERIFY(!registryValue(r, "HKEY_LOCAL_MACHINE", "Software/Microsoft/Windows/CurrentVersion/Run/" + inst.edition.exe).isValid());
        QVERIFY(registryValue(r, "HKEY_LOCAL_MACHINE", "Software/Microsoft/Windows/CurrentVersion/Run/OtherApp.exe").isValid());
        QVERIFY(!registryHasGroup(r, "HKEY_CURRENT_USER", "Software/Norvale/" + inst.recordName));
        QVERIFY(registryHasGroup(r, "HKEY_CURRENT_USER", "Software/Norvale/OtherClient"));
    }

private slots:
    void standardEdition_data()
    {
        // false passes an empty workDir to uninstall(); true passes the version folder itself.
        QTest::addColumn<bool>("inItsFolder");
        QTest::newRow("started elsewhere") << false;
        // As its shortcut starts it; the folder it sits in must go all the same.
        QTest::newRow("started in its own folder") << true;
    }
    void standardEdition()
    {
        QFETCH(bool, inItsFolder);
        MachineRoot root;
        Edition e;
        e.exe = QStringLiteral("VxE2EClient.exe");
        const Installation inst = layOut(e);
        equip(inst);
        // Each seeded startup folder holds both menu script names plus other.ms; which of the two
        // names the uninstaller deletes depends on the years in the folder's path, as the checks
        // after the run show.
        const QString max2010 = seedMax(root.path(), "3dsMax", "12.0\\MAX-1:409", "3ds Max 2010");
        const QString max2014 = seedMax(root.path(), "3dsMax", "16.0", "3ds Max 2014");
        // This path has 2011 before 2016, and the checks expect the same script to go as in the
        // 2010 folder, not as in the 2014 one.
        const QString design2016 = seedMax(root.path(), "3dsMaxDesign", "18.0", "2011 tools/3ds Max Design 2016");
        const QString sketch17 = seedSketchUp("2017");
        const QString sketch19 = seedSketchUp("2019");
        // This plugin file lies directly in the app data folder rather than in a version folder,
        // and must still be there after the run.
        writeFile(Platform::nativePath(Platform::appDataDir()) + "/SketchUp/Vantrix_ZMT.rb", "not in a version folder");
        // With --stay the client keeps running, so the uninstaller has a live client to end before
        // it deletes that client's files.
        QProcess *client = startProcess(inst.version + QLatin1Char('/') + e.exe, {"--stay"}, root);

        // Only the second data row runs the uninstaller with the version folder as its working
        // directory.
        const RunResult result = uninstall(inst, root, inItsFolder ? inst.version : QString());
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(client->waitForFinished(10000));   // ended before its files went
        verifyRemoved(root, inst);

        // For the 2010 folder the o_ script is deleted and the plain one kept; for 2014 it is the
        // reverse.
        QVERIFY(gone(max2010 + "/o_vantrixMenu.ms"));
        QVERIFY(QFileInfo::exists(max2010 + "/vantrixMenu.ms"));
        QVERIFY(gone(max2014 + "/vantrixMenu.ms"));
        QVERIFY(QFileInfo::exists(max2014 + "/o_vantrixMenu.ms"));
        QVERIFY(gone(design2016 + "/o_vantrixMenu.ms"));   // the whole path is looked at
        QVERIFY(QFileInfo::exists(design2016 + "/vantrixMenu.ms"));
        // other.ms surviving in every startup folder shows that only the product's own script is
        // touched.
        for (const QString &startup : {max2010, max2014, design2016})
            QVERIFY(QFileInfo::exists(startup + "/other.ms"));
        // In each plugins folder both the product's .rb file and its folder go, while another
        // plugin stays.
        for (const QString &plugins : {sketch17, sketch19}) {
            QVERIFY(gone(plugins + "/Vantrix_ZMT.rb"));
            QVERIFY(gone(plugins + "/Vantrix_ZMT"));
            QVERIFY(QFileInfo::exists(plugins + "/other_plugin.rb"));
        }
        QVERIFY(QFileInfo::exists(Platform::nativePath(Platform::appDataDir()) + "/SketchUp/Vantrix_ZMT.rb"));
        // The standard edition must not send the unitydel call to its client.
        QVERIFY(!readFile(root.path() + "/client-calls.txt").contains("unitydel"));
    }

    void corvantaEdition()
    {
        MachineRoot root;
        Edition e;
        e.exe = QStringLiteral("VxE2EUnity.exe");
        // With third set, this edition has no startup-script part, so the seeded scripts and
        // plugin files must stay untouched.
        e.third = QStringLiteral("Corvanta");
        e.lang = QStringLiteral("en_us");
        const Installation inst = layOut(e, QString(), true);
        equip(inst);
        const QString max = seedMax(root.path(), "3dsMax", "16.0", "3ds Max 2014");
        const QString sketch = seedSketchUp("2019");
        // Corvanta's client has no 3ds Max part: a running 3ds Max does not stop its removal.
        QVERIFY(QFile::copy(testBin("vx_sleeper"), root.path() + "/3dsmax.exe"));
        // The sleeper binary, copied under the name 3dsmax.exe, gives the uninstaller a running
        // process of that name to find.
        QProcess *max3ds = startProcess(root.path() + "/3dsmax.exe", {}, root);

        const RunResult result = uninstall(inst, root);
        // The process is killed only after uninstall() has returned, so it runs for the whole
        // removal.
        max3ds->kill();
        max3ds->waitForFinished();
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        verifyRemoved(root, inst);
        // Exactly one unitydel line: this edition's client is called once with that command.
        QCOMPARE(readFile(root.path() + "/client-calls.txt"), QByteArray("unitydel\n"));
        // The seeded script and plugin survive, since this edition removes neither.
        QVERIFY(QFileInfo::exists(max + "/vantrixMenu.ms"));
        QVERIFY(QFileInfo::exists(sketch + "/Vantrix_ZMT.rb"));
    }

    // The same running 3dsmax.exe that the previous test ignores makes the standard edition
    // refuse.
    void refusedWhile3dsMaxRuns()
    {
        MachineRoot root;
        Edition e;
        e.exe = QStringLiteral("VxE2EClient.exe");
        const Installation inst = layOut(e);
        equip(inst);
        QVERIFY(QFile::copy(testBin("vx_sleeper"), root.path() + "/3dsmax.exe"));
        QProcess *max3ds = startProcess(root.path() + "/3dsmax.exe", {}, root);

        const RunResult result = uninstall(inst, root);
        max3ds->kill();
        max3ds->waitForFinished();
        // Exit code 1, as in nothingInstalled, where nothing was removed; a folder left in place
        // gives 2 instead.
        QCOMPARE(result.exitCode, 1);
        for (const QString &f : inst.clientFiles)
            QVERIFY(QFileInfo::exists(f));
        QVERIFY(registryHasGroup(root.path(), "HKEY_LOCAL_MACHINE",
                                 "Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT"));
    }

    void foreignInstallDir_data()
    {
        QTest::addColumn<QString>("recorded");
        // <user> becomes the parent of the desktop folder, which is the user's profile.
        QTest::newRow("user profile") << "<user>";
        QTest::newRow("machine root") << "<root>";
        QTest::newRow("outside any product folder") << "<root>/Shared/3.0.1.12345";
        // The folder is ours, but the record's client name climbs to the desktop.
        QTest::newRow("client name that climbs") << "<version>";
    }
    void foreignInstallDir()
    {
        QFETCH(QString, recorded);
        MachineRoot root;
        Edition e;
        e.exe = QStringLiteral("VxE2EClient.exe");
        const Installation inst = layOut(e);
        equip(inst);
        // Decided before the placeholders are replaced, because afterwards recorded holds a real
        // path.
        const bool climbing = recorded == QLatin1String("<version>");
        recorded.replace("<root>", root.path()).replace("<user>", QFileInfo(Platform::nativePath(Platform::desktopDir())).path());
        recorded.replace("<version>", inst.version);
        // The sentinel shows whether anything under the recorded folder was deleted.
        writeFile(recorded + "/sentinel.txt", "mine");
        writeRecord(inst, recorded);
        if (climbing) {
            // For the climbing row the recorded folder is the real version folder, so only this
            // settings value makes the run refuse: its exe contains ../ steps that lead out of the
            // folder.
            auto settings = hive(root.path(), QStringLiteral("HKEY_CURRENT_USER"));
            settings->setValue(QStringLiteral("Software/Norvale/VantrixZMT/Settings/info"),
                               QStringLiteral("{\"exe\":\"../../Desktop/x.exe\",\"lang\":\"zh_cn\",\"name\":\"%1\"}")
                                   .arg(e.name));
            // sync flushes the value to the hive file before the uninstaller, a separate process,
            // reads it.
            settings->sync();
        }

        // Both hive files are read before the run and compared byte for byte afterwards, so any
        // registry write at all fails the test.
        const QByteArray hklm = readFile(root.path() + "/registry/HKEY_LOCAL_MACHINE.ini");
        const QByteArray hkcu = readFile(root.path() + "/registry/HKEY_CURRENT_USER.ini");
        const RunResult result = uninstall(inst, root);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 2);   // the folder stayed: a script must see it
        // The message on stderr must name the recorded folder exactly as it was written.
        QVERIFY2(result.err.contains("left in place") && result.err.contains(recorded.toUtf8()), result.err.constData());
        if (climbing)
            QVERIFY2(result.err.contains("no plain file name"), result.err.constData());
        QTest::qWait(1000);   // a batch, were one started, would act within this
        QVERIFY(QFileInfo::exists(recorded + "/sentinel.txt"));
        // The uninstaller, the older version and the absent batch together show that neither the
        // removal nor the batch started.
        QVERIFY(QFileInfo::exists(inst.version + "/uninstall.exe"));
        QVERIFY(QFileInfo::exists(inst.product + "/3.0.0.11111/old.dll"));
        QVERIFY(!QFileInfo::exists(root.path() + "/ClearZMT.bat"));
        // Nothing else went either: the entries and shortcuts still lead to the installation.
        for (const QString &f : inst.clientFiles)
            QVERIFY2(QFileInfo::exists(f), qPrintable(f));
        // isSymLink rather than exists, so a shortcut counts as kept even if whatever it points to
        // is absent.
        for (const QString &s : inst.shortcuts)
            QVERIFY2(QFileInfo(s).isSymLink(), qPrintable(s));
        QCOMPARE(readFile(root.path() + "/registry/HKEY_LOCAL_MACHINE.ini"), hklm);
        QCOMPARE(readFile(root.path() + "/registry/HKEY_CURRENT_USER.ini"), hkcu);
    }

    // The registry keeps an entry: the run fails and says which, the record stays with the
    // uninstaller beside it, and once the registry takes writes again a rerun finishes.
    void refusedRemovalIsFinishedByARerun_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QStringList>("told");
        // The Run key in backslash form, as the uninstaller names it on stderr.
        const QString run = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
        QTest::newRow("machine hive read-only") << "HKEY_LOCAL_MACHINE" << QStringList{run};
        QTest::newRow("user hive read-only") << "HKEY_CURRENT_USER" << QStringList{"HKEY_CURRENT_USER\\Software\\Norvale\\VantrixZMT"};
        // Here the whole registry folder is full; the message must carry both the key and the
        // system's error text.
        QTest::newRow("registry full") << "full" << QStringList{run, "No space left"};
    }
    void refusedRemovalIsFinishedByARerun()
    {
        QFETCH(QString, broken);
        QFETCH(QStringList, told);
        MachineRoot root;
        Edition e;
        e.exe = QStringLiteral("VxE2EClient.exe");
        const Installation inst = layOut(e);
        equip(inst);
        const QString registry = root.path() + "/registry";
        {
            // At most one of these is created; the enclosing block destroys it, restoring a
            // writable registry, before the rerun below.
            std::unique_ptr<ReadOnlyPath> readOnly;
            std::unique_ptr<FullFolder> full;
            if (broken == QLatin1String("full")) {
                full = std::make_unique<FullFolder>(registry, 1);
                // VX_NEED states the condition the test depends on; the text names what the
                // machine must offer.
                VX_NEED(full->ready(), "a small file system to fill (root)");
            } else {
                // Only the hive file named by the row becomes read-only; the other hive stays
                // writable.
                readOnly = std::make_unique<ReadOnlyPath>(registry + "/" + broken + ".ini");
                VX_NEED(readOnly->ready(), "a read-only bind mount (root)");
            }
            const RunResult result = uninstall(inst, root);
            QVERIFY(result.finished);
            // Exit 2, the same code a run gives when a folder is left in place, and stderr must
            // name what stayed.
            QCOMPARE(result.exitCode, 2);
            for (const QString &text : told)
                QVERIFY2(QString::fromUtf8(result.err).contains(text), result.err.constData());
            // The uninstall record stays, so a later run still finds the installation.
            QVERIFY(registryHasGroup(root.path(), "HKEY_LOCAL_MACHINE",
                                     "Software/Microsoft/Windows/CurrentVersion/Uninstall/" + inst.recordName));
            QTest::qWait(1000);   // a batch, were one started, would act within this
            QVERIFY(!QFileInfo::exists(root.path() + "/ClearZMT.bat"));
            // The uninstaller staying beside the record is what lets the rerun below start from
            // the same path.
            QVERIFY(QFileInfo::exists(inst.version + "/uninstall.exe"));
        }
        // By now the read-only mount or full folder is gone, so the same command must finish the
        // removal.
        const RunResult again = uninstall(inst, root);
        // QVERIFY2 prints stderr if the rerun fails.
        QVERIFY2(again.exitCode == 0, again.err.constData());
        verifyRemoved(root, inst);
    }

    void nothingInstalled()
    {
        MachineRoot root;
        Edition e;
        const Installation inst = layOut(e);
        equip(inst);
        auto hklm = hive(root.path(), "HKEY_LOCAL_MACHINE");
        // Without this record the uninstaller finds nothing installed.
        hklm->remove("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT");
        hklm->sync();
        const RunResult result = uninstall(inst, root);
        // Exit 1, and the installation's files are left as they were.
        QCOMPARE(result.exitCode, 1);
        QVERIFY(QFileInfo::exists(inst.version + "/Qt5Core.dll"));
    }
};

QTEST_GUILESS_MAIN(TestUninstallEndToEnd)
#include "tst_uninstall_e2e.moc"
