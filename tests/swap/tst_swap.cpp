#include "fakeupdateserver.h"
#include "installation.h"
#include "installerfolder.h"
#include "published.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

enum class Program { Update, Install, Uninstall };
enum class Outcome { Completes, Fails };

struct Attack
{
    Program program;
    QString pause;   // "<step>:<name>", see Platform::pauseBefore
    QString script;  // sh; $V version folder, $P the paused path, $C canary, $A the attacker's folder
    bool asRoot;     // the hard-link row: the kernel keeps other users from linking root's files
    bool partial;    // an earlier, cut-off download of big.bin is there to be resumed
    Outcome outcome;
};

// What the canary tree holds, never following a link: a change of bytes, mode or owner shows.
QMap<QString, QString> snapshot(const QString &dir)
{
    QMap<QString, QString> seen;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        if (lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        QString what = QStringLiteral("%1 %2:%3 %4").arg(info.st_mode, 0, 8).arg(info.st_uid).arg(info.st_gid).arg(info.st_nlink);
        if (S_ISLNK(info.st_mode))
            what += QStringLiteral(" -> ") + QFileInfo(path).symLinkTarget();
        else if (S_ISREG(info.st_mode))
            what += QLatin1Char(' ') + QString::fromLatin1(readFile(path).toHex());
        seen.insert(path.mid(dir.size()), what);
    }
    return seen;
}

// What changed between two snapshots, one line per entry, for the failure message.
QString changes(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    QStringList lines;
    QSet<QString> names;
    for (const QString &name : before.keys() + after.keys())
        names.insert(name);
    for (const QString &name : names) {
        if (before.value(name) != after.value(name))
            lines << name + QStringLiteral(": ") + before.value(name, QStringLiteral("(none)")).left(60)
                         + QStringLiteral(" => ") + after.value(name, QStringLiteral("(none)")).left(60);
    }
    return lines.join(QLatin1Char('\n'));
}

void openToEveryone(const QString &path)
{
    QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), path});
}

} // namespace

Q_DECLARE_METATYPE(Attack)

// The elevated programs, run as root, while another local user changes the folder every user may
// write: each row pauses a program just before one file operation and lets the attacker swap an
// entry of the path. Whatever the row, nothing outside the product folder changes, and the program
// either finishes with the right files or fails with a message.
class TestSwap : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<MachineRoot> root;
    std::unique_ptr<QTemporaryDir> canaryDir;
    QTemporaryDir shared; // the attacker's own folder lives here, as in a temporary folder
    QTemporaryDir flagDir;
    QString canaryPath() const { return canaryDir->path(); }
    const QByteArray bigNew = QByteArray(3 * 1024 * 1024, 'n') + "end of the new file";
    const QByteArray libNew = "library of 5.3.0";

    QList<ServedFile> served() const
    {
        return {ServedFile{"root/bin", "lib.dll", libNew}, ServedFile{"root/", "big.bin", bigNew},
                ServedFile{"root/", "VX-X.exe", "#!/bin/sh\n# client\n"}};
    }

    // Runs the program with the pause armed, plays the attacker once it waits, then lets it go on.
    RunResult attacked(const QString &program, const QStringList &args, const QProcessEnvironment &base,
                       const QString &workDir, const Attack &attack, const QString &versionFolder)
    {
        const QString flag = flagDir.path() + QStringLiteral("/paused");
        QProcessEnvironment env = base;
        env.insert(QStringLiteral("VX_TEST_PAUSE"), attack.pause);
        env.insert(QStringLiteral("VX_TEST_PAUSE_FLAG"), flag);
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(workDir);
        p.start(program, args);
        if (!p.waitForStarted())
            return {};
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(flag) && p.state() != QProcess::NotRunning && waited.elapsed() < 60000)
            p.waitForFinished(20);
        const bool paused = QFile::exists(flag);
        if (paused) {
            // The flag's text is written after the file is made: on a busy machine well after.
            QString pausedPath;
            QElapsedTimer written;
            written.start();
            while (pausedPath.isEmpty() && written.elapsed() < 10000) {
                const QByteArray text = readFile(flag);
                if (text.endsWith('\n'))
                    pausedPath = QString::fromUtf8(text).section(QLatin1Char(' '), 1).trimmed();
                else
                    QThread::msleep(10);
            }
            QProcessEnvironment attackEnv = QProcessEnvironment::systemEnvironment();
            attackEnv.insert(QStringLiteral("V"), versionFolder);
            attackEnv.insert(QStringLiteral("P"), pausedPath);
            attackEnv.insert(QStringLiteral("C"), canaryPath());
            attackEnv.insert(QStringLiteral("A"), shared.path() + QStringLiteral("/attacker"));
            QProcess sh;
            sh.setProcessEnvironment(attackEnv);
            sh.setProcessChannelMode(QProcess::ForwardedChannels);
            if (attack.asRoot)
                sh.start(QStringLiteral("sh"), {QStringLiteral("-ec"), attack.script});
            else
                sh.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                     QStringLiteral("--clear-groups"), QStringLiteral("sh"),
                                                     QStringLiteral("-ec"), attack.script});
            sh.waitForFinished(30000);
            if (sh.exitStatus() != QProcess::NormalExit || sh.exitCode() != 0)
                qWarning() << "the attack did not run whole:" << attack.script;
            QFile::remove(flag);
        }
        p.waitForFinished(120000);
        RunResult r;
        r.finished = paused && p.state() == QProcess::NotRunning;
        r.exitCode = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        if (!paused)
            r.err.prepend("never paused; ");
        return r;
    }

    static QString productFolder(const QString &machineRoot)
    {
        return machineRoot + QStringLiteral("/Program Files/Vantrix/VantrixZMT");
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("the attacks are played by another user against root programs");
        QVERIFY(QProcess::execute(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("true")}) == 0);
        chmod(QFile::encodeName(shared.path()).constData(), 01777);
    }

    void init()
    {
        // What no run may touch: a root-only file and a folder, as the rest of the machine.
        canaryDir = std::make_unique<QTemporaryDir>();
        writeFile(canaryPath() + QStringLiteral("/secret"), "root's secret");
        QFile::setPermissions(canaryPath() + QStringLiteral("/secret"), QFile::ReadOwner | QFile::WriteOwner);
        writeFile(canaryPath() + QStringLiteral("/dir/kept"), "kept");
        chmod(QFile::encodeName(canaryPath()).constData(), 0755);
        root = std::make_unique<MachineRoot>();
        chmod(QFile::encodeName(root->path()).constData(), 0755);
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), shared.path() + QStringLiteral("/attacker")});
    }
    void cleanup()
    {
        root.reset();
        canaryDir.reset();
    }

    void attacks_data()
    {
        QTest::addColumn<Attack>("attack");
        const QString away = QStringLiteral("mv \"$V/bin\" \"$V/bin.away\"; ");
        QTest::newRow("resumed download replaced by a link to a file outside")
            << Attack{Program::Update, "open-write:big.bin_DOWN_VX_DELETE",
                      "rm -f \"$P\"; ln -s \"$C/secret\" \"$P\"", false, true, Outcome::Completes};
        QTest::newRow("resumed download replaced by a hard link to a file outside")
            << Attack{Program::Update, "open-write:big.bin_DOWN_VX_DELETE",
                      "rm -f \"$P\"; ln \"$C/secret\" \"$P\"", true, true, Outcome::Completes};
        QTest::newRow("new file's folder replaced by a link to a folder outside")
            << Attack{Program::Update, "open-write:lib.dll_DOWN_VX_DELETE",
                      away + "ln -s \"$C/dir\" \"$V/bin\"", false, false, Outcome::Fails};
        QTest::newRow("permission copy: folder replaced by a link to a folder holding a link")
            << Attack{Program::Update, "chmod:lib.dll_DOWN_VX_DELETE",
                      away + "mkdir -p \"$A\"; echo x >\"$A/lib.dll\"; chmod 666 \"$A/lib.dll\"; "
                             "ln -s \"$C/secret\" \"$A/lib.dll_DOWN_VX_DELETE\"; ln -s \"$A\" \"$V/bin\"",
                      false, false, Outcome::Fails};
        QTest::newRow("swap: folder replaced by a link to a folder outside")
            << Attack{Program::Update, "rename:lib.dll_DOWN_VX_DELETE",
                      away + "ln -s \"$C/dir\" \"$V/bin\"", false, false, Outcome::Fails};
        QTest::newRow("swap: new file replaced by a link to a file outside")
            << Attack{Program::Update, "rename:lib.dll_DOWN_VX_DELETE",
                      "rm -f \"$P\"; ln -s \"$C/secret\" \"$P\"", false, false, Outcome::Fails};
        // The file made next may take the freed inode number of the one removed.
        QTest::newRow("swap: new file replaced by another user's file")
            << Attack{Program::Update, "rename:lib.dll_DOWN_VX_DELETE", "rm -f \"$P\"; echo planted >\"$P\"", false,
                      false, Outcome::Fails};
        QTest::newRow("version folder planted first as a link to a folder outside")
            << Attack{Program::Install, "create-folder:3.0.1.*", "ln -s \"$C/dir\" \"$P\"", false, false, Outcome::Fails};
        QTest::newRow("version folder planted first by another user")
            << Attack{Program::Install, "create-folder:3.0.1.*", "mkdir \"$P\"", false, false, Outcome::Fails};
        QTest::newRow("removal: folder replaced by a link to a folder outside")
            << Attack{Program::Uninstall, "remove:bin/lib.dll", away + "ln -s \"$C/dir\" \"$V/bin\"", false, false,
                      Outcome::Completes};
    }

    void attacks()
    {
        QFETCH(Attack, attack);
        const QMap<QString, QString> before = snapshot(canaryPath());
        QVERIFY(before.size() == 3);
        RunResult r;
        QString versionFolder;
        QMap<QString, QByteArray> expected;
        std::unique_ptr<QTemporaryDir> published;
        std::unique_ptr<FakeUpdateServer> server;
        if (attack.program == Program::Update) {
            published = std::make_unique<QTemporaryDir>();
            server = std::make_unique<FakeUpdateServer>(published->path());
            Installation inst = makeInstallation(root->path(), Edition(), QStringLiteral("5.2.0"));
            versionFolder = inst.dir;
            writeFile(inst.dir + "/VantrixZMT.exe", "#!/bin/sh\n# client\n");
            writeFile(inst.dir + "/bin/lib.dll", "library of 5.2.0");
            writeFile(inst.dir + "/big.bin", "the old big file");
            if (attack.partial)
                writeFile(inst.dir + "/big.bin_DOWN_VX_DELETE", bigNew.left(bigNew.size() / 2));
            publish(published->path(), QStringLiteral("5.3.0"), server->base() + "/", served());
            const QString updater = inst.copyUpdater();
            inst.writeServiceIni(server->base(), server->base(), 5);
            openToEveryone(productFolder(root->path()));
            r = attacked(updater, {QStringLiteral("5.3.0"), QStringLiteral("--silent")}, root->environment(),
                         inst.dir, attack, versionFolder);
            expected = {{"bin/lib.dll", libNew}, {"big.bin", bigNew}};
        } else if (attack.program == Program::Uninstall) {
            Installation inst = makeInstallation(root->path(), Edition(), QStringLiteral("5.2.0"));
            versionFolder = inst.dir;
            writeFile(inst.dir + "/VantrixZMT.exe", "#!/bin/sh\n# client\n");
            writeFile(inst.dir + "/bin/lib.dll", "library of 5.2.0");
            writeFile(inst.dir + "/bin/more.dll", "another library");
            copyExecutable(bin(QStringLiteral("uninstall")), inst.dir + QStringLiteral("/uninstall.exe"));
            openToEveryone(productFolder(root->path()));
            r = attacked(inst.dir + QStringLiteral("/uninstall.exe"), {QStringLiteral("--silent")},
                         root->environment(), root->path(), attack, versionFolder);
        } else {
            QTemporaryDir installer;
            FakeUpdateServer service; // the channel report goes nowhere that matters here
            makeInstallerFolder(installer.path(), Edition(), service.base());
            // A product folder a earlier installation opened to everyone.
            QDir().mkpath(productFolder(root->path()));
            openToEveryone(productFolder(root->path()));
            r = attacked(installer.path() + QStringLiteral("/install"), {QStringLiteral("--silent")},
                         root->environment(), installer.path(), attack, QString());
        }
        const QMap<QString, QString> after = snapshot(canaryPath());
        QVERIFY2(after == before, qPrintable(QStringLiteral("outside the product folder:\n") + changes(before, after)));
        QVERIFY2(r.finished, r.err.constData());
        if (attack.outcome == Outcome::Fails) {
            QVERIFY2(r.exitCode == 2, r.err.constData());
            QVERIFY2(!r.err.trimmed().isEmpty(), "no message");
        } else {
            QVERIFY2(r.exitCode == 0, r.err.constData());
            // The self-removal batch takes what the running uninstaller held.
            if (attack.program == Program::Uninstall)
                QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(productFolder(root->path())), 15000);
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                QVERIFY2(readFile(versionFolder + QLatin1Char('/') + it.key()) == it.value(), qPrintable(it.key()));
        }
    }
};

QTEST_GUILESS_MAIN(TestSwap)
#include "tst_swap.moc"
