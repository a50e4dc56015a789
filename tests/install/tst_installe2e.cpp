/*
 * Runs the real installer unattended, each case on a fresh emulated machine, and checks what it
 * leaves behind. That covers files in the chosen folder, registry hives stored as ini files under
 * the root, shortcut symlinks, the copied cache and a single HTTP report to a local FakeHttp
 * service. Each case builds a Machine, packs an installer folder with makeInstallerFolder, runs it
 * through install or runServing, and reads the outcome back through hive, versionFolders and link.
 * The failure cases damage the archive, the version text, the registry or the target folder. They
 * then check the exit code and message, that nothing new stays or is registered, and that an
 * earlier installation is untouched.
 */
#include "brokenstorage.h"
#include "fakehttp.h"
#include "installerfolder.h"
#include "needed.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testproxyrun.h"
#include "testroot.h"

#include <QtTest>

using namespace TestSupport;

namespace {

// Group paths are slash-separated, the form that beginGroup, value and contains take on the hive
// objects. The trailing slash lets a key or value name be appended directly.
const QString kUninstallGroup = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/");
const QString kRunGroup = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Run/");

// What one edition's installation must produce: the names of the product folder, registry key and
// client executable, the Start-menu folder and its links, the desktop link, and the registry
// values that differ per edition.
struct Expect
{
    QString product;     // product folder name
    QString registry;    // registry name
    QString exe;
    QString shortcutFolder;
    QString startLink;
    QString uninstallLink;
    QString desktopLink;
    QString publisher;   // empty: not written
    // Whether the uninstall key must also hold URLInfoAbout; the key list check fails on its
    // absence and on its presence alike.
    bool urlInfo;
    QString language;
    // Expected as DisplayName in the uninstall key and as the name field of the per-user info
    // JSON.
    QString displayName;
};

} // namespace

// Both types become QTest column types, so they must be registered metatypes.
Q_DECLARE_METATYPE(Edition)
Q_DECLARE_METATYPE(Expect)

// The real installer, unattended, on packed installer folders and fresh machine roots.
class TestInstallEndToEnd : public QObject
{
    Q_OBJECT
private:
    // Everything one installer run needs, made fresh for each case. It holds an emulated machine
    // root, a local HTTP service that receives the report, a temporary folder to pack the
    // installer into and a temporary folder for the start log. The temporary folders are removed
    // when the Machine goes out of scope.
    struct Machine
    {
        MachineRoot root;
        FakeHttp service;
        QTemporaryDir installer;
        QTemporaryDir logDir;
        // The file that VX_STANDIN_LOG names. Its absence after a silent run shows that nothing
        // was started.
        QString standinLog() const { return logDir.path() + QStringLiteral("/starts.log"); }
        QProcessEnvironment env() const
        {
            // The root's environment with the start-log path added, so every run of this machine
            // shares the same log.
            QProcessEnvironment e = root.environment();
            e.insert(QStringLiteral("VX_STANDIN_LOG"), standinLog());
            return e;
        }
        QString programs() const
        {
            // The emulated user's Start-menu Programs folder, where the edition's shortcut folder
            // is created.
            return root.path() + QStringLiteral("/Users/") + user() + QStringLiteral(
                       "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs");
        }
        QString desktop() const { return root.path() + QStringLiteral("/Users/") + user() + QStringLiteral("/Desktop"); }
        QString appData() const { return root.path() + QStringLiteral("/Users/") + user() + QStringLiteral("/AppData/Roaming"); }
        static QString user() { return MachineRoot::user(); }
    };

    // Runs the packed installer with --silent plus any extra arguments, in the machine's
    // environment. The working folder is the installer folder unless workDir is non-empty; the
    // reinstall and chosenFolder cases use this to start the installer from elsewhere and to
    // resolve relative paths.
    RunResult install(Machine &m, const QStringList &extra = {}, const QString &workDir = QString())
    {
        return runServing(m.installer.path() + QStringLiteral("/install"), QStringList{"--silent"} + extra, m.env(),
                          workDir.isEmpty() ? m.installer.path() : workDir);
    }

    // Each installation adds one version-named folder under the product folder, so the count tells
    // how many installations landed there.
    static QStringList versionFolders(const QString &productDir)
    {
        return QDir(productDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Shortcuts on this machine are symlinks; symLinkTarget gives empty text when the path is not
    // a link or does not exist.
    static QString link(const QString &path) { return QFileInfo(path).symLinkTarget(); }

private slots:
    void editions_data()
    {
        QTest::addColumn<Edition>("edition");
        QTest::addColumn<Expect>("expect");
        Edition standard;
        // The default edition: every name keeps its default, Publisher is written and URLInfoAbout
        // is present.
        QTest::newRow("standard, Chinese")
            << standard
            << Expect{"VantrixZMT", "VantrixZMT", "VantrixZMT.exe", "Vantrix", "启动渲染客户端.lnk", "卸载渲染客户端.lnk",
                      "渲染客户端.lnk", "Tolvenar", true, "zh_cn", "渲染客户端"};
        Edition partner;
        partner.third = QStringLiteral("Nimbrosia");
        partner.exe = QStringLiteral("VX-Nimbrosia.exe");
        partner.lang = QStringLiteral("en_us");
        partner.nameEN = QStringLiteral("Nimbrosia Render");
        // A partner edition with its own client name and English. The shortcut folder and links
        // take nameEN and no Publisher or URLInfoAbout is written, while the product folder and
        // registry key keep the default names.
        QTest::newRow("partner, English, renamed")
            << partner
            << Expect{"VantrixZMT", "VantrixZMT", "VX-Nimbrosia.exe", "Nimbrosia Render", "start Nimbrosia Render.lnk",
                      "uninstall Nimbrosia Render.lnk", "Nimbrosia Render.lnk", "", false, "en_us", "Nimbrosia Render"};
        Edition corvanta;
        corvanta.third = QStringLiteral("Corvanta");
        corvanta.name = QStringLiteral("联合渲染");
        // Only the display name is set, yet the product folder and the registry key differ from
        // the default ones and no URLInfoAbout is written.
        QTest::newRow("Corvanta")
            << corvanta
            << Expect{"Vantrix for Unity", "VantrixCV", "VantrixZMT.exe", "Vantrix", "启动联合渲染.lnk", "卸载联合渲染.lnk",
                      "联合渲染.lnk", "Tolvenar", false, "zh_cn", "联合渲染"};
    }

    void editions()
    {
        QFETCH(Edition, edition);
        QFETCH(Expect, expect);
        Machine m;
        // Points the installer's report at this machine's local service, so the request count
        // below sees only this run.
        makeInstallerFolder(m.installer.path(), edition, m.service.base());

        const RunResult r = install(m);
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());

        // The parent folder under Program Files is the edition's third value, except that an empty
        // one and the third row's value both use the default folder.
        const QString chosen = m.root.path() + QStringLiteral("/Program Files/") +
                               (edition.third.isEmpty() || edition.third == QLatin1String("Corvanta") ? QStringLiteral("Vantrix") : edition.third);
        const QString product = chosen + QLatin1Char('/') + expect.product;
        const QStringList versions = versionFolders(product);
        QCOMPARE(versions.size(), 1);
        // Exactly one version folder, named 3.0.1 plus a five-digit part; DisplayVersion below
        // records only the 3.0.1.
        QVERIFY(QRegularExpression(QStringLiteral("^3\\.0\\.1\\.\\d{5}$")).match(versions.first()).hasMatch());
        const QString dir = product + QLatin1Char('/') + versions.first();
        // Recorded as Windows holds it: every value names drive C:, none the Linux machine.
        const QString composedDir = m.root.windowsPath(dir);
        QVERIFY(composedDir.startsWith(QStringLiteral("C:\\Program Files\\")));

        // Payload, runtime files, icon; the client under the edition's name only.
        for (const QString &f : {QStringLiteral("uninstall.exe"), QStringLiteral("update.exe"), QStringLiteral("service.ini"),
                                 QStringLiteral("libs/render.dll"), QStringLiteral("data/readme.txt"), QStringLiteral("Qt5Core.dll"),
                                 QStringLiteral("msvcr100.dll"), QStringLiteral("VX.ico"), expect.exe})
            QVERIFY2(QFileInfo::exists(dir + QLatin1Char('/') + f), qPrintable(f));
        // The default client name exists only when the edition uses it, so a renamed edition must
        // not ship both executables.
        QCOMPARE(QFileInfo::exists(dir + QStringLiteral("/VantrixZMT.exe")), expect.exe == QLatin1String("VantrixZMT.exe"));
        QVERIFY(QFileInfo(dir + QLatin1Char('/') + expect.exe).isExecutable());

        // Reads the emulated machine hive from the root's registry files; the HKEY_CURRENT_USER
        // one is read the same way below.
        auto hklm = hive(m.root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"));
        hklm->beginGroup(kUninstallGroup + expect.registry);
        // The uninstall key must hold exactly these values. Both lists are sorted before the
        // comparison, so a missing value and an extra one fail alike.
        QStringList keys{"DisplayName",     "UninstallString", "installDir",           "DisplayVersion",
                         "DisplayIcon",     "InstallLocation", "InstallDate",          "EstimatedSize",
                         "QuietUninstallString", "NoModify",   "NoRepair"};
        if (expect.urlInfo)
            keys << QStringLiteral("URLInfoAbout");
        if (!expect.publisher.isEmpty())
            keys << QStringLiteral("Publisher");
        QStringList have = hklm->childKeys();
        have.sort();
        keys.sort();
        QCOMPARE(have, keys);
        QCOMPARE(hklm->value("DisplayName").toString(), expect.displayName);
        QCOMPARE(hklm->value("installDir").toString(), composedDir);
        QCOMPARE(hklm->value("UninstallString").toString(), composedDir + QStringLiteral("\\uninstall.exe"));
        QCOMPARE(hklm->value("DisplayIcon").toString(), composedDir + QLatin1Char('\\') + expect.exe);
        QCOMPARE(hklm->value("DisplayVersion").toString(), QStringLiteral("3.0.1"));
        QCOMPARE(hklm->value("InstallLocation").toString(), composedDir);
        // The uninstaller path is quoted because it contains a space ("Program Files") and is
        // followed by --silent.
        QCOMPARE(hklm->value("QuietUninstallString").toString(),
                 '"' + composedDir + QStringLiteral("\\uninstall.exe\" --silent"));
        // Checked against the date before and after the run would race midnight; today's is enough.
        QCOMPARE(hklm->value("InstallDate").toString(), QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
        QCOMPARE(hklm->value("NoModify").toInt(), 1);
        QCOMPARE(hklm->value("NoRepair").toInt(), 1);
        // The payload's bytes in KiB, rounded up: at least what the files hold, not far beyond it.
        qint64 bytes = 0;
        // Sums every file in the version folder, hidden ones and subfolders included. For example
        // 3000 bytes give (3000 + 1023) / 1024 = 3 KiB, and exactly 3072 bytes also give 3.
        for (QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            it.next();
            bytes += it.fileInfo().size();
        }
        QCOMPARE(hklm->value("EstimatedSize").toLongLong(), (bytes + 1023) / 1024);
        // When no Publisher is written, the absent value reads back as empty text, which is what
        // expect.publisher holds for those editions.
        QCOMPARE(hklm->value("Publisher").toString(), expect.publisher);
        if (expect.urlInfo)
            QCOMPARE(hklm->value("URLInfoAbout").toString(), QStringLiteral("http://127.0.0.1/vantrix"));
        hklm->endGroup();
        // The autorun value is named after the client executable and holds its Windows path
        // followed by the RegAutoRun argument.
        QCOMPARE(hklm->value(kRunGroup + expect.exe).toString(),
                 composedDir + QLatin1Char('\\') + expect.exe + QStringLiteral(" RegAutoRun"));

        auto hkcu = hive(m.root.path(), QStringLiteral("HKEY_CURRENT_USER"));
        // The per-user settings sit under the registry name, not under the executable name.
        hkcu->beginGroup(QStringLiteral("Software/Norvale/") + expect.registry + QStringLiteral("/Settings"));
        QCOMPARE(hkcu->value("ThirdPart").toString(), edition.third);
        QCOMPARE(hkcu->value("Language").toString(), expect.language);
        QCOMPARE(hkcu->value("InstallDir").toString(), composedDir);
        // The info value is compact JSON with its keys in alphabetical order. exe and name come
        // from the expectation and the rest straight from the edition, so an unset field appears
        // as "".
        QCOMPARE(hkcu->value("info").toString(),
                 QStringLiteral("{\"exe\":\"%1\",\"lang\":\"%2\",\"mark\":\"%3\",\"name\":\"%4\",\"nameEN\":\"%5\",\"third\":\"%6\"}")
                     .arg(expect.exe, edition.lang, edition.mark, expect.displayName, edition.nameEN, edition.third));
        hkcu->endGroup();

        const QString folder = m.programs() + QLatin1Char('/') + expect.shortcutFolder;
        QCOMPARE(link(folder + QLatin1Char('/') + expect.startLink), dir + QLatin1Char('/') + expect.exe);
        QCOMPARE(link(folder + QLatin1Char('/') + expect.uninstallLink), dir + QStringLiteral("/uninstall.exe"));
        QCOMPARE(link(m.desktop() + QLatin1Char('/') + expect.desktopLink), dir + QLatin1Char('/') + expect.exe);

        // The installer folder's SPCache is copied under the user's AppData, below the registry
        // name; the reinstall case shows that a later installer does not replace it.
        QCOMPARE(readFile(m.appData() + QLatin1Char('/') + expect.registry + QStringLiteral("/AllUser/SPCache")),
                 QByteArray("cache of the first installer"));

        // Exactly one request, a POST with an empty body. Its query holds mark, a possibly empty
        // macAddr, and a cpu that starts with the bracketed count, escaped or not.
        QCOMPARE(m.service.requests.size(), 1);
        const HttpRequest report = m.service.requests.first();
        QCOMPARE(report.method, QByteArray("POST"));
        QVERIFY2(QRegularExpression(QStringLiteral("^/clientChannel/clientChannelInfo\\?mark=vx&macAddr=[^&]*&cpu=(%5B|\\[)\\d+(%5D|\\])"))
                     .match(QString::fromUtf8(report.target)).hasMatch(),
                 report.target.constData());
        QVERIFY(report.body.isEmpty());
        QVERIFY(!QFileInfo::exists(m.standinLog()));   // unattended starts nothing
    }

    // The channel report goes through service.ini's proxy to a service whose name only the proxy
    // resolves, so arriving at all proves the way it took.
    void channelReportThroughProxy()
    {
        Machine m;
        const QString host = QStringLiteral("channel.vx-test");
        TestProxy proxy({QStringLiteral("--user"), QStringLiteral("u:p"), QStringLiteral("--map"), host + QStringLiteral("=127.0.0.1")});
        QVERIFY2(proxy.port != 0, "vx_testproxy tells no port");
        // The report's base uses the unresolvable host with the local service's real port, so a
        // direct connection cannot succeed.
        const QString base = QStringLiteral("http://%1:%2").arg(host).arg(QUrl(m.service.base()).port());
        // Default edition and payload, the usual version text, and a proxy URL with the
        // credentials that service.ini will carry.
        makeInstallerFolder(m.installer.path(), Edition(), base, Payload(), "\"3.0.1\"\n",
                            QStringLiteral("http://u:p@127.0.0.1:%1").arg(proxy.port));
        QProcessEnvironment env = m.env();
        // service.ini's proxy alone: none of the machine's, and no exception that would pass it by.
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "NO_PROXY"})
            env.remove(QString::fromLatin1(name));
        // Runs runServing directly instead of install because this case needs the environment with
        // the proxy variables removed.
        const RunResult r = runServing(m.installer.path() + QStringLiteral("/install"), {QStringLiteral("--silent")},
                                       env, m.installer.path());
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());

        QCOMPARE(m.service.requests.size(), 1);
        const HttpRequest report = m.service.requests.first();
        QCOMPARE(report.method, QByteArray("POST"));
        // The service still sees an origin-form target, because the proxy forwarded the request.
        QVERIFY2(report.target.startsWith("/clientChannel/clientChannelInfo?mark=vx&macAddr="), report.target.constData());
        // Once, with its credentials.
        QCOMPARE(proxy.log(), QList<QByteArray>{"POST " + base.toUtf8() + report.target + " HTTP/1.1"});
    }

private slots:
    void reinstallGoesToTheRecordedFolderAndKeepsData()
    {
        Machine m;
        makeInstallerFolder(m.installer.path(), Edition(), m.service.base());
        const QString custom = m.root.path() + QStringLiteral("/Apps/Custom");
        // The first installation goes into a custom folder with the Start menu and autorun turned
        // off; the desktop link is still made.
        QVERIFY(install(m, {QStringLiteral("--dir"), custom, QStringLiteral("--no-start-menu"), QStringLiteral("--no-autorun")}).exitCode == 0);
        QCOMPARE(versionFolders(custom + QStringLiteral("/VantrixZMT")).size(), 1);
        QVERIFY(!QFileInfo::exists(m.programs() + QStringLiteral("/Vantrix")));
        QVERIFY(QFileInfo(m.desktop() + QStringLiteral("/渲染客户端.lnk")).isSymLink());
        QVERIFY(!hive(m.root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"))->contains(kRunGroup + QStringLiteral("VantrixZMT.exe")));

        // A different cache beside the installer lets the check below show that the first copy was
        // kept.
        writeFile(m.installer.path() + QStringLiteral("/SPCache"), "cache of the second installer");
        QTest::qWait(20);   // a distinct version folder name
        // Started from elsewhere: the version file is found beside the installer.
        const RunResult again = install(m, {}, m.root.path());
        QVERIFY2(again.exitCode == 0, again.err.constData());
        // No --dir was given this time, yet the second version lands beside the first in the
        // custom folder and nothing appears under Program Files.
        QCOMPARE(versionFolders(custom + QStringLiteral("/VantrixZMT")).size(), 2);
        QVERIFY(!QFileInfo::exists(m.root.path() + QStringLiteral("/Program Files/Vantrix")));
        QCOMPARE(readFile(m.appData() + QStringLiteral("/VantrixZMT/AllUser/SPCache")), QByteArray("cache of the first installer"));
    }

    // A folder from the command line is recorded as the Windows path on drive C: that it is on the
    // emulated machine; one outside the machine is refused before anything is written.
    void chosenFolder_data()
    {
        QTest::addColumn<QString>("given");     // "<root>" is the machine root
        QTest::addColumn<QString>("workDir");   // "<root>" or empty for the installer's folder
        QTest::addColumn<QString>("recorded");  // the product folder recorded; empty: refused
        // An accepted folder is recorded on drive C: with backslashes and the product folder
        // appended, then the version folder; "<root>/Apps" becomes C:\Apps\VantrixZMT\3.0.1.x.
        QTest::newRow("Linux path inside the root") << "<root>/Apps" << "" << "C:\\Apps\\VantrixZMT\\";
        QTest::newRow("drive C:") << "C:\\Apps\\Custom\\" << "" << "C:\\Apps\\Custom\\VantrixZMT\\";
        QTest::newRow("drive C: with slashes") << "c:/Apps" << "" << "C:\\Apps\\VantrixZMT\\";
        // A relative folder is resolved against the working folder, here the root, so "rel/Apps"
        // gives C:\rel\Apps.
        QTest::newRow("relative, from the current folder") << "rel/Apps" << "<root>" << "C:\\rel\\Apps\\VantrixZMT\\";
        // The refused rows name a place outside the root: another Linux path, another drive, or
        // ".." that climbs out of the root.
        QTest::newRow("Linux path outside the root") << "/elsewhere" << "" << "";
        QTest::newRow("another drive") << "D:\\Apps" << "" << "";
        QTest::newRow("climbing out of the root") << "<root>/../Apps" << "" << "";
    }
    void chosenFolder()
    {
        QFETCH(QString, given);
        QFETCH(QString, workDir);
        QFETCH(QString, recorded);
        Machine m;
        makeInstallerFolder(m.installer.path(), Edition(), m.service.base());
        // replace rewrites given and workDir in place; an empty workDir stays empty, so install
        // uses the installer folder.
        const RunResult r = install(m, {QStringLiteral("--dir"), given.replace(QStringLiteral("<root>"), m.root.path())},
                                    workDir.replace(QStringLiteral("<root>"), m.root.path()));
        auto hklm = hive(m.root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"));
        const QString installDir = hklm->value(kUninstallGroup + QStringLiteral("VantrixZMT/installDir")).toString();
        // A refusal exits with 1, names the cause on standard error and leaves installDir
        // unrecorded.
        if (recorded.isEmpty()) {
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains("outside the machine"), r.err.constData());
            QVERIFY(installDir.isEmpty());
            return;
        }
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(installDir.startsWith(recorded), qPrintable(installDir));
        // After the recorded prefix only the version folder name may follow, so no extra path part
        // can slip in.
        const QString version = installDir.mid(recorded.size());
        QVERIFY2(QRegularExpression(QStringLiteral("^3\\.0\\.1\\.\\d{5}$")).match(version).hasMatch(), qPrintable(version));
        QCOMPARE(hklm->value(kUninstallGroup + QStringLiteral("VantrixZMT/UninstallString")).toString(),
                 installDir + QStringLiteral("\\uninstall.exe"));
        QCOMPARE(hklm->value(kUninstallGroup + QStringLiteral("VantrixZMT/DisplayIcon")).toString(),
                 installDir + QStringLiteral("\\VantrixZMT.exe"));
        QCOMPARE(hklm->value(kRunGroup + QStringLiteral("VantrixZMT.exe")).toString(),
                 installDir + QStringLiteral("\\VantrixZMT.exe RegAutoRun"));
        QCOMPARE(hive(m.root.path(), QStringLiteral("HKEY_CURRENT_USER"))
                     ->value(QStringLiteral("Software/Norvale/VantrixZMT/Settings/InstallDir")).toString(),
                 installDir);
        // nativePath maps the recorded C: path back into the root, which proves the client really
        // lies where the registry says.
        QVERIFY(QFileInfo(Platform::nativePath(installDir) + QStringLiteral("/VantrixZMT.exe")).isExecutable());
    }

    void failedExtractionRegistersNothing_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("corrupt archive") << "corrupt";
        QTest::newRow("missing archive") << "missing";
        QTest::newRow("hostile entry") << "hostile";
        // An edition with an empty client name; the row name says what the rename then does.
        QTest::newRow("empty name renames onto the folder") << "noexe";
        QTest::newRow("client is a folder in the archive") << "clientfolder";
        QTest::newRow("version that climbs") << "version";
    }
    void failedExtractionRegistersNothing()
    {
        QFETCH(QString, damage);
        Machine m;
        Edition e;
        if (damage == QLatin1String("noexe"))
            e.exe.clear();
        makeInstallerFolder(m.installer.path(), e, m.service.base(), Payload(),
                            damage == QLatin1String("version") ? QByteArray("\"../../3.0.1\"\n") : QByteArray("\"3.0.1\"\n"));
        const QString zip = m.installer.path() + QStringLiteral("/files.zip");
        // Rebuilds the archive from its own extracted contents, with the client executable
        // replaced by a folder that holds a file.
        if (damage == QLatin1String("clientfolder")) {
            // The same payload with a folder where the client executable belongs.
            QTemporaryDir staging;
            QVERIFY(!JlCompress::extractDir(zip, staging.path()).isEmpty());
            QVERIFY(QFile::remove(staging.path() + QStringLiteral("/VantrixZMT.exe")));
            writeFile(staging.path() + QStringLiteral("/VantrixZMT.exe/readme.txt"), "a folder, not a program");
            QVERIFY(JlCompress::compressDir(zip, staging.path(), true));
        }
        if (damage == QLatin1String("corrupt"))
            writeFile(zip, readFile(zip).left(300));
        else if (damage == QLatin1String("missing"))
            QFile::remove(zip);
        else if (damage == QLatin1String("hostile")) {
            // Adds, in add mode so the rest of the archive stays intact, an entry whose name
            // climbs two folders above the extraction point.
            QuaZip archive(zip);
            QVERIFY(archive.open(QuaZip::mdAdd));
            QuaZipFile entry(&archive);
            QVERIFY(entry.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("../../evil.txt"))));
            entry.write("evil");
            entry.close();
            archive.close();
        }

        const RunResult r = install(m);
        // Every kind of damage exits with 2, unlike the 1 that chosenFolder expects for a refused
        // folder.
        QCOMPARE(r.exitCode, 2);
        QVERIFY(!r.err.isEmpty());
        // A damaged archive is the one case where a new download is the way out; the log says why.
        if (damage == QLatin1String("corrupt") || damage == QLatin1String("missing")) {
            // The message must carry the fixed text and the Windows path of the log in the user's
            // Temp folder.
            QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral("请重新下载安装包")), r.err.constData());
            QVERIFY2(r.err.contains("\\AppData\\Local\\Temp\\vantrix-install.log"), r.err.constData());
        }
        QVERIFY(!QFileInfo::exists(m.root.path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT")));
        QVERIFY(!QFileInfo::exists(m.root.path() + QStringLiteral("/Program Files/evil.txt")));
        QVERIFY(!QFileInfo::exists(m.root.path() + QStringLiteral("/Program Files/Vantrix/evil.txt")));
        // Not one file may remain anywhere under Program Files, hidden ones included; a failure
        // names the first one found.
        QDirIterator files(m.root.path() + QStringLiteral("/Program Files"), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
        // Neither the uninstall key nor the per-user info value exists, the desktop is empty and
        // there is no Start-menu folder.
        QVERIFY(!hive(m.root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"))->contains(kUninstallGroup + QStringLiteral("VantrixZMT/installDir")));
        QVERIFY(!hive(m.root.path(), QStringLiteral("HKEY_CURRENT_USER"))->contains(QStringLiteral("Software/Norvale/VantrixZMT/Settings/info")));
        QVERIFY(QDir(m.desktop()).isEmpty());
        QVERIFY(!QFileInfo::exists(m.programs() + QStringLiteral("/Vantrix")));
    }

    // Writes the installation cannot make end it as failed, as a damaged archive does: nothing of
    // it stays, nothing is registered, and the message names the folder or key and the cause.
    void refusedWritesFailTheInstallation_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QStringList>("told");
        const QString run = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        QTest::newRow("read-only registry") << "registry read-only" << QStringList{run};
        QTest::newRow("full registry") << "registry full" << QStringList{run, "No space left"};
        QTest::newRow("read-only settings hive")
            << "settings hive read-only" << QStringList{"HKEY_CURRENT_USER\\Software\\Norvale\\VantrixZMT\\Settings"};
        QTest::newRow("folder below a file")
            << "folder below a file" << QStringList{"没有写入权限！无法写入", "VantrixZMT\\3.0.1.", "C:\\Users\\" + MachineRoot::user() + "\\AppData\\Local\\Temp\\vantrix-install.log"};
        QTest::newRow("read-only folder")
            << "folder read-only" << QStringList{"没有写入权限！无法写入", "VantrixZMT\\3.0.1.", "C:\\Users\\" + MachineRoot::user() + "\\AppData\\Local\\Temp\\vantrix-install.log"};
        // Refused before anything is written, with the two figures.
        QTest::newRow("full folder") << "folder full" << QStringList{"磁盘空间不足：需要 ", " MB，可用 0 MB。", "C:\\Users\\" + MachineRoot::user() + "\\AppData\\Local\\Temp\\vantrix-install.log"};
    }
    void refusedWritesFailTheInstallation()
    {
        QFETCH(QString, broken);
        QFETCH(QStringList, told);
        Machine m;
        makeInstallerFolder(m.installer.path(), Edition(), m.service.base());
        Platform::machineRoot();
        // A value under a key the installer does not own, flushed so that the hive files hold it
        // before the snapshot below. The byte comparison after the run then shows that the failure
        // left it and everything else as it was.
        auto other = Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Other"));
        other->setValue(QStringLiteral("Value"), QStringLiteral("not ours"));
        QVERIFY(Platform::flushRegistry(*other));
        const QString registry = m.root.path() + QStringLiteral("/registry");
        const QByteArray hklm = readFile(registry + QStringLiteral("/HKEY_LOCAL_MACHINE.ini"));
        const QByteArray hkcu = readFile(registry + QStringLiteral("/HKEY_CURRENT_USER.ini"));

        QString folder = m.root.path() + QStringLiteral("/Apps");
        QDir().mkpath(folder);
        std::unique_ptr<ReadOnlyPath> readOnly;
        std::unique_ptr<FullFolder> full;
        // Picks the damage: a read-only mount over the registry folder, the user hive or the
        // target folder; a small full file system under the registry or the target folder; or a
        // target below a regular file, so that the folder cannot be made.
        if (broken == QLatin1String("registry read-only"))
            readOnly = std::make_unique<ReadOnlyPath>(registry);
        else if (broken == QLatin1String("settings hive read-only"))
            readOnly = std::make_unique<ReadOnlyPath>(registry + QStringLiteral("/HKEY_CURRENT_USER.ini"));
        else if (broken == QLatin1String("folder read-only"))
            readOnly = std::make_unique<ReadOnlyPath>(folder);
        else if (broken == QLatin1String("registry full"))
            full = std::make_unique<FullFolder>(registry, 1);
        else if (broken == QLatin1String("folder full"))
            full = std::make_unique<FullFolder>(folder);
        else if (broken == QLatin1String("folder below a file")) {
            writeFile(m.root.path() + QStringLiteral("/file"), "a file");
            folder = m.root.path() + QStringLiteral("/file/Apps");
        }
        // Both mounts need root, as the reasons passed to VX_NEED say.
        if (readOnly)
            VX_NEED(readOnly->ready(), "a read-only bind mount (root)");
        if (full)
            VX_NEED(full->ready(), "a small file system to fill (root)");

        // Only the folder damages pass --dir; the registry damages install to the default place.
        const RunResult r = install(m, broken.startsWith(QLatin1String("folder")) ? QStringList{"--dir", folder} : QStringList());
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 2);
        // Every expected fragment must appear in standard error: the key or folder concerned, the
        // cause and the log path.
        for (const QString &text : told)
            QVERIFY2(QString::fromUtf8(r.err).contains(text), r.err.constData());
        // Both hive files must be byte-identical to their state before the run.
        QCOMPARE(readFile(registry + QStringLiteral("/HKEY_LOCAL_MACHINE.ini")), hklm);
        QCOMPARE(readFile(registry + QStringLiteral("/HKEY_CURRENT_USER.ini")), hkcu);
        QVERIFY(!QFileInfo::exists(m.root.path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/VantrixZMT")));
        QVERIFY(QDir(m.desktop()).isEmpty());
        QVERIFY(!QFileInfo::exists(m.programs() + QStringLiteral("/Vantrix")));
    }

    // The settings key refuses after the machine's keys took the new values: they get the previous
    // installation's back, and its shortcuts still lead to it.
    void refusedRegistrationLeavesThePreviousOne()
    {
        Machine m;
        makeInstallerFolder(m.installer.path(), Edition(), m.service.base());
        QCOMPARE(install(m).exitCode, 0);
        const QString registry = m.root.path() + QStringLiteral("/registry");
        const QByteArray hklm = readFile(registry + QStringLiteral("/HKEY_LOCAL_MACHINE.ini"));
        const QString product = m.root.path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT");
        const QStringList before = versionFolders(product);
        const QString desktopLink = m.desktop() + QStringLiteral("/渲染客户端.lnk");
        const QString startLink = m.programs() + QStringLiteral("/Vantrix/启动渲染客户端.lnk");
        const QString client = product + QLatin1Char('/') + before.first() + QStringLiteral("/VantrixZMT.exe");
        QCOMPARE(link(desktopLink), client);

        QTest::qWait(20);   // a distinct version folder name
        // Only the user hive is made read-only. The machine hive stays writable, yet after the run
        // it must match its snapshot byte for byte.
        ReadOnlyPath settings(registry + QStringLiteral("/HKEY_CURRENT_USER.ini"));
        VX_NEED(settings.ready(), "a read-only bind mount (root)");
        const RunResult r = install(m);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("HKEY_CURRENT_USER\\Software\\Norvale\\VantrixZMT\\Settings"), r.err.constData());
        QCOMPARE(readFile(registry + QStringLiteral("/HKEY_LOCAL_MACHINE.ini")), hklm);
        // The new version folder is gone, leaving the same list as before.
        QCOMPARE(versionFolders(product), before);
        // Both shortcuts still lead to the earlier client, not to the removed version.
        QCOMPARE(link(desktopLink), client);
        QCOMPARE(link(startLink), client);
    }

    // A reinstall whose archive is missing exits with 2 and leaves the earlier version folder, its
    // client and the machine hive untouched.
    void failedReinstallLeavesThePreviousOne()
    {
        Machine m;
        makeInstallerFolder(m.installer.path(), Edition(), m.service.base());
        QCOMPARE(install(m).exitCode, 0);
        const QByteArray hklmBefore = readFile(m.root.path() + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini"));
        const QString product = m.root.path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT");
        const QStringList before = versionFolders(product);

        QFile::remove(m.installer.path() + QStringLiteral("/files.zip"));
        QCOMPARE(install(m).exitCode, 2);
        QCOMPARE(versionFolders(product), before);
        QVERIFY(QFileInfo::exists(product + QLatin1Char('/') + before.first() + QStringLiteral("/VantrixZMT.exe")));
        QCOMPARE(readFile(m.root.path() + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini")), hklmBefore);
    }
};

QTEST_GUILESS_MAIN(TestInstallEndToEnd)
#include "tst_installe2e.moc"
