/*
 * Drives the updater Widget against a FakeUpdateServer inside a temporary machine root, and checks
 * its layout, localized texts, button states, failure causes, retry, registration, shortcuts,
 * close handling and the final client start. init gives each slot and data row a fresh root,
 * served directory and server. setUp then builds an installation of the chosen Edition, points
 * InstallContext at it, writes service.ini and publishes the served files, so it must run before
 * any Widget is constructed. A Widget starts its attempt as soon as it is built, so faults are set
 * beforehand, and results are awaited through its signals and labels with QTRY. cleanup waits for
 * worker threads before the directories go away.
 */
#include "brokenstorage.h"
#include "core/log.h"
#include "core/unattended.h"
#include "fakeupdateserver.h"
#include "installation.h"
#include "msgbox.h"
#include "needed.h"
#include "platform/paths.h"
#include "progresswatch.h"
#include "platform/sysinfo.h"
#include "published.h"
#include "testkey.h"
#include "updateglobals.h"
#include "updatework.h"
#include "widget.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

using namespace TestSupport;

// The updater window in this process: texts, states, retry, registration and the final start.
class TestUpdateWidget : public QObject
{
    Q_OBJECT
private:
    // Temporary machine root that holds the installation, programs folder and desktop; it is
    // created in init and released last in cleanup.
    std::unique_ptr<MachineRoot> root;
    // Directory of published update files that the server answers from; it must outlive the
    // server, so cleanup resets it after the server.
    std::unique_ptr<QTemporaryDir> serverDir;
    std::unique_ptr<FakeUpdateServer> server;
    // Installation made by setUp; its dir is the program directory the widget updates, and it
    // reads back the uninstall and settings values.
    Installation inst;
    // The version that setUp publishes and requests; registration succeeds when DisplayVersion
    // becomes this, and the refusal cases expect the installation's 3.0.1 to stay.
    const QString version = QStringLiteral("5.3.0");

    // Looks a child up by object name and ends the whole process with qFatal when it is missing,
    // so a renamed widget fails loudly instead of crashing on null.
    template<typename T>
    static T *child(Widget &w, const char *name)
    {
        T *found = w.findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }

    // A client that records its start in a file beside itself.
    static QByteArray standInClient(const QByteArray &tag)
    {
        // The tag line makes "old" and "new" clients differ byte for byte, so readFile comparisons
        // show whether the update replaced the file; echoing $0 lets a test check which executable
        // ran.
        return "#!/bin/sh\n# " + tag + "\necho \"started $0\" > \"$(dirname \"$0\")/started.txt\"\n";
    }

    // The 2 passed to writeServiceIni is the stall limit in seconds, as the retry test notes;
    // tests that need a longer wait rewrite service.ini with 30 after this returns.
    void setUp(const Edition &edition, const QList<ServedFile> &served)
    {
        inst = makeInstallation(root->path(), edition);
        InstallContext::overrideProgramDir(inst.dir);
        inst.writeServiceIni(server->base(), server->base(), 2);
        publish(serverDir->path(), version, server->base() + QStringLiteral("/"), served,
                QStringLiteral("<p>release <b>note</b></p>"));
        // requestedVersion is process-wide state that the widget asks the server for; errorCauses
        // sets it to an unpublished version afterwards.
        requestedVersion = version;
        // Built after overrideProgramDir, so initLanguage reads this installation's edition; the
        // English rows depend on this, since init presets isZh to true.
        InstallContext context;
        context.initLanguage();
    }

    void writeInstalledClient(const QString &name)
    {
        const QString path = inst.dir + QLatin1Char('/') + name;
        writeFile(path, standInClient("old"));
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    }

    // By default this serves bin/a.dll plus a client named VX-X.exe under root/; an empty
    // clientName leaves the client out, which the unchanged-client and rename-failure cases rely
    // on.
    static QList<ServedFile> served(const QString &clientName = QStringLiteral("VX-X.exe"))
    {
        QList<ServedFile> files{{QStringLiteral("root/bin"), QStringLiteral("a.dll"), QByteArray("library v2")}};
        if (!clientName.isEmpty())
            files << ServedFile{QStringLiteral("root/"), clientName, standInClient("new")};
        return files;
    }

    // The button is disabled while an attempt runs, so an enabled button means the attempt ended,
    // whether it finished or failed.
    static bool finished(Widget &w) { return child<QPushButton>(w, "update")->isEnabled(); }

    // Answers the suite's message box with the button named, once it shows and after delayMs;
    // the question's text goes to asked.
    static void answerWhenAsked(const char *button, QString *asked, int delayMs = 0)
    {
        // The timer has no parent and deletes itself through deleteLater once it has clicked;
        // until a visible MsgBox turns up, it polls every 20 ms.
        auto *timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, button, asked] {
            // The box is searched among the top-level widgets instead of taken from a pointer,
            // because it is created inside the widget's close handling, which the test does not
            // hold.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<MsgBox *>(top);
                if (!box || !box->isVisible())
                    continue;
                *asked = box->findChild<QLabel *>(QStringLiteral("info"))->text();
                box->findChild<QPushButton *>(QLatin1String(button))->click();
                timer->stop();
                timer->deleteLater();
                return;
            }
        });
        // Polling begins only after delayMs. The continue row uses 500 ms here so that downloads
        // can complete while the question is still open.
        QTimer::singleShot(delayMs, timer, qOverload<>(&QTimer::start));
    }

    // Partial downloads carry the _VX_DELETE suffix, matched without regard to case; the stop case
    // waits for one to appear and expects none after stopping.
    QStringList downloadsLeft() const
    {
        QStringList found;
        QDirIterator it(inst.dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String("_VX_DELETE"), Qt::CaseInsensitive))
                found << path;
        }
        return found;
    }

private slots:
    // Runs before every test function and data row. isZh goes back to true because
    // foreignFolderIsNamed changes it.
    void init()
    {
        root = std::make_unique<MachineRoot>();
        serverDir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<FakeUpdateServer>(serverDir->path());
        InstallContext::isZh = true;
    }
    void cleanup()
    {
        // Workers are waited for first, so no thread still talks to the server or writes into the
        // root when these are deleted below; the program directory override is cleared next.
        QVERIFY(Widget::waitForWorkers(30000));
        InstallContext::overrideProgramDir(QString());
        server.reset();
        serverDir.reset();
        root.reset();
    }

    // ManifestStall holds the attempt at its first request, so the running state can be inspected:
    // the button is disabled with the running text, and minimize and close are hidden.
    void initialForm()
    {
        setUp(Edition(), served());
        server->setFault(FakeUpdateServer::Fault::ManifestStall);
        Widget w;
        QCOMPARE(w.size(), QSize(586, 386));
        QCOMPARE(w.windowTitle(), QString("更新渲染客户端"));
        QCOMPARE(child<QLabel>(w, "title")->text(), QString("渲染客户端"));
        QCOMPARE(child<QLabel>(w, "ut")->text(), QString("更新内容"));
        QCOMPARE(child<QWidget>(w, "widget")->minimumSize(), QSize(580, 380));
        QCOMPARE(child<QLabel>(w, "label")->styleSheet(), QString("border-image: url(:/logo.png)"));
        QCOMPARE(child<QPushButton>(w, "update")->geometry(), QRect(135, 310, 310, 40));
        QCOMPARE(child<QProgressBar>(w, "progressBar")->geometry(), QRect(135, 270, 310, 10));
        QVERIFY(!child<QProgressBar>(w, "progressBar")->isTextVisible());
        QVERIFY(child<QTextEdit>(w, "textEdit")->isReadOnly());
        // Running from the start.
        QCOMPARE(child<QPushButton>(w, "update")->text(), QString("更新中"));
        QVERIFY(!child<QPushButton>(w, "update")->isEnabled());
        QVERIFY(child<QPushButton>(w, "minBtn")->isHidden());
        QVERIFY(child<QPushButton>(w, "closeBtn")->isHidden());
        QVERIFY(w.workerThread());
        // installRoot is the installation directory in backslash form, and downloads go into that
        // same root.
        QCOMPARE(installRoot, QString(inst.dir).replace('/', '\\'));
        QCOMPARE(downloadRoot, installRoot);
    }

    // A partner edition with VX.ico in its folder gets that icon scaled to 16×16 as its logo, and
    // no stylesheet. The icon is written before the Widget because it is read at construction.
    void partnerLogoFromInstallation()
    {
        Edition e;
        e.third = "Nimbrosia";
        e.exe = "VX-Nimbrosia.exe";
        setUp(e, served());
        server->setFault(FakeUpdateServer::Fault::ManifestStall);
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        QVERIFY(icon.save(inst.dir + "/VX.ico", "ICO"));
        Widget w;
        const QLabel *logo = child<QLabel>(w, "label");
        QVERIFY(logo->styleSheet().isEmpty());
        QCOMPARE(logo->pixmap(Qt::ReturnByValue).size(), QSize(16, 16));
    }

    // A manifest that cannot be had, and one that is not signed while service.ini pins a key.
    void manifestFailure_data()
    {
        // The pinned rows write a public key into service.ini while the published manifest is not
        // signed with it; the other rows get an error status for the manifest.
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::newRow("Chinese") << "zh_cn" << false << "获取更新文件列表失败！请重试！" << "更新" << "渲染客户端";
        QTest::newRow("English") << "en_us" << false << "File list error! Please retry!" << "Update" << "Render Client";
        QTest::newRow("not verified, Chinese") << "zh_cn" << true << "更新文件校验失败！请重试！" << "更新" << "渲染客户端";
        QTest::newRow("not verified, English") << "en_us" << true << "The update could not be verified! Please retry!"
                                               << "Update" << "Render Client";
    }
    void manifestFailure()
    {
        QFETCH(QString, lang);
        QFETCH(bool, pinned);
        QFETCH(QString, message);
        QFETCH(QString, button);
        QFETCH(QString, title);
        Edition e;
        e.lang = lang;
        setUp(e, served());
        const TestKey key;
        // Rewriting service.ini with the key's base64 public half pins it. Unpinned rows make the
        // manifest request fail through ManifestStatus instead.
        if (pinned)
            inst.writeServiceIni(server->base(), server->base(), 2, {key.publicBase64()});
        else
            server->setFault(FakeUpdateServer::Fault::ManifestStatus);
        Widget w;
        QSignalSpy failed(&w, &Widget::updateFailed);
        // The failure arrives asynchronously, hence QTRY. Afterwards the worker thread and worker
        // are gone, update offers a retry, close is shown, and updateFailed fired once with -1.
        QTRY_COMPARE(child<QLabel>(w, "err")->text(), message);
        QCOMPARE(child<QLabel>(w, "title")->text(), title);
        QCOMPARE(child<QPushButton>(w, "update")->text(), button);
        QVERIFY(child<QPushButton>(w, "update")->isEnabled());
        QVERIFY(!child<QPushButton>(w, "closeBtn")->isHidden());
        QVERIFY(child<QPushButton>(w, "minBtn")->isHidden());
        QVERIFY(!w.workerThread());
        QVERIFY(!w.currentWorker());
        QCOMPARE(failed.size(), 1);
        // -1 is the manifest code. errorTexts maps -2 to download, -3 to rename and -4 to registry
        // errors.
        QCOMPARE(failed.first().at(0).toInt(), -1);
    }

    // The -7 and 0 rows show that unknown codes fall back to the bare "retry" sentence in the
    // chosen language.
    void errorTexts_data()
    {
        QTest::addColumn<bool>("zh");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("download zh") << true << -2 << "下载文件失败！请重试！";
        QTest::newRow("rename zh") << true << -3 << "重命名文件失败！请重试！";
        QTest::newRow("download en") << false << -2 << "File download error! Please retry!";
        QTest::newRow("rename en") << false << -3 << "Rename file error! Please retry!";
        QTest::newRow("registry zh") << true << -4 << "登记更新失败！请重试！";
        QTest::newRow("registry en") << false << -4 << "Registry update error! Please retry!";
        QTest::newRow("unknown zh") << true << -7 << "请重试！";
        QTest::newRow("unknown en") << false << 0 << "Please retry!";
    }
    void errorTexts()
    {
        QFETCH(bool, zh);
        QFETCH(int, code);
        QFETCH(QString, shown);
        Edition e;
        e.lang = zh ? "zh_cn" : "en_us";
        setUp(e, served());
        server->setFault(FakeUpdateServer::Fault::ManifestStall);
        Widget w;
        // error() is called directly while the manifest stalls; the running attempt is given up,
        // which the null workerThread afterwards confirms.
        w.error(code); // also while an attempt runs: it is let go
        QCOMPARE(child<QLabel>(w, "err")->text(), shown);
        QVERIFY(!w.workerThread());
    }

    // The first attempt fails because every file gets status 500 after one manifest fetch.
    // Clearing the fault and clicking update starts a new thread and worker, clears err, fetches
    // the manifest a second time and finishes. Clicking "完成" then runs the client and hides the
    // window.
    void retryRunsAgainAndFinishStartsClient()
    {
        setUp(Edition(), served());
        // Every file is answered 500; on a loaded machine a 2 s stall limit could end the first
        // file's wait before its answer arrives, and that cause would be shown instead.
        inst.writeServiceIni(server->base(), server->base(), 30);
        writeInstalledClient("VantrixZMT.exe");
        server->setFault(FakeUpdateServer::Fault::FileStatus);
        Widget w;
        w.show();
        QTRY_COMPARE(child<QLabel>(w, "err")->text(), QString("下载文件失败！请重试！"));
        // The published note is HTML, so the read-only text edit shows it as plain "release note".
        QCOMPARE(child<QTextEdit>(w, "textEdit")->toPlainText(), QString("release note"));
        QCOMPARE(server->requests().filter(QRegularExpression("^/getVersionFile")).size(), 1);

        server->setFault(FakeUpdateServer::Fault::None);
        QSignalSpy done(&w, &Widget::updateFinished);
        QTest::mouseClick(child<QPushButton>(w, "update"), Qt::LeftButton);
        QVERIFY(w.workerThread());
        QVERIFY(w.currentWorker());
        // The retry's worker lives in the new worker thread, not in the GUI thread.
        QCOMPARE(w.currentWorker()->thread(), w.workerThread());
        QVERIFY(child<QLabel>(w, "err")->text().isEmpty());
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(server->requests().filter(QRegularExpression("^/getVersionFile")).size(), 2);
        QCOMPARE(child<QProgressBar>(w, "progressBar")->value(), 100);
        QCOMPARE(child<QPushButton>(w, "update")->text(), QString("完成"));
        QVERIFY(child<QPushButton>(w, "update")->isEnabled());
        QVERIFY(!child<QPushButton>(w, "closeBtn")->isHidden());
        // After a failure workerThread is null, but after success the thread remains.
        QVERIFY(w.workerThread()); // kept after success
        // The installed VantrixZMT.exe now holds the client served as VX-X.exe, so the served name
        // differs from the installed one.
        QCOMPARE(readFile(inst.dir + "/VantrixZMT.exe"), standInClient("new"));

        QVERIFY(!QFile::exists(inst.dir + "/started.txt"));
        QTest::mouseClick(child<QPushButton>(w, "update"), Qt::LeftButton);
        // The client starts in its own time; a loaded machine took longer than five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(inst.dir + "/started.txt"), 20000);
        QVERIFY(readFile(inst.dir + "/started.txt").contains("VantrixZMT.exe"));
        QVERIFY(!w.isVisible());
    }

    // What the registration writes and where the shortcuts go, per edition and language.
    void registration_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("clientListed");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("startLink");
        QTest::addColumn<QString>("uninstallLink");
        QTest::addColumn<QString>("desktopLink");
        QTest::newRow("standard Chinese") << "" << "VantrixZMT.exe" << "zh_cn" << "VX-X.exe" << "Vantrix"
                                          << "启动渲染客户端.lnk" << "卸载渲染客户端.lnk" << "渲染客户端.lnk";
        QTest::newRow("standard English") << "" << "VantrixZMT.exe" << "en_us" << "VX-X.exe" << "Vantrix"
                                          << "start Render Client.lnk" << "uninstall Render Client.lnk"
                                          << "Render Client.lnk";
        QTest::newRow("Corvanta") << "Corvanta" << "VantrixZMT.exe" << "zh_cn" << "VX-Corvanta.exe" << "Vantrix"
                                  << "启动渲染客户端.lnk" << "卸载渲染客户端.lnk" << "渲染客户端.lnk";
        // The installation holds the edition's executable; the fresh client replaces it.
        QTest::newRow("partner renames") << "Nimbrosia" << "VX-Nimbrosia.exe" << "zh_cn" << "VX-Nimbrosia.exe"
                                         << "渲染客户端" << "启动渲染客户端.lnk" << "卸载渲染客户端.lnk"
                                         << "渲染客户端.lnk";
        // No fresh client in this version: the installed one is kept.
        QTest::newRow("partner, client unchanged") << "Nimbrosia" << "VX-Nimbrosia.exe" << "zh_cn" << ""
                                                   << "渲染客户端" << "启动渲染客户端.lnk" << "卸载渲染客户端.lnk"
                                                   << "渲染客户端.lnk";
    }
    // An old-layout folder named after the client's display name is pre-filled with shortcut
    // links. The update must place start and uninstall links in the row's folder and a desktop
    // link, record registry values, and remove the old folder when its name differs from the new
    // one.
    void registration()
    {
        QFETCH(QString, third);
        QFETCH(QString, exe);
        QFETCH(QString, lang);
        QFETCH(QString, clientListed);
        QFETCH(QString, folder);
        QFETCH(QString, startLink);
        QFETCH(QString, uninstallLink);
        QFETCH(QString, desktopLink);
        Edition e;
        e.third = third;
        e.exe = exe;
        e.lang = lang;
        setUp(e, served(clientListed));
        writeInstalledClient(exe);
        const QString programs = Platform::nativePath(Platform::programsDir());
        const QString desktop = Platform::nativePath(Platform::desktopDir());
        // The programs folder lies inside the temporary root, so shortcuts are created there and
        // not in the user's real menu.
        QVERIFY(programs.startsWith(root->path()));
        // The old folder takes the English display name in English rows; DisplayName is later
        // expected to keep exactly this value.
        const QString name = lang == "en_us" ? e.nameEN : e.name;
        // Shortcuts of an older layout: the folder named after the client, emptied and removed.
        QDir().mkpath(programs + "/" + name);
        QFile::link(inst.dir + "/" + exe, programs + "/" + name + "/" + startLink);
        QFile::link(inst.dir + "/uninstall.exe", programs + "/" + name + "/" + uninstallLink);

        Widget w;
        QSignalSpy done(&w, &Widget::updateFinished);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(child<QPushButton>(w, "update")->text(), lang == "en_us" ? QString("Finish") : QString("完成"));

        const QString dir = QString(inst.dir).replace('/', '\\');
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), version);
        QCOMPARE(inst.uninstallValue("installDir").toString(), dir);
        QCOMPARE(inst.uninstallValue("UninstallString").toString(), dir + "\\uninstall.exe");
        QCOMPARE(inst.uninstallValue("DisplayIcon").toString(), dir + "\\" + exe);
        QCOMPARE(inst.uninstallValue("DisplayName").toString(), name); // untouched
        qint64 bytes = 0;
        for (QDirIterator it(inst.dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            it.next();
            bytes += it.fileInfo().size();
        }
        // EstimatedSize is the installation's total size in KiB, rounded up; for 1025 bytes, (1025
        // + 1023) / 1024 = 2.
        QCOMPARE(inst.uninstallValue("EstimatedSize").toLongLong(), (bytes + 1023) / 1024);
        QCOMPARE(inst.settingsValue("InstallDir").toString(), dir);

        QCOMPARE(QFileInfo(programs + "/" + folder + "/" + startLink).symLinkTarget(), inst.dir + "/" + exe);
        QCOMPARE(QFileInfo(programs + "/" + folder + "/" + uninstallLink).symLinkTarget(),
                 inst.dir + "/uninstall.exe");
        QCOMPARE(QFileInfo(desktop + "/" + desktopLink).symLinkTarget(), inst.dir + "/" + exe);
        // In the partner rows the old and new folder share a name, so that folder stays and holds
        // the new links.
        if (folder != name)
            QVERIFY(!QFileInfo::exists(programs + "/" + name));

        const QByteArray client = readFile(inst.dir + "/" + exe);
        QCOMPARE(client, standInClient(clientListed.isEmpty() ? "old" : "new"));
        // The served client, whatever name it is listed under, lands under the edition's exe, and
        // no VantrixZMT.exe is left beside it.
        if (exe != "VantrixZMT.exe")
            QVERIFY(!QFile::exists(inst.dir + "/VantrixZMT.exe"));
    }

    // In a partner edition with no client served or installed, there is nothing to become
    // VX-Nimbrosia.exe, so the attempt ends with the rename error; registration is not reached and
    // DisplayVersion stays 3.0.1.
    void renameFailureOffersRetry()
    {
        Edition e;
        e.third = "Nimbrosia";
        e.exe = "VX-Nimbrosia.exe";
        setUp(e, served(QString())); // no client served, none installed
        Widget w;
        QTRY_COMPARE(child<QLabel>(w, "err")->text(), QString("重命名文件失败！请重试！"));
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), QString("3.0.1"));
        QCOMPARE(child<QPushButton>(w, "update")->text(), QString("更新"));
    }

    // The registry refuses the new version after the files were swapped: the window says so and
    // offers the retry, which registers it once the registry takes writes again.
    void refusedRegistrationOffersRetry()
    {
        setUp(Edition(), served());
        writeInstalledClient("VantrixZMT.exe");
        // The registry file is made read-only through a bind mount; the test goes on only when the
        // mount is ready, which per the reason given needs root.
        auto readOnly = std::make_unique<ReadOnlyPath>(inst.root + "/registry/HKEY_LOCAL_MACHINE.ini");
        VX_NEED(readOnly->ready(), "a read-only bind mount (root)");
        Widget w;
        QSignalSpy failed(&w, &Widget::updateFailed);
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(w, "err")->text(), QString("登记更新失败！请重试！"), 20000);
        QCOMPARE(failed.first().at(0).toInt(), -4);
        QCOMPARE(child<QPushButton>(w, "update")->text(), QString("更新"));
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), QString("3.0.1"));

        // Dropping the mount makes the registry writable again, and the retry then records the new
        // version. Both waits allow 20 s.
        readOnly.reset();
        QSignalSpy done(&w, &Widget::updateFinished);
        child<QPushButton>(w, "update")->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 20000);
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), version);
    }

    // A recorded folder that is not ours is named to the user in a message box; nothing starts.
    void foreignFolderIsNamed_data()
    {
        QTest::addColumn<bool>("zh");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("told");   // empty: accepted, no box
        QTest::newRow("user profile, Chinese") << true << "<root>/Users"
            << "记录的安装目录“<root>/Users”不是客户端的安装目录，未进行更新！";
        QTest::newRow("product folder itself, English") << false << "<root>/Program Files/Vantrix/VantrixZMT"
            << "The recorded installation folder \"<root>/Program Files/Vantrix/VantrixZMT\" is not a folder of the client; nothing was updated.";
        QTest::newRow("version folder of ours") << true << "<root>/Program Files/Vantrix/VantrixZMT/3.0.1.07415" << "";
    }
    // acceptsInstallationFolder shows a modal box for a foreign folder. The local timer polls
    // every 20 ms, keeps the box's info text and presses ok. An accepted folder shows no box, so
    // shown stays empty, which the rows compare against.
    void foreignFolderIsNamed()
    {
        QFETCH(bool, zh);
        QFETCH(QString, folder);
        QFETCH(QString, told);
        folder.replace("<root>", root->path());
        told.replace("<root>", root->path());
        setUp(Edition(), served());   // the message box, like every window, reads the installation
        // Set after setUp, so the row's language overrides whatever initLanguage picked from the
        // installation.
        InstallContext::isZh = zh;
        QString shown;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box)
                return;
            shown = box->findChild<QLabel *>("info")->text();
            box->findChild<QPushButton *>("okBtn")->click();
        });
        answer.start(20);
        const bool accepted = Widget::acceptsInstallationFolder(folder, "VantrixZMT");
        QCOMPARE(accepted, told.isEmpty());
        QCOMPARE(shown, told);
    }

    // The first run only supplies programsPath. The second run finds the old-name folder holding a
    // file that is not one of its shortcuts, and must leave that file in place.
    void leftoverFolderWithOtherEntriesStays()
    {
        setUp(Edition(), served());
        writeInstalledClient("VantrixZMT.exe");
        Widget probe; // only for the folder
        QSignalSpy first(&probe, &Widget::updateFinished);
        QTRY_COMPARE(first.size(), 1);
        const QString old = probe.programsPath() + "/渲染客户端";
        QDir().mkpath(old);
        writeFile(old + "/notes.txt", "user's own");
        Widget w;
        QSignalSpy done(&w, &Widget::updateFinished);
        QTRY_COMPARE(done.size(), 1);
        QVERIFY(QFile::exists(old + "/notes.txt"));
    }

    // Closing while files are on their way asks first. A stop discards what was downloaded and
    // leaves the installed files and the registry as they were, and the window says so; going on
    // lets the update finish, also when every download arrived while the question was open.
    void closeWhileDownloading_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("stop") << true << false;
        QTest::newRow("continue") << false << false;
        QTest::newRow("Escape, stop") << true << true;
    }
    // Stop rows stall file downloads and wait until a partial file exists before closing. The
    // continue row answers no after 500 ms, and the update then completes. Close and Escape both
    // ask the same question, so byEscape only changes how closing is started.
    void closeWhileDownloading()
    {
        QFETCH(bool, stop);
        QFETCH(bool, byEscape);
        setUp(Edition(), served());
        // A 30 s stall limit keeps the stalled file in flight while the question is open, so it
        // does not end as a timeout.
        inst.writeServiceIni(server->base(), server->base(), 30);
        writeInstalledClient("VantrixZMT.exe");
        writeFile(inst.dir + "/bin/a.dll", "library v1");
        const QVariant versionBefore = inst.uninstallValue("DisplayVersion");
        if (stop)
            server->setFault(FakeUpdateServer::Fault::FileStall);
        Widget w;
        w.show();
        QSignalSpy failed(&w, &Widget::updateFailed);
        QSignalSpy done(&w, &Widget::updateFinished);
        if (stop)
            QTRY_VERIFY(!downloadsLeft().isEmpty()); // half a file is on disk
        QString asked;
        answerWhenAsked(stop ? "okBtn" : "noBtn", &asked, stop ? 0 : 500);
        if (byEscape)
            QTest::keyClick(&w, Qt::Key_Escape);
        else
            w.close();
        // The box was answered inside the close handling, and that close was refused: the window
        // stays visible in both rows.
        QVERIFY(w.isVisible());
        QCOMPARE(asked, QString("正在更新，是否停止更新并撤销？已安装的文件将保持不变。"));
        if (stop) {
            QTRY_COMPARE(failed.size(), 1);
            QCOMPARE(failed.first().at(0).toInt(), Widget::stoppedCode);
            QCOMPARE(downloadsLeft(), QStringList());
            QCOMPARE(readFile(inst.dir + "/bin/a.dll"), QByteArray("library v1"));
            QCOMPARE(readFile(inst.dir + "/VantrixZMT.exe"), standInClient("old"));
            QCOMPARE(inst.uninstallValue("DisplayVersion"), versionBefore);
            QCOMPARE(child<QLabel>(w, "status")->text(), Widget::errorText(Widget::stoppedCode));
            QVERIFY(child<QLabel>(w, "status")->isVisible());
            QVERIFY(child<QPushButton>(w, "update")->isEnabled());
            QVERIFY(!child<QPushButton>(w, "closeBtn")->isHidden());
            // A stop also marks the unattended outcome as Failed, in addition to the updateFailed
            // signal with stoppedCode.
            QCOMPARE(Unattended::outcome(), Unattended::Failed);
            QVERIFY(done.isEmpty());
        } else {
            QTRY_COMPARE(done.size(), 1);
            QCOMPARE(readFile(inst.dir + "/bin/a.dll"), QByteArray("library v2"));
            QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), version);
            QVERIFY(failed.isEmpty());
        }
        // Nothing runs any more: closing closes.
        w.close();
        QVERIFY(!w.isVisible());
    }

    // Through a large download the bar moves by bytes between the marks before and after it,
    // never back, at most about twenty times a second, with the amounts in the status line.
    void progressThroughLargeDownload()
    {
        // 48 MiB filled from a linear congruential sequence started at seed 7, taking each state's
        // high bits, so the contents are repeatable between runs.
        QByteArray big(48 * 1024 * 1024, Qt::Uninitialized);
        quint32 seed = 7;
        for (int i = 0; i < big.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            big[i] = char(seed >> 23);
        }
        setUp(Edition(), {{QStringLiteral("root/bin"), QStringLiteral("big.bin"), big}});
        Widget w;
        w.show();
        // 40 and 70 are the bar marks before and after the download, as the comment above says;
        // the watch collects bar values and status lines between them.
        const ProgressWatch watch(child<QProgressBar>(w, "progressBar"), child<QLabel>(w, "status"), 40, 70);
        QSignalSpy done(&w, &Widget::updateFinished);
        // The large file gets a 60 s limit. The checks then ask for at least three values, no step
        // back, an end at 100 and status lines of the form "正在下载 … / 48 MB".
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 60000);
        const QList<int> &values = watch.values;
        const QStringList &lines = watch.lines;
        QVERIFY2(values.size() >= 3, qPrintable(QString::number(values.size())));
        QVERIFY(watch.monotonic());
        QVERIFY(!watch.hidden);
        QCOMPARE(values.last(), 100);
        QVERIFY2(!lines.isEmpty(), "no progress between 40 and 70");
        QVERIFY(lines.last().startsWith(QStringLiteral("正在下载 ")));
        QVERIFY(lines.last().endsWith(QStringLiteral(" / 48 MB")));
        QVERIFY2(watch.paced(), qPrintable(QString::number(lines.size())));
    }

    // The widget is on the heap so it can be deleted while the manifest request stalls; delete
    // returns without joining, and waitForWorkers plus the QPointer show the thread finished and
    // was deleted afterwards.
    void closingWhileRunningDoesNotBlock()
    {
        setUp(Edition(), served());
        server->setFault(FakeUpdateServer::Fault::ManifestStall);
        auto *w = new Widget;
        QThread *thread = w->workerThread();
        // Waiting for the first request makes sure the worker is actually running before the
        // widget is deleted.
        QTRY_COMPARE(server->requests().size(), 1);
        QPointer<QThread> watched(thread);
        delete w; // returns at once; the thread ends on its own
        QVERIFY(Widget::waitForWorkers(30000));
        QVERIFY(watched.isNull());
    }

    // Enter presses the button and Escape the close button, only where the state offers them:
    // while the update runs neither does anything.
    void enterAndEscape_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("retries");
        QTest::addColumn<bool>("startsClient");
        const int stall = int(FakeUpdateServer::Fault::ManifestStall);
        const int failure = int(FakeUpdateServer::Fault::FileStatus);
        const int none = int(FakeUpdateServer::Fault::None);
        QTest::newRow("running, Enter") << stall << int(Qt::Key_Return) << false << false << false;
        QTest::newRow("failed, Enter retries") << failure << int(Qt::Key_Return) << false << true << false;
        QTest::newRow("failed, Escape closes") << failure << int(Qt::Key_Escape) << true << false << false;
        QTest::newRow("finished, Enter opens the client") << none << int(Qt::Key_Return) << true << false << true;
        QTest::newRow("finished, Escape closes") << none << int(Qt::Key_Escape) << true << false << false;
    }
    // The widget is brought into one of three states: running (stalled after one request), failed
    // (err filled) or finished. The manifest count is taken, and the key goes to the focused
    // widget or else the window. Then visibility, extra manifest requests and the client start are
    // compared with the row.
    void enterAndEscape()
    {
        QFETCH(int, fault);
        QFETCH(int, key);
        QFETCH(bool, closes);
        QFETCH(bool, retries);
        QFETCH(bool, startsClient);
        setUp(Edition(), served());
        writeInstalledClient("VantrixZMT.exe");
        server->setFault(FakeUpdateServer::Fault(fault));
        Widget w;
        QSignalSpy done(&w, &Widget::updateFinished);
        w.show();
        if (fault == int(FakeUpdateServer::Fault::ManifestStall))
            QTRY_COMPARE(server->requests().size(), 1);
        else if (fault == int(FakeUpdateServer::Fault::FileStatus))
            QTRY_VERIFY(!child<QLabel>(w, "err")->text().isEmpty());
        else
            QTRY_COMPARE(done.size(), 1);
        const int requests = server->requests().filter(QRegularExpression("^/getVersionFile")).size();

        // Any retry set off by the key now stalls after its manifest request, so it adds exactly
        // one request and can be counted.
        server->setFault(FakeUpdateServer::Fault::ManifestStall);
        QWidget *focused = w.focusWidget();
        QTest::keyClick(focused ? focused : &w, Qt::Key(key));
        // A click that still arrives while the attempt runs changes nothing either.
        if (fault == int(FakeUpdateServer::Fault::ManifestStall))
            w.on_update_clicked();
        QCOMPARE(w.isVisible(), !closes);
        if (retries)
            QTRY_COMPARE(server->requests().filter(QRegularExpression("^/getVersionFile")).size(), requests + 1);
        else
            QCOMPARE(server->requests().filter(QRegularExpression("^/getVersionFile")).size(), requests);
        if (startsClient) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(inst.dir + "/started.txt"), 20000);
        } else {
            // Waits 300 ms before stating that no client started, giving a wrongly started client
            // time to write its file.
            QTest::qWait(300);
            QVERIFY(!QFile::exists(inst.dir + "/started.txt"));
        }
    }

    void windowTitle_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("title");
        QTest::newRow("Chinese") << "zh_cn" << QString("更新渲染客户端");
        QTest::newRow("English") << "en_us" << QString("Update Render Client");
    }
    // ManifestStall keeps the attempt from ending while the title is read; the title depends only
    // on the edition's language.
    void windowTitle()
    {
        QFETCH(QString, lang);
        QFETCH(QString, title);
        Edition e;
        e.lang = lang;
        setUp(e, served());
        server->setFault(FakeUpdateServer::Fault::ManifestStall);
        Widget w;
        QCOMPARE(w.windowTitle(), title);
    }

    // Each cause its message, the log named under it, and the retry only where another attempt
    // can succeed. Last: the log handler it installs stays for the rest of the process.
    void errorCauses_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("retry");
        QTest::newRow("version not on the server") << "zh_cn" << false << "missing" << "获取更新文件列表失败！服务器上没有此版本！"
                                                   << "获取更新文件列表失败！服务器上没有此版本！" << false;
        QTest::newRow("version not on the server, en") << "en_us" << false << "missing" << "File list error! This version is not on the server!"
                                                       << "File list error! This version is not on the server!" << false;
        QTest::newRow("server unreachable") << "zh_cn" << false << "unreachable" << "获取更新文件列表失败！无法连接更新服务器！请重试！"
                                            << "获取更新文件列表失败！无法连接更新服务器！" << true;
        QTest::newRow("server unreachable, en") << "en_us" << false << "unreachable"
                                                << "File list error! The update server cannot be reached! Please retry!"
                                                << "File list error! The update server cannot be reached!" << true;
        QTest::newRow("verification failed") << "zh_cn" << false << "wrong bytes" << "下载文件失败！更新文件校验失败！请重试！"
                                             << "下载文件失败！更新文件校验失败！" << true;
        QTest::newRow("no write access") << "zh_cn" << false << "blocked" << "下载文件失败！没有写入权限！" << "下载文件失败！没有写入权限！" << false;
        QTest::newRow("disk full") << "zh_cn" << false << "full" << "下载文件失败！磁盘空间不足！请重试！" << "下载文件失败！磁盘空间不足！" << true;
        QTest::newRow("disk full, en") << "en_us" << false << "full" << "File download error! The disk is full! Please retry!"
                                       << "File download error! The disk is full!" << true;
        QTest::newRow("server error") << "zh_cn" << false << "server error" << "获取更新文件列表失败！请重试！" << "获取更新文件列表失败！" << true;
        // Unattended, each language is composed whole and the English follows the Chinese.
        QTest::newRow("unattended, server unreachable") << "zh_cn" << true << "unreachable"
            << "获取更新文件列表失败！无法连接更新服务器！请重试！ — File list error! The update server cannot be reached! Please retry!"
            << "获取更新文件列表失败！无法连接更新服务器！ — File list error! The update server cannot be reached!" << true;
        QTest::newRow("unattended, verification failed") << "zh_cn" << true << "wrong bytes"
            << "下载文件失败！更新文件校验失败！请重试！ — File download error! The update could not be verified! Please retry!"
            << "下载文件失败！更新文件校验失败！ — File download error! The update could not be verified!" << true;
        QTest::newRow("unattended, version not on the server") << "zh_cn" << true << "missing"
            << "获取更新文件列表失败！服务器上没有此版本！ — File list error! This version is not on the server!"
            << "获取更新文件列表失败！服务器上没有此版本！ — File list error! This version is not on the server!" << false;
        QTest::newRow("unattended, server error, en") << "en_us" << true << "server error"
            << "File list error! Please retry!" << "File list error!" << true;
    }
    // The two guard structs restore unattended mode and the free-space override when the function
    // returns, also on an early return from a failed check. The log handler is installed only once
    // per process. Each setup value picks one cause, and the checks compare the shown text, the
    // text passed to updateFailed, the log named in the detail label, and whether retry is
    // offered.
    void errorCauses()
    {
        QFETCH(QString, lang);
        QFETCH(bool, unattended);
        QFETCH(QString, setup);
        QFETCH(QString, shown);
        QFETCH(QString, said);
        QFETCH(bool, retry);
        struct AttendedBack {
            ~AttendedBack() { Unattended::setOn(false); }
        } attendedBack;
        Unattended::setOn(unattended);
        if (activeLogPath().isEmpty())
            installLogHandler(QStringLiteral("update"));
        QVERIFY(!activeLogPath().isEmpty());
        struct FreeSpaceBack {
            ~FreeSpaceBack() { Platform::overrideFreeDiskBytes(-1); }
        } back;
        Edition e;
        e.lang = lang;
        setUp(e, served());
        if (setup == QLatin1String("missing"))
            requestedVersion = QStringLiteral("9.9.9");
        else if (setup == QLatin1String("unreachable"))
            inst.writeServiceIni(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1"), 2);
        else if (setup == QLatin1String("wrong bytes"))
            server->setFault(FakeUpdateServer::Fault::WrongBytes);
        else if (setup == QLatin1String("server error"))
            server->setFault(FakeUpdateServer::Fault::ManifestStatus);
        if (setup == QLatin1String("blocked") || setup == QLatin1String("full")) {
            // A file where the download's folder must go: the write is refused, and the free
            // space tells a full disk from a refusal.
            writeFile(inst.dir + "/bin", "not a folder");
            if (setup == QLatin1String("full"))
                Platform::overrideFreeDiskBytes(4096);
        }
        Widget w;
        w.show();
        QSignalSpy failed(&w, &Widget::updateFailed);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QCOMPARE(child<QLabel>(w, "err")->text(), shown);
        // The second updateFailed argument is the message without the "retry" sentence; in
        // unattended mode it is both languages joined by " — ".
        QCOMPARE(failed.first().at(1).toString(), said);
        // The whole path in the tool tip; the line itself keeps the file's name.
        QVERIFY(child<QLabel>(w, "detail")->toolTip().contains(Platform::shownPath(activeLogPath())));
        // The label shows only the end of the log path, so only its last 12 characters are
        // compared; the tooltip holds the whole shown path.
        QVERIFY(child<QLabel>(w, "detail")->text().endsWith(activeLogPath().right(12)));
        QVERIFY(child<QLabel>(w, "detail")->isVisible());
        QCOMPARE(child<QPushButton>(w, "update")->isVisible(), retry);
        QVERIFY(child<QPushButton>(w, "closeBtn")->isVisible());
    }
};

// QTEST_MAIN supplies main with a QApplication, which the widgets and message boxes need. The moc
// include is there because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestUpdateWidget)
#include "tst_updatewidget.moc"
