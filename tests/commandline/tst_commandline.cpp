/*
 * Runs the installer, updater and uninstaller as separate processes, each case on a fresh Machine,
 * and checks what scripts rely on: usage output, one-line refusals with exit 1, the silent aliases
 * and /D= folders, the --log file, the default log kept per machine root, the stdout summary and
 * the refusal without a display. Machine bundles a machine root, a fake HTTP service that its
 * installer folder is made with, and temporary folders. Cases on update or uninstall first install
 * silently through install(). Runs that must change nothing are checked by comparing state() and
 * service.requests before and after.
 */
#include "fakehttp.h"
#include "installerfolder.h"
#include "testroot.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

using namespace TestSupport;

namespace {

// Path of the uninstall record inside the HKEY_LOCAL_MACHINE hive of the machine root; value names
// are appended to it, so it ends with a slash.
const QString kRecord = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/");

// A machine root with an installer folder whose services (channel, survey, update) are this test's.
struct Machine
{
    // The edition's language decides which summary form summary() expects, and the installer
    // folder is made with this Machine's own service base, so no two cases share a server.
    explicit Machine(const QString &lang = QStringLiteral("zh_cn"))
    {
        Edition edition;
        edition.lang = lang;
        makeInstallerFolder(installer.path(), edition, service.base());
    }
    MachineRoot root;
    FakeHttp service;
    // run("install") starts the program named install from this folder.
    QTemporaryDir installer;
    QTemporaryDir temp;

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = root.environment();
        // Giving each child a TMPDIR of its own keeps one case's default logs out of another's;
        // defaultLogPerMachineRoot overrides it to make two roots share one folder.
        e.insert(QStringLiteral("TMPDIR"), temp.path());
        return e;
    }
    QString recorded(const QString &value) const
    {
        // An absent value reads as an empty string, which installed() takes as nothing installed
        // and state() records as such.
        return hive(root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"))->value(kRecord + value).toString();
    }
    bool installed() const { return !recorded(QStringLiteral("installDir")).isEmpty(); }
    // The recorded installation folder as the file API takes it.
    QString installDir() const
    {
        // The record holds a drive path; dropping its two-character drive prefix and turning
        // backslashes into slashes places it under the machine root, e.g. C:\A\B becomes
        // <root>/A/B.
        return root.path() + recorded(QStringLiteral("installDir")).mid(2).replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    RunResult run(const QString &program, const QStringList &args, const QProcessEnvironment &e)
    {
        // Only install starts from the installer folder; every other name is started as <name>.exe
        // from the recorded installation folder, so those runs need an install first.
        if (program == QLatin1String("install"))
            return runServing(installer.path() + QStringLiteral("/install"), args, e, installer.path());
        return runServing(installDir() + QLatin1Char('/') + program + QStringLiteral(".exe"), args, e);
    }
    RunResult run(const QString &program, const QStringList &args) { return run(program, args, env()); }
    // What a run that must change nothing is compared with.
    QString state() const
    {
        // Joins the recorded folder and version with a bar; equal strings before and after a run
        // show it neither installed, moved nor changed the version.
        return recorded(QStringLiteral("installDir")) + QLatin1Char('|') + recorded(QStringLiteral("DisplayVersion"));
    }
};

// Serves version 3.0.2: the installation's render library with new bytes.
void serveUpdate(Machine &m)
{
    // The version file names render.dll under root/libs with the SHA-1 of the new bytes, and the
    // stream endpoint serves exactly those bytes; summary() then expects them at libs/render.dll
    // in the installation folder.
    const QByteArray render("render library 3.0.2");
    const QByteArray sha1 = QCryptographicHash::hash(render, QCryptographicHash::Sha1).toHex();
    m.service.reply("/getVersionFile.htm", 200,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update><prefix>" + m.service.base().toUtf8()
                        + "/</prefix><files><file name=\"render.dll\" path=\"root/libs\" hashCode=\"" + sha1
                        + "\"/></files></update>\n");
    m.service.reply("/getVersionStream.htm", 200, render);
}

QByteArray lastLine(const QByteArray &text)
{
    // Trimming first drops the final newline, so the last element is the last written line and not
    // an empty string.
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.last();
}

} // namespace

// The command line as scripts and deployment tools use it, each case on the real programs and a
// fresh machine root: usage, refusals of what no program takes, aliases, the log, the one-line
// summary and the run without a display.
class TestCommandLine : public QObject
{
    Q_OBJECT
private:
    // Clearing the requests after the setup install leaves only the requests of the run under test
    // for the later checks.
    static void install(Machine &m)
    {
        const RunResult r = m.run(QStringLiteral("install"), {QStringLiteral("--silent")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        m.service.requests.clear();
    }

private slots:
    // Each program gets each of the three help spellings, plus rows where help follows a version,
    // a silent switch, an alias or an unknown option, and must still win.
    void help_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        for (const char *program : {"install", "update", "uninstall"}) {
            for (const char *spelling : {"--help", "-h", "/?"})
                QTest::addRow("%s %s", program, spelling) << program << QStringList{spelling};
        }
        QTest::newRow("update with a version") << "update" << QStringList{"3.0.2", "--help"};
        QTest::newRow("install, silent") << "install" << QStringList{"--silent", "-h"};
        QTest::newRow("uninstall, alias") << "uninstall" << QStringList{"/S", "/?"};
        QTest::newRow("beside an unknown option") << "install" << QStringList{"--bogus", "--help"};
    }
    // Help prints usage to stdout only, exits 0, changes no state, makes no request and leaves no
    // default log.
    void help()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        Machine m;
        if (program != QLatin1String("install"))
            install(m);
        const QString before = m.state();
        const RunResult r = m.run(program, args);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith("usage: " + program.toUtf8() + ' '), r.out.constData());
        QVERIFY(r.out.contains("--silent") && r.out.contains("Exit codes"));
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        QCOMPARE(m.state(), before);
        // The updater asks for no version "--help", nor for any other.
        QVERIFY(m.service.requests.isEmpty());
        QVERIFY(defaultLog(m.root.path(), program).isEmpty());
    }

    // Each row pairs arguments with the phrase the refusal must contain; an option counts as
    // missing its value also when the next word is another option, and update refuses a version
    // with --channel in either order.
    void rejected_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("problem");
        QTest::newRow("install, unknown option") << "install" << QStringList{"--silent", "--bogus"} << "unknown option \"--bogus\"";
        QTest::newRow("install, unknown alias") << "install" << QStringList{"/X"} << "unknown option \"/X\"";
        QTest::newRow("install, --dir last") << "install" << QStringList{"--silent", "--dir"} << "option --dir needs a value";
        QTest::newRow("install, --dir before an option") << "install" << QStringList{"--dir", "--silent"} << "option --dir needs a value";
        QTest::newRow("install, --log last") << "install" << QStringList{"--silent", "--log"} << "option --log needs a value";
        QTest::newRow("install, empty /D=") << "install" << QStringList{"/S", "/D="} << "/D= needs a folder";
        QTest::newRow("install, stray argument") << "install" << QStringList{"--silent", "3.0.1"} << "unexpected argument \"3.0.1\"";
        QTest::newRow("update, unknown option") << "update" << QStringList{"3.0.2", "--silent", "--force"} << "unknown option \"--force\"";
        QTest::newRow("update, second version") << "update" << QStringList{"3.0.2", "3.0.3", "--silent"} << "unexpected argument \"3.0.3\"";
        QTest::newRow("update, --log last") << "update" << QStringList{"3.0.2", "--silent", "--log"} << "option --log needs a value";
        QTest::newRow("update, --dir") << "update" << QStringList{"3.0.2", "--silent", "--dir", "x"} << "unknown option \"--dir\"";
        QTest::newRow("update, version and channel") << "update" << QStringList{"3.0.2", "--channel", "stable", "--silent"} << "a version and --channel together";
        QTest::newRow("update, channel then version") << "update" << QStringList{"--channel", "stable", "3.0.2"} << "a version and --channel together";
        QTest::newRow("update, --check without channel") << "update" << QStringList{"--check", "--silent"} << "--check needs --channel";
        QTest::newRow("update, --channel last") << "update" << QStringList{"--silent", "--channel"} << "option --channel needs a value";
        QTest::newRow("uninstall, unknown option") << "uninstall" << QStringList{"--silent", "--purge"} << "unknown option \"--purge\"";
        QTest::newRow("uninstall, --log last") << "uninstall" << QStringList{"/S", "--log"} << "option --log needs a value";
        QTest::newRow("uninstall, /D=") << "uninstall" << QStringList{"/S", "/D=C:\\x"} << "unknown option \"/D=C:\\x\"";
    }
    // A refusal is exactly one line on stderr, starting with the program name and a colon, with
    // exit code 1, nothing on stdout, no change of state and no request.
    void rejected()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, problem);
        Machine m;
        if (program != QLatin1String("install"))
            install(m);
        const QString before = m.state();
        const RunResult r = m.run(program, args);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.startsWith(program.toUtf8() + ": ") && r.err.contains(problem.toUtf8()), r.err.constData());
        QVERIFY2(r.out.isEmpty(), r.out.constData());
        QCOMPARE(m.state(), before);
        QVERIFY(m.service.requests.isEmpty());
    }

    // What deployment tools pass: the silent switches of Windows installers, and the folder as the
    // last argument, unquoted, so split at its spaces. The uninstaller takes the same switches.
    void aliases_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("folder");
        QTest::newRow("/S") << QStringList{"/S"} << 0 << "C:\\Program Files\\Vantrix\\VantrixZMT\\3.0.1.";
        QTest::newRow("/SILENT") << QStringList{"/SILENT"} << 0 << "C:\\Program Files\\Vantrix\\VantrixZMT\\3.0.1.";
        QTest::newRow("/verysilent") << QStringList{"/verysilent"} << 0 << "C:\\Program Files\\Vantrix\\VantrixZMT\\3.0.1.";
        // The words after /D= are rejoined with single spaces; the expected folder is that path
        // followed by the installer's own subfolders.
        QTest::newRow("/D= split at spaces") << QStringList{"/VERYSILENT", "/D=C:\\Program", "Files\\My", "Apps\\Render"} << 0
                                             << "C:\\Program Files\\My Apps\\Render\\VantrixZMT\\3.0.1.";
        // aliases() replaces <root> with the machine root, so a Linux path inside the root is
        // recorded as the matching path under C:.
        QTest::newRow("/D= a Linux path in the root") << QStringList{"/S", "/D=<root>/Other", "Place"} << 0
                                                      << "C:\\Other Place\\VantrixZMT\\3.0.1.";
        // A drive other than C: lies outside the machine root and is refused with exit 1; the
        // empty folder is then never compared.
        QTest::newRow("/D= outside the machine") << QStringList{"/S", "/D=D:\\Elsewhere"} << 1 << "";
    }
    // The expected folders end in "3.0.1." and are matched as a prefix only, so whatever follows
    // in the recorded folder name is left unchecked.
    void aliases()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, folder);
        Machine m;
        args.replaceInStrings(QStringLiteral("<root>"), m.root.path());
        const RunResult r = m.run(QStringLiteral("install"), args);
        QVERIFY(r.finished);
        QVERIFY2(r.exitCode == code, r.err.constData());
        if (code != 0) {
            QCOMPARE(r.err.count('\n'), 1);
            QVERIFY(!m.installed());
            return;
        }
        const QString installDir = m.recorded(QStringLiteral("installDir"));
        QVERIFY2(installDir.startsWith(folder), qPrintable(installDir));
        // The uninstaller gets the same first switch the install was given, which shows that it
        // takes the same aliases.
        const RunResult removal = m.run(QStringLiteral("uninstall"), {args.first()});
        QVERIFY2(removal.exitCode == 0, removal.err.constData());
        QVERIFY(!m.installed());
    }

    // ended is the outcome and exit code that must close the log; log() reads the code back from
    // its last character.
    void log_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("ended");
        QTest::newRow("install done") << "install" << QStringList{"--silent"} << "done, exit 0";
        // A folder on another drive is refused, as in aliases().
        QTest::newRow("install refused") << "install" << QStringList{"--silent", "--dir", "D:\\x"} << "refused, exit 1";
        // No update is served in this case, and the run is expected to end failed with exit 2.
        QTest::newRow("update failed") << "update" << QStringList{"3.0.2", "--silent"} << "failed, exit 2";
        QTest::newRow("uninstall done") << "uninstall" << QStringList{"/S"} << "done, exit 0";
    }
    void log()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, ended);
        Machine m;
        if (program != QLatin1String("install"))
            install(m);
        QTemporaryDir logs;
        // A space in the log path checks that --log takes it as one argument.
        const QString file = logs.path() + QStringLiteral("/run log.txt");
        const RunResult r = m.run(program, args + QStringList{"--log", file});
        QVERIFY(r.finished);
        const QByteArray text = readFile(file);
        QVERIFY2(text.contains("---- " + program.toUtf8() + " started"), text.constData());
        // The last line must give the program, the outcome and the duration with one decimal, e.g.
        // "---- update ended: failed, exit 2, 0.4 s".
        const QRegularExpression end(QStringLiteral("^---- %1 ended: %2, \\d+\\.\\d s$").arg(program, ended));
        QVERIFY2(end.match(QString::fromUtf8(lastLine(text))).hasMatch(), lastLine(text).constData());
        QVERIFY(text.endsWith('\n'));
        // right(1) of "refused, exit 1" is "1"; codes above 9 would not fit this check.
        QCOMPARE(r.exitCode, ended.right(1).toInt());
        // An explicit --log replaces the default log, which must stay empty.
        QVERIFY(defaultLog(m.root.path(), program).isEmpty());
    }

    // Two machine roots keep their logs apart, also when they share a temporary folder.
    void defaultLogPerMachineRoot()
    {
        Machine first;
        Machine second;
        QProcessEnvironment env = second.env();
        // The second root's child gets the first root's TMPDIR, so both write into one temporary
        // folder.
        env.insert(QStringLiteral("TMPDIR"), first.temp.path());
        QCOMPARE(first.run(QStringLiteral("install"), {QStringLiteral("--silent")}).exitCode, 0);
        QCOMPARE(second.run(QStringLiteral("install"), {QStringLiteral("--silent")}, env).exitCode, 0);
        for (const Machine *m : {&first, &second}) {
            const QByteArray text = readFile(defaultLog(m->root.path(), QStringLiteral("install")));
            // Exactly one start line in each log shows that neither run wrote into the other
            // root's default log.
            QCOMPARE(text.count("---- install started"), 1);
            QVERIFY2(lastLine(text).startsWith("---- install ended: done, exit 0, "), text.constData());
        }
    }

    // One line on stdout says what a successful unattended run did: in English, after the Chinese
    // text when the client is Chinese.
    void summary_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("updated");
        QTest::addColumn<QString>("removed");
        // %1 stands for the recorded installation folder on install and for its parent on removal.
        QTest::newRow("Chinese") << "zh_cn" << "已将 渲染客户端 3.0.1 安装到 %1 — Installed Render Client 3.0.1 in %1\n"
                                 << "已将 渲染客户端 从 3.0.1 更新到 3.0.2 — Updated Render Client from 3.0.1 to 3.0.2\n"
                                 << "已从 %1 卸载 渲染客户端 3.0.2 — Removed Render Client 3.0.2 from %1\n";
        QTest::newRow("English") << "en_us" << "Installed Render Client 3.0.1 in %1\n"
                                 << "Updated Render Client from 3.0.1 to 3.0.2\n"
                                 << "Removed Render Client 3.0.2 from %1\n";
    }
    void summary()
    {
        QFETCH(QString, lang);
        QFETCH(QString, installed);
        QFETCH(QString, updated);
        QFETCH(QString, removed);
        Machine m(lang);
        const RunResult install = m.run(QStringLiteral("install"), {QStringLiteral("--silent")});
        QVERIFY2(install.exitCode == 0, install.err.constData());
        const QString installDir = m.recorded(QStringLiteral("installDir"));
        QCOMPARE(QString::fromUtf8(install.out), installed.arg(installDir));

        serveUpdate(m);
        const RunResult update = m.run(QStringLiteral("update"), {QStringLiteral("3.0.2"), QStringLiteral("--silent")});
        QVERIFY2(update.exitCode == 0, update.err.constData());
        QCOMPARE(QString::fromUtf8(update.out), updated);
        // The updated library must hold exactly the bytes serveUpdate served, so the update really
        // replaced the file.
        QCOMPARE(readFile(m.installDir() + QStringLiteral("/libs/render.dll")), QByteArray("render library 3.0.2"));

        const RunResult removal = m.run(QStringLiteral("uninstall"), {QStringLiteral("--silent")});
        QVERIFY2(removal.exitCode == 0, removal.err.constData());
        // The removal line names the parent of the recorded folder, the part before its last
        // backslash: C:\A\B\3.0.1 gives C:\A\B.
        QCOMPARE(QString::fromUtf8(removal.out), removed.arg(installDir.left(installDir.lastIndexOf(QLatin1Char('\\')))));
    }

    // Without a display a window cannot open: one line says what to do, instead of Qt's abort.
    void noDisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        // Runs that need a window are refused with 1; the silent runs need no display and must
        // succeed.
        QTest::newRow("install") << "install" << QStringList() << 1;
        QTest::newRow("update") << "update" << QStringList{"3.0.2"} << 1;
        QTest::newRow("uninstall") << "uninstall" << QStringList() << 1;
        QTest::newRow("install, silent") << "install" << QStringList{"--silent"} << 0;
        QTest::newRow("uninstall, silent") << "uninstall" << QStringList{"--silent"} << 0;
    }
    void noDisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        Machine m;
        if (program != QLatin1String("install"))
            install(m);
        const QString before = m.state();
        QProcessEnvironment env = m.env();
        // Removing all three variables leaves the child no display to open a window on.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        const RunResult r = m.run(program, args, env);
        QVERIFY(r.finished);
        QVERIFY2(r.exitCode == code, r.err.constData());
        if (code == 0)
            return;
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.contains("display") && r.err.contains("--silent"), r.err.constData());
        QCOMPARE(m.state(), before);
        QVERIFY(m.service.requests.isEmpty());
        // Even a refused run writes its default log, and the log must end with the refusal.
        QVERIFY2(lastLine(readFile(defaultLog(m.root.path(), program))).startsWith("---- " + program.toUtf8() + " ended: refused, exit 1"),
                 "the log does not end with the refusal");
    }
};

// The test itself runs without a GUI application, so only the children's need of a display is
// under test.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
