#include "brokenstorage.h"
#include "fakeupdateserver.h"
#include "installation.h"
#include "needed.h"
#include "platform/paths.h"
#include "published.h"
#include "testkey.h"
#include "testproxyrun.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

using namespace TestSupport;

// The real update program, unattended, on an installation in a machine root of its own.
class TestUpdateEndToEnd : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<MachineRoot> root;
    std::unique_ptr<QTemporaryDir> serverDir;
    std::unique_ptr<FakeUpdateServer> server;
    Installation inst;
    const QString version = QStringLiteral("5.3.0");
    const QStringList ours{QStringLiteral("update"), QStringLiteral("service.ini")};

    // The served version: 44 files in four folders, the client listed under the standard
    // edition's server name.
    static QList<ServedFile> servedVersion(int bulk = 0)
    {
        QList<ServedFile> files;
        for (int i = 0; i < bulk; ++i)
            files << ServedFile{"root/bulk", QString("f%1.dat").arg(i, 4, 10, QChar('0')), "bulk v2 " + QByteArray::number(i)};
        for (int i = 0; i < 10; ++i)
            files << ServedFile{"root/", QString("top%1.dll").arg(i), "top " + QByteArray::number(i)};
        for (int i = 0; i < 15; ++i)
            files << ServedFile{"root/bin", QString("b%1.dll").arg(i), QByteArray(1000 + i, char('a' + i))};
        for (int i = 0; i < 15; ++i)
            files << ServedFile{"root/plugins/x", QString("p%1.ms").arg(i), "plugin " + QByteArray::number(i)};
        files << ServedFile{"root/res", "new.dat", "a file new in 5.3.0"};
        files << ServedFile{"root/res", "icon.png", "png"};
        files << ServedFile{"root/", "uninstall.exe", "uninstaller"};
        files << ServedFile{"root/", "VX-X.exe", "#!/bin/sh\n# client 5.3.0\n"};
        return files;
    }

    static QMap<QString, QByteArray> expectedTree(const QList<ServedFile> &served)
    {
        QMap<QString, QByteArray> tree = installedForm(served);
        tree.insert("VantrixZMT.exe", tree.take("VX-X.exe"));
        return tree;
    }

    // The installed 5.2 version: the served one with the client, b3.dll and the bulk files older,
    // new.dat missing.
    void installPrevious(const QList<ServedFile> &served)
    {
        QMap<QString, QByteArray> tree = expectedTree(served);
        tree.insert("VantrixZMT.exe", "#!/bin/sh\n# client 5.2.0\n");
        tree.insert("bin/b3.dll", "old library");
        tree.remove("res/new.dat");
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            if (it.key().startsWith("bulk/"))
                it.value() = "bulk v1";
        }
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            writeFile(inst.dir + "/" + it.key(), it.value());
    }

    QMap<QString, QByteArray> installedTree() const { return readTree(inst.dir, ours); }

    // Without the leftovers a failed run may leave for the next one.
    QMap<QString, QByteArray> installedWithoutLeftovers() const
    {
        QMap<QString, QByteArray> tree = installedTree();
        for (const QString &key : tree.keys()) {
            if (key.endsWith("_VX_DELETE", Qt::CaseInsensitive))
                tree.remove(key);
        }
        return tree;
    }

    // base: the address the server is published and configured under; empty: its own.
    void prepare(const Edition &edition, const QList<ServedFile> &served, int stall = 30, QString base = QString(),
                 const QString &proxy = QString())
    {
        if (base.isEmpty())
            base = server->base();
        inst = makeInstallation(root->path(), edition, "5.2.0");
        installPrevious(served);
        publish(serverDir->path(), version, base + "/", served);
        inst.copyUpdater();
        inst.writeServiceIni(base, base, stall, {}, proxy);
    }

    RunResult runUpdater(const QStringList &args, const QProcessEnvironment &env)
    {
        return run(inst.dir + "/update", args, env, QString(), 120000);
    }

    // An unattended run in English with its log in a folder of its own; the log's text is returned.
    RunResult runLogged(QString &log)
    {
        QTemporaryDir temp;
        QProcessEnvironment env = root->environment();
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        const QString file = temp.path() + "/update.log";
        const RunResult r = runUpdater({version, "--silent", "--log", file}, env);
        log = QString::fromUtf8(readFile(file));
        return r;
    }

    // What a hostile server may add to a normal update's peak resident size, in KiB: twice the
    // manifest cap (see hostileManifestMemoryIsBounded).
    static constexpr qint64 peakBound = 2 * 16 * 1024;

    // The real updater, unattended, through vx_peakrss; peakKib is its peak resident size, -1
    // when none was written.
    RunResult runMeasured(const QProcessEnvironment &env, qint64 &peakKib)
    {
        QTemporaryDir temp;
        const QString peakFile = temp.path() + "/peak";
        const RunResult r = run(VX_PEAK_RSS, {peakFile, inst.dir + "/update", version, "--silent"}, env, QString(),
                                120000);
        bool ok = false;
        peakKib = readFile(peakFile).trimmed().toLongLong(&ok);
        if (!ok)
            peakKib = -1;
        return r;
    }

    // A normal update's peak resident size on this machine, measured once, in an installation
    // of its own that is then set aside for the row that asked.
    qint64 normalPeak()
    {
        static qint64 peak = -1;
        if (peak < 0) {
            prepare(Edition(), servedVersion());
            const RunResult r = runMeasured(root->environment(), peak);
            if (!r.finished || r.exitCode != 0) {
                qWarning("the normal update ended with %d: %s", r.exitCode, r.err.constData());
                peak = -1;
            }
            cleanup();
            init();
        }
        return peak;
    }

    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

private slots:
    void init()
    {
        root = std::make_unique<MachineRoot>();
        serverDir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<FakeUpdateServer>(serverDir->path());
    }
    void cleanup()
    {
        server.reset();
        serverDir.reset();
        root.reset();
    }

    void threeChangedFiles()
    {
        const QList<ServedFile> served = servedVersion();
        QCOMPARE(served.size(), 44);
        prepare(Edition(), served);
        const RunResult r = runUpdater({version, "--silent"}, root->environment());
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        QCOMPARE(server->fileRequests().size(), 3);
        QCOMPARE(installedTree(), expectedTree(served));
        QVERIFY(leftovers(inst.dir).isEmpty());
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), version);
        QCOMPARE(inst.settingsValue("InstallDir").toString(), QString(inst.dir).replace('/', '\\'));
        // Nothing is started at the end of an unattended run.
        QVERIFY(!QFile::exists(inst.dir + "/started.txt"));
    }

    // What a failing or hostile server does to a real update: the message the user is shown and
    // exit 2, the installation as it was, nothing left of the run but the correct part of a
    // download cut off (kept to go on from), and the peak memory within the bound of the
    // hostile-manifest rows. Where a client legitimately gets over what the server did, the update
    // succeeds instead, and the row says so.
    void failuresLeaveInstallationAlone_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("hostile");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("message"); // all the user is told; empty: the update succeeds
        QTest::addColumn<int>("bulk");        // small changed files more, for a batch of downloads
        using F = FakeUpdateServer::Fault;
        QTest::newRow("wrong bytes") << int(F::WrongBytes) << false << "en_us"
                                     << "File download error! The update could not be verified!" << 0;
        QTest::newRow("file HTTP 500") << int(F::FileStatus) << false << "en_us" << "File download error!" << 0;
        QTest::newRow("file stalls") << int(F::FileStall) << false << "en_us" << "File download error!" << 0;
        QTest::newRow("manifest HTTP 500") << int(F::ManifestStatus) << false << "en_us" << "File list error!" << 0;
        QTest::newRow("manifest stalls") << int(F::ManifestStall) << false << "en_us"
                                         << "File list error! The update server cannot be reached!" << 0;
        QTest::newRow("hostile path") << int(F::None) << true << "en_us" << "File list error!" << 0;
        QTest::newRow("Chinese message") << int(F::FileStatus) << false << "zh_cn" << "下载文件失败！ — File download error!"
                                         << 0;
        const QString unreachable = "File list error! The update server cannot be reached!";
        QTest::newRow("connection refused") << int(F::Refused) << false << "en_us" << unreachable << 0;
        QTest::newRow("banner before the request") << int(F::EarlyBytes) << false << "en_us" << unreachable << 0;
        QTest::newRow("manifest header lines without end")
            << int(F::ManifestEndlessHeader) << false << "en_us" << "File list error!" << 0;
        QTest::newRow("manifest trailer without end")
            << int(F::ManifestEndlessTrailer) << false << "en_us" << "File list error!" << 0;
        QTest::newRow("file longer length announced, then closed")
            << int(F::FileLengthLong) << false << "en_us" << "File download error!" << 0;
        QTest::newRow("file shorter length announced than sent")
            << int(F::FileLengthShort) << false << "en_us" << "File download error! The update could not be verified!" << 0;
        QTest::newRow("chunk size +a") << int(F::FileChunkPlus) << false << "en_us" << "File download error!" << 0;
        QTest::newRow("chunk size 0x10") << int(F::FileChunkHexPrefix) << false << "en_us" << "File download error!" << 0;
        QTest::newRow("chunk size -0") << int(F::FileChunkMinusZero) << false << "en_us" << "File download error!" << 0;
        QTest::newRow("chunk size after a space") << int(F::FileChunkSpace) << false << "en_us" << "File download error!" << 0;
        QTest::newRow("reset mid-batch of 40 small files, retried: the update succeeds")
            << int(F::FileReset) << false << "en_us" << "" << 40;
        QTest::newRow("unasked answer after each body, dropped: the update succeeds")
            << int(F::JunkAfterBody) << false << "en_us" << "" << 40;
    }
    void failuresLeaveInstallationAlone()
    {
        QFETCH(int, fault);
        QFETCH(bool, hostile);
        QFETCH(QString, lang);
        QFETCH(QString, message);
        QFETCH(int, bulk);
#ifndef VX_SANITIZED
        const qint64 normal = normalPeak();
        QVERIFY(normal > 0);
#endif
        Edition e;
        e.lang = lang;
        const QList<ServedFile> served = servedVersion(bulk);
        // A short stall window only where the server stalls: elsewhere the failure must come
        // from what the server sent, well before the window ends.
        const bool stalls = FakeUpdateServer::Fault(fault) == FakeUpdateServer::Fault::FileStall
                            || FakeUpdateServer::Fault(fault) == FakeUpdateServer::Fault::ManifestStall;
        const int window = stalls ? 1 : 30;
        prepare(e, served, window);
        if (hostile) {
            QList<ServedFile> evil = served;
            evil << ServedFile{"root/", "../../../../../evil.txt", "evil"};
            server->setManifest(manifestXml(entriesOf(evil), server->base() + "/"));
        }
        server->setFault(FakeUpdateServer::Fault(fault));
        const QMap<QString, QByteArray> before = installedTree();
        QProcessEnvironment env = root->environment();
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        QElapsedTimer took;
        took.start();
        qint64 peak = -1;
        const RunResult r = runMeasured(env, peak);
        QVERIFY(r.finished);
        QVERIFY2(stalls || took.elapsed() < window * 1000, qPrintable(QString::number(took.elapsed())));
#ifndef VX_SANITIZED
        QVERIFY2(peak > 0 && peak <= normal + peakBound,
                 qPrintable(QString("%1 KiB, more than %2 KiB above the normal %3 KiB").arg(peak).arg(peakBound).arg(normal)));
#endif
        if (message.isEmpty()) {
            QVERIFY2(r.exitCode == 0, r.err.constData());
            // The changed files, and the one whose connection was reset asked for again.
            const bool reset = FakeUpdateServer::Fault(fault) == FakeUpdateServer::Fault::FileReset;
            QCOMPARE(server->fileRequests().size(), 3 + bulk + (reset ? 1 : 0));
            QCOMPARE(installedTree(), expectedTree(served));
            QCOMPARE(leftovers(inst.dir), QStringList());
            QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), version);
            return;
        }
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(QString::fromUtf8(r.err).trimmed(), message);
        QCOMPARE(installedWithoutLeftovers(), before);
        const QMap<QString, QByteArray> fresh = expectedTree(served);
        const QString partSuffix = "_DOWN_VX_DELETE";
        for (const QString &left : leftovers(inst.dir)) {
            const QString name = QDir(inst.dir).relativeFilePath(left);
            const QByteArray kept = readFile(left);
            const QByteArray whole = fresh.value(name.left(name.size() - partSuffix.size()));
            QVERIFY2(name.endsWith(partSuffix) && !kept.isEmpty() && kept.size() < whole.size() && whole.startsWith(kept),
                     qPrintable(name));
        }
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), QString("5.2.0"));
        QVERIFY(!QFile::exists(root->path() + "/evil.txt"));
        QVERIFY(!QFile::exists(root->path() + "/Program Files/evil.txt"));
    }

    // The real update through vx_testproxy, which alone resolves the server's name: the proxy from
    // service.ini or from the environment carries the update, a refusing or absent one fails with
    // its own message before anything changes, and service.ini's "direct" wins over the
    // environment's proxy.
    void updatesThroughProxy_data()
    {
        QTest::addColumn<QString>("iniProxy");   // [network] proxy; "" none
        QTest::addColumn<QString>("envProxy");   // http_proxy; "" none
        QTest::addColumn<bool>("mapped");        // the server under the name only the proxy resolves
        QTest::addColumn<QString>("message");    // "": the update succeeds
        QTest::newRow("service.ini proxy") << "{proxy}" << "" << true << "";
        QTest::newRow("environment proxy") << "" << "{proxy}" << true << "";
        QTest::newRow("wrong password") << "{wrongpassword}" << "" << true
                                        << "File list error! The proxy server refused the connection!";
        QTest::newRow("proxy port closed") << "{closedproxy}" << "" << true
                                           << "File list error! The proxy server could not be reached!";
        QTest::newRow("direct over a dead environment proxy") << "direct" << "{closedproxy}" << false << "";
    }
    void updatesThroughProxy()
    {
        QFETCH(QString, iniProxy);
        QFETCH(QString, envProxy);
        QFETCH(bool, mapped);
        QFETCH(QString, message);
        const QString host = "updates.vx-test";
        TestProxy proxy({"--user", "u:p", "--map", host + "=127.0.0.1"});
        QVERIFY2(proxy.port != 0, "vx_testproxy tells no port");
        const auto expand = [&](QString s) {
            return s.replace("{proxy}", QString("http://u:p@127.0.0.1:%1").arg(proxy.port))
                .replace("{wrongpassword}", QString("http://u:wrong@127.0.0.1:%1").arg(proxy.port))
                .replace("{closedproxy}", QString("http://127.0.0.1:%1").arg(freePort()));
        };
        const QString base = mapped ? QString("http://%1:%2").arg(host).arg(server->port()) : server->base();
        Edition e;
        e.lang = "en_us";
        const QList<ServedFile> served = servedVersion();
        prepare(e, served, 30, base, expand(iniProxy));
        const QMap<QString, QByteArray> before = installedTree();
        QProcessEnvironment env = root->environment();
        // Only the row's proxy: none of the machine's, and no exception that would pass it by.
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "NO_PROXY"})
            env.remove(name);
        if (!envProxy.isEmpty())
            env.insert("http_proxy", expand(envProxy));
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        const RunResult r = runUpdater({version, "--silent"}, env);
        QVERIFY(r.finished);
        // Every request line the proxy took, by target under the server's name.
        QStringList viaProxy;
        for (const QByteArray &line : proxy.log()) {
            const QString target = QString::fromLatin1(line.split(' ').value(1));
            if (target.startsWith(base + "/"))
                viaProxy << target.mid(base.size());
        }
        if (message.isEmpty()) {
            QVERIFY2(r.exitCode == 0, r.err.constData());
            QCOMPARE(server->fileRequests().size(), 3);
            QCOMPARE(installedTree(), expectedTree(served));
            QCOMPARE(leftovers(inst.dir), QStringList());
            QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), version);
            // Through the proxy every request the server answered, each once (the credentials go
            // with the first try), and nothing more; direct, none.
            QStringList answered = mapped ? server->requests() : QStringList();
            answered.sort();
            viaProxy.sort();
            QCOMPARE(viaProxy, answered);
            return;
        }
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(QString::fromUtf8(r.err).trimmed(), message);
        QCOMPARE(installedTree(), before);
        QCOMPARE(leftovers(inst.dir), QStringList());
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), QString("5.2.0"));
        QCOMPARE(server->requests(), QStringList());
    }

    // What a hostile network or mirror can serve to an installation that pins the maker's key: every
    // attempt ends before an installed file changes, and the log names the check that stopped it.
    void attacksOnSignedUpdates_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        const QString unverified = "The update could not be verified!";
        const QString list = "File list error!";
        const QString download = "File download error!";
        QTest::newRow("tampered manifest byte") << "tamper" << unverified << "by none of the 1 pinned keys";
        QTest::newRow("valid signature by an unknown key") << "stranger" << unverified << "by none of the 1 pinned keys";
        QTest::newRow("replay of another version") << "replay" << unverified
                                                   << "signed for version \"5.2.9\", not the version asked for \"5.3.0\"";
        QTest::newRow("another edition's manifest") << "edition" << unverified
                                                    << "signed for client edition \"nim\", not the one asked for \"\"";
        QTest::newRow("expired") << "expired" << unverified << "it expired at 2020-01-01T00:00:00Z";
        QTest::newRow("signature missing") << "unsigned" << unverified << "no signature:";
        QTest::newRow("error page for a signature") << "page" << unverified << "no base64 P-256 signature";
        QTest::newRow("signed without sizes") << "sizeless" << unverified << "lists no size or SHA-256";
        QTest::newRow("only an unreadable key pinned") << "badkey" << unverified << "by none of the 0 pinned keys";
        QTest::newRow("bytes differ from SHA-256, SHA-1 matches")
            << "sha256" << download + " " + unverified << "differs from the verified manifest's size or SHA-256";
        QTest::newRow("file larger than its size, endless") << "endless" << download + " " + unverified
                                                             << "download larger than its listed size of";
        QTest::newRow("100 MiB manifest") << "huge" << list << "manifest damaged or larger than 16777216 bytes";
    }
    void attacksOnSignedUpdates()
    {
        QFETCH(QString, attack);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        Edition e;
        e.lang = "en_us";
        const QList<ServedFile> served = servedVersion();
        prepare(e, served);
        const TestKey maker;
        const TestKey stranger;
        inst.writeServiceIni(server->base(), server->base(), 30,
                             {attack == "badkey" ? QString("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE") : maker.publicBase64()});
        const QString prefix = server->base() + "/";
        if (attack != "unsigned")
            publishSigned(serverDir->path(), version, prefix, served, attack == "stranger" ? stranger : maker);
        // Signed by the maker, as served instead of the published manifest.
        const auto serveSigned = [&](const QList<ManifestEntry> &entries, const QString &asVersion, const SignedHead &head) {
            const QByteArray xml = manifestXml(entries, prefix, QString(), asVersion, &head);
            server->setManifest(xml);
            server->setSignature(maker.sign(xml));
        };
        SignedHead head;
        QList<ManifestEntry> entries = entriesOf(served);
        if (attack == "tamper") {
            // The client's hash made to name another file: one hex digit.
            QByteArray xml = readFile(serverDir->path() + "/manifests/" + version + ".xml");
            const int at = xml.indexOf("hashCode=\"", xml.indexOf("VX-X.exe")) + 10;
            xml[at] = xml.at(at) == 'a' ? 'b' : 'a';
            server->setManifest(xml);
        } else if (attack == "replay") {
            serveSigned(entries, "5.2.9", head);
        } else if (attack == "edition") {
            head.client = "nim";
            serveSigned(entries, version, head);
        } else if (attack == "expired") {
            head.expires = "2020-01-01T00:00:00Z";
            serveSigned(entries, version, head);
        } else if (attack == "page") {
            server->setSignature("<html><body>Not here</body></html>");
        } else if (attack == "sizeless") {
            for (ManifestEntry &entry : entries)
                entry.size = -1;
            serveSigned(entries, version, head);
        } else if (attack == "sha256") {
            // What the maker signed for b3.dll; the mirror serves other bytes whose SHA-1 the
            // manifest lists, as a SHA-1 collision would let it.
            for (ManifestEntry &entry : entries) {
                if (entry.name == "b3.dll")
                    entry.sha256 = sha256Hex("the maker's b3.dll");
            }
            serveSigned(entries, version, head);
        } else if (attack == "endless") {
            server->setFault(FakeUpdateServer::Fault::FileEndless);
        } else if (attack == "huge") {
            server->setFault(FakeUpdateServer::Fault::ManifestHuge);
        }
        const QMap<QString, QByteArray> before = installedTree();
        QString log;
        const RunResult r = runLogged(log);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(QString::fromUtf8(r.err).trimmed(), message);
        QVERIFY2(log.contains(logged), qPrintable(log.right(3000)));
        QCOMPARE(installedWithoutLeftovers(), before);
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), QString("5.2.0"));
    }

    // What keeps updating: a manifest signed by the second of two pinned keys (a key rotation), an
    // edition's own signed manifest, and a server without signatures for an installation that
    // pins no key, which logs once that it is not verified.
    void signedUpdatesInstall_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<int>("pinned");  // keys in service.ini
        QTest::addColumn<int>("signer");  // the one that signed, from 1; 0 for none
        QTest::addColumn<QString>("logged");
        QTest::newRow("key rotation") << "" << 2 << 2 << "manifest signed by pinned key 2";
        QTest::newRow("first of two keys") << "" << 2 << 1 << "manifest signed by pinned key 1";
        QTest::newRow("edition's own manifest") << "Nimbrosia" << 1 << 1 << "manifest signed by pinned key 1";
        QTest::newRow("legacy server, no key pinned") << "" << 0 << 0
                                                      << "updates are not verified: service.ini pins no public key";
    }
    void signedUpdatesInstall()
    {
        QFETCH(QString, third);
        QFETCH(int, pinned);
        QFETCH(int, signer);
        QFETCH(QString, logged);
        Edition e;
        if (!third.isEmpty()) {
            e.third = third;
            e.exe = "VX-" + third + ".exe";
        }
        QList<ServedFile> served = servedVersion();
        if (!third.isEmpty())
            served << ServedFile{"root/", e.exe, "#!/bin/sh\n# edition client 5.3.0\n"};
        prepare(e, served);
        const TestKey keys[2];
        QStringList pins;
        for (int i = 0; i < pinned; ++i)
            pins << keys[i].publicBase64();
        inst.writeServiceIni(server->base(), server->base(), 30, pins);
        if (signer > 0) {
            SignedHead head;
            head.client = third == "Nimbrosia" ? "nim" : "";
            publishSigned(serverDir->path(), version, server->base() + "/", served, keys[signer - 1], head);
        }
        QString log;
        const RunResult r = runLogged(log);
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        QCOMPARE(readFile(inst.dir + "/bin/b3.dll"), QByteArray(1003, 'd'));
        QCOMPARE(readFile(inst.dir + "/res/new.dat"), QByteArray("a file new in 5.3.0"));
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), version);
        QCOMPARE(log.count(logged), 1);
        if (pinned == 0)
            QVERIFY(!log.contains("signed by"));
    }

    // Killed while swapping, then run again: the client never goes missing, and the second run
    // completes the version.
    void killDuringSwap()
    {
        QList<ServedFile> served = servedVersion(800);
        prepare(Edition(), served);
        const QString client = inst.dir + "/VantrixZMT.exe";
        const QString firstTemp = inst.dir + "/bulk/f0000.dat_DOWN_VX_DELETE";

        QProcess updater;
        updater.setProcessEnvironment(root->environment());
        updater.start(inst.dir + "/update", {version, "--silent"});
        QVERIFY(updater.waitForStarted());
        bool tempSeen = false;
        bool killed = false;
        int clientMissing = 0;
        QElapsedTimer guard;
        guard.start();
        while (updater.state() != QProcess::NotRunning && guard.elapsed() < 120000) {
            if (!QFileInfo::exists(client))
                ++clientMissing;
            const bool temp = QFileInfo::exists(firstTemp);
            if (temp)
                tempSeen = true;
            else if (tempSeen && !killed) {
                updater.kill(); // SIGKILL: the swap has begun
                killed = true;
            }
            QCoreApplication::processEvents();
        }
        updater.waitForFinished(10000);
        QCOMPARE(clientMissing, 0);
        // Only a kill that landed inside the swap tests what this case is about.
        QVERIFY2(killed, qPrintable(QString("the run ended before the swap could be interrupted; temp seen: %1").arg(tempSeen)));
        QCOMPARE(updater.exitStatus(), QProcess::CrashExit);
        int swapped = 0;
        for (int i = 0; i < 800; ++i)
            swapped += readFile(inst.dir + QString("/bulk/f%1.dat").arg(i, 4, 10, QChar('0'))).startsWith("bulk v2");
        QVERIFY2(swapped > 0 && swapped < 800, qPrintable(QString("swapped before the kill: %1 of 800").arg(swapped)));

        const RunResult second = runUpdater({version, "--silent"}, root->environment());
        QVERIFY2(second.exitCode == 0, second.err.constData());
        QCOMPARE(installedTree(), expectedTree(served));
        QVERIFY(leftovers(inst.dir).isEmpty());
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), version);
    }

    // Ctrl+C or a termination request stops an unattended update while files are on their way:
    // exit 2, the downloads gone, the installed files and the record as they were.
    void terminationStopsAndDiscards_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void terminationStopsAndDiscards()
    {
        QFETCH(int, sig);
        prepare(Edition(), servedVersion(20));
        server->setFault(FakeUpdateServer::Fault::FileStall);
        const QMap<QString, QByteArray> before = installedTree();

        QProcess updater;
        updater.setProcessEnvironment(root->environment());
        updater.start(inst.dir + "/update", {version, "--silent"});
        QVERIFY(updater.waitForStarted());
        QElapsedTimer guard;
        guard.start();
        while (leftovers(inst.dir).isEmpty() && updater.state() != QProcess::NotRunning && guard.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QVERIFY2(!leftovers(inst.dir).isEmpty(), "no download reached the disk");
        QCOMPARE(::kill(pid_t(updater.processId()), sig), 0);
        while (updater.state() != QProcess::NotRunning && guard.elapsed() < 90000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        updater.waitForFinished(1000);
        QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
        QCOMPARE(updater.exitCode(), 2);
        QVERIFY2(QString::fromUtf8(updater.readAllStandardError()).contains(QStringLiteral("更新已停止")), "the stop is not told");
        QCOMPARE(leftovers(inst.dir), QStringList());
        QCOMPARE(installedTree(), before);
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), QString("5.2.0"));
    }

    // Against a real server; the resumed rows find the first half of b3.dll kept by an earlier run,
    // with the validator of the answer it came from beside it (or none): the rest is asked for
    // only while the server's file is still that one, else the file comes whole, never spliced.
    void againstNginx_data()
    {
        QTest::addColumn<QString>("kept");     // "": no partial; "none": no validator beside it
        QTest::addColumn<QByteArray>("status"); // nginx's answer to the b3.dll request
        QTest::newRow("plain") << "" << QByteArray("200");
        QTest::newRow("resumed, same file") << "same" << QByteArray("206");
        QTest::newRow("resumed, file changed on the server") << "changed" << QByteArray("200");
        QTest::newRow("resumed, no validator kept") << "none" << QByteArray("206");
    }
    void againstNginx()
    {
        QFETCH(QString, kept);
        QFETCH(QByteArray, status);
        const QString nginx = QStringLiteral("/usr/sbin/nginx");
        VX_NEED(QFileInfo(nginx).isExecutable(), "nginx");
        const quint16 port = freePort();
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QList<ServedFile> served = servedVersion();
        inst = makeInstallation(root->path(), Edition(), "5.2.0");
        installPrevious(served);
        const QString tree = serverDir->path() + "/tree";
        publish(tree, version, base + "/", served);
        inst.copyUpdater();
        inst.writeServiceIni(base, base, 5);
        if (!kept.isEmpty()) {
            QDirIterator it(tree, {"b3.dll"}, QDir::Files, QDirIterator::Subdirectories);
            QVERIFY(it.hasNext());
            const QFileInfo servedB3(it.next());
            const QByteArray whole = readFile(servedB3.filePath());
            const QString partial = inst.dir + "/bin/b3.dll_DOWN_VX_DELETE";
            writeFile(partial, whole.left(whole.size() / 2));
            // nginx's strong ETag: its modification time and length, in hex.
            const QByteArray etag = QByteArray("\"") + QByteArray::number(servedB3.lastModified().toSecsSinceEpoch(), 16)
                                    + '-' + QByteArray::number(servedB3.size(), 16) + '"';
            if (kept != "none")
                writeFile(partial + "_RANGE_VX_DELETE", kept == "same" ? etag : QByteArray("\"5f000000-3eb\""));
        }

        const QString prefix = serverDir->path() + "/nginx";
        QDir().mkpath(prefix + "/tmp");
        writeFile(prefix + "/nginx.conf", QStringLiteral(R"(daemon off;
master_process off;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 64; }
http {
  log_format asked '$status "$request" range="$http_range" if-range=$http_if_range';
  access_log %1/access.log asked;
  client_body_temp_path %1/tmp; proxy_temp_path %1/tmp; fastcgi_temp_path %1/tmp;
  uwsgi_temp_path %1/tmp; scgi_temp_path %1/tmp;
  server {
    listen 127.0.0.1:%2;
    root %3;
    location = /getVersionFile.htm { default_type application/xml; try_files /manifests/$arg_version.xml =404; }
    location = /getVersionStream.htm { default_type application/octet-stream; try_files /files/$arg_version/$arg_path =404; }
  }
}
)").arg(prefix).arg(port).arg(tree).toUtf8());
        QProcess server;
        server.start(nginx, {"-p", prefix, "-c", prefix + "/nginx.conf"});
        QVERIFY(server.waitForStarted());
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            up = probe.waitForConnected(100);
            if (!up)
                QTest::qWait(50);
        }
        QVERIFY2(up, readFile(prefix + "/error.log").constData());

        const RunResult r = runUpdater({version, "--silent"}, root->environment());
        server.kill();
        server.waitForFinished();
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(installedTree(), expectedTree(served));
        QVERIFY(leftovers(inst.dir).isEmpty());
        const QByteArray log = readFile(prefix + "/access.log");
        int fetched = 0;
        QByteArray b3;
        for (const QByteArray &line : log.split('\n')) {
            fetched += line.contains("getVersionStream.htm") ? 1 : 0;
            if (line.contains("b3.dll"))
                b3 = line;
        }
        QVERIFY2(fetched == 3, log.constData());
        QVERIFY2(b3.startsWith(status + ' '), b3.constData());
        QCOMPARE(b3.contains("range=\"bytes="), !kept.isEmpty());
        QCOMPARE(!b3.contains("if-range=-"), kept == "same" || kept == "changed"); // nginx logs "-" for none
    }

    // The registry refuses the new version after its files were swapped in: a failed run that
    // names the registry key; the refused hive keeps what it held.
    void refusedRegistrationFails_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QString>("recorded");   // DisplayVersion afterwards
        const QString record = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VantrixZMT";
        QTest::newRow("machine hive read-only") << "HKEY_LOCAL_MACHINE" << "zh_cn" << QStringList{"登记更新失败！", record} << "5.2.0";
        QTest::newRow("user hive read-only") << "HKEY_CURRENT_USER" << "en_us"
            << QStringList{"Registry update error!", "HKEY_CURRENT_USER\\Software\\Norvale\\VantrixZMT\\Settings"} << "5.3.0";
        QTest::newRow("registry full") << "full" << "zh_cn" << QStringList{"登记更新失败！", record, "No space left"} << "5.2.0";
    }
    void refusedRegistrationFails()
    {
        QFETCH(QString, broken);
        QFETCH(QString, lang);
        QFETCH(QStringList, told);
        QFETCH(QString, recorded);
        Edition e;
        e.lang = lang;
        const QList<ServedFile> served = servedVersion();
        prepare(e, served);
        const QString registry = root->path() + "/registry";
        const QString refusedHive = registry + "/" + (broken == "full" ? "HKEY_LOCAL_MACHINE" : broken) + ".ini";
        const QByteArray before = readFile(refusedHive);
        std::unique_ptr<ReadOnlyPath> readOnly;
        std::unique_ptr<FullFolder> full;
        if (broken == "full") {
            full = std::make_unique<FullFolder>(registry, 1);
            VX_NEED(full->ready(), "a small file system to fill (root)");
        } else {
            readOnly = std::make_unique<ReadOnlyPath>(refusedHive);
            VX_NEED(readOnly->ready(), "a read-only bind mount (root)");
        }
        QProcessEnvironment env = root->environment();
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        const RunResult r = runUpdater({version, "--silent"}, env);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 2);
        for (const QString &text : told)
            QVERIFY2(QString::fromUtf8(r.err).contains(text), r.err.constData());
        QCOMPARE(installedWithoutLeftovers(), expectedTree(served));
        QCOMPARE(readFile(refusedHive), before);
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), recorded);
    }

    // A recorded folder that is not a version folder of ours is not updated, and the user hears
    // which folder: unattended a failed run that says why, with a window a message box that names
    // it (read and answered by a preloaded reader, as a user would), after which the run fails.
    // Nothing changes: the installation byte for byte, the hive files, the foreign folder.
    void foreignFolderIsNotUpdated_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("climbingName"); // the folder is ours, the record's client name climbs
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("shown");     // the window's message; <folder> is the recorded one
        QTest::newRow("unattended") << true << false << "zh_cn" << "";
        QTest::newRow("windowed, Chinese") << false << false << "zh_cn"
                                           << "记录的安装目录“<folder>”不是客户端的安装目录，未进行更新！";
        QTest::newRow("windowed, English")
            << false << false << "en_us"
            << "The recorded installation folder \"<folder>\" is not a folder of the client; nothing was updated.";
        QTest::newRow("client name that climbs") << true << true << "zh_cn" << "";
    }
    void foreignFolderIsNotUpdated()
    {
        QFETCH(bool, silent);
        QFETCH(bool, climbingName);
        QFETCH(QString, lang);
        QFETCH(QString, shown);
        const QList<ServedFile> served = servedVersion();
        Edition e;
        e.lang = lang;
        prepare(e, served);
        const QString foreign = root->path() + "/Shared";
        // As the installer records a folder.
        const QString recorded = root->windowsPath(foreign);
        QDir().mkpath(foreign);
        // Seeded, as any program of the family leaves a machine root: what a run writes is its own.
        Platform::machineRoot();
        if (climbingName) {
            auto hkcu = hive(root->path(), "HKEY_CURRENT_USER");
            hkcu->setValue(inst.settingsGroup() + "/info", QStringLiteral("{\"exe\":\"..\\\\..\\\\x.exe\"}"));
            hkcu->sync();
        } else {
            auto hklm = hive(root->path(), "HKEY_LOCAL_MACHINE");
            hklm->setValue(inst.uninstallGroup() + "/installDir", recorded);
            hklm->sync();
        }
        const QMap<QString, QByteArray> before = readTree(inst.dir);
        const QString registry = root->path() + "/registry/";
        const QByteArray hklmBefore = readFile(registry + "HKEY_LOCAL_MACHINE.ini");
        const QByteArray hkcuBefore = readFile(registry + "HKEY_CURRENT_USER.ini");
        if (silent) {
            const RunResult r = runUpdater({version, "--silent"}, root->environment());
            QVERIFY(r.finished);
            QCOMPARE(r.exitCode, 2);
            const QByteArray why = climbingName ? "no plain file name" : "not inside a \"VantrixZMT\" folder";
            QVERIFY2(r.err.contains(climbingName ? "was not updated" : recorded.toUtf8()) && r.err.contains(why), r.err.constData());
        } else {
            QTemporaryDir scratch;
            const QString boxes = scratch.path() + "/boxes.txt";
            QProcessEnvironment env = root->environment();
            env.insert("LD_PRELOAD", VX_BOX_READER);
            env.insert("VX_BOX_LOG", boxes);
            // An ASan program wants its runtime first among its libraries; the reader comes before it.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + (env.contains("ASAN_OPTIONS") ? ":" : "")
                                           + "verify_asan_link_order=0");
            const RunResult r = run(inst.dir + "/update", {version}, env, QString(), 30000);
            QVERIFY2(r.finished, "the message box was not answered");
            // A window that showed a failure ends with 2.
            QCOMPARE(r.exitCode, 2);
            QCOMPARE(QString::fromUtf8(readFile(boxes)), shown.replace("<folder>", recorded) + "\n");
        }
        QVERIFY(server->requests().isEmpty());
        QCOMPARE(readTree(inst.dir), before);
        QCOMPARE(readFile(registry + "HKEY_LOCAL_MACHINE.ini"), hklmBefore);
        QCOMPARE(readFile(registry + "HKEY_CURRENT_USER.ini"), hkcuBefore);
        QVERIFY(QDir(foreign).isEmpty());
    }

    // A hostile server's manifest costs the updater a bounded amount of memory, however large,
    // endless or compressed it is: the reply is kept up to 16 MiB and an encoded one inflated only
    // that far, and with a key pinned a document is believed, and read, only once its signature
    // holds. The peak resident size of the real program, as the kernel counts it, may exceed a
    // normal update's on the same machine by twice the cap (the bytes kept and their copy while
    // the buffer grows): about 64 MiB in all. Measured (Debian 12, Qt 5.15.8): a normal update
    // 32-33 MiB; the capped answers 14-19 MiB above it, the signed-by-another document 21 MiB;
    // holding an endless answer or a bomb would take without end, or 64 MiB and 1 GiB more. An
    // unsigned document at the cap is read into 140 MiB more: that row is an expected failure.
    void hostileManifestMemoryIsBounded_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("document"); // just under the cap: 50,000 entries, as many as are read
        QTest::addColumn<bool>("pinned");   // service.ini pins a key; the document is signed by another
        QTest::addColumn<QString>("logged");
        using F = FakeUpdateServer::Fault;
        const QString capped = "manifest damaged or larger than 16777216 bytes";
        QTest::newRow("100 MiB of stated length") << int(F::ManifestHuge) << false << false << capped;
        QTest::newRow("endless, without a length") << int(F::ManifestEndless) << false << false << capped;
        QTest::newRow("endless, chunked") << int(F::ManifestChunkedEndless) << false << false << capped;
        QTest::newRow("deflate bomb of 64 MiB") << int(F::ManifestBomb) << false << false << capped;
        QTest::newRow("gzip bomb of 1 GiB") << int(F::ManifestGzipBomb) << false << false << capped;
        QTest::newRow("16 MiB document, key pinned") << int(F::None) << true << true << "by none of the 1 pinned keys";
        // Read whole, then refused as a whole for its last entry, which climbs out.
        QTest::newRow("16 MiB document, no key pinned") << int(F::None) << true << false << "entries outside the installation";
    }
    // Instrumented, the rows still run for what the sanitizers see; only the bound is left out, as
    // an instrumented updater's memory is the sanitizers' as much as its own.
    void hostileManifestMemoryIsBounded()
    {
        QFETCH(int, fault);
        QFETCH(bool, document);
        QFETCH(bool, pinned);
        QFETCH(QString, logged);
        const qint64 bound = peakBound;
        const QList<ServedFile> served = servedVersion();
        Edition e;
        e.lang = "en_us";
        prepare(e, served, 5);
        QTemporaryDir temp;
        const QString peakFile = temp.path() + "/peak";
        QProcessEnvironment env = root->environment();
        const auto measured = [&](int expectedCode) {
            QFile::remove(peakFile);
            const RunResult r = run(VX_PEAK_RSS, {peakFile, inst.dir + "/update", version, "--silent"}, env,
                                    QString(), 120000);
            bool ok = false;
            const qint64 kib = readFile(peakFile).trimmed().toLongLong(&ok);
            if (r.finished && r.exitCode == expectedCode && ok)
                return kib;
            qWarning("ended with %d: %s", r.exitCode, r.err.constData());
            return qint64(-1);
        };
        const qint64 normal = measured(0);
        QVERIFY(normal > 0);

        if (document) {
            // As many entries as a manifest may list, with names long enough to fill the cap.
            QList<ManifestEntry> entries;
            const QString padding(66, QChar('n'));
            for (int i = 1; i < 50000; ++i) {
                const QByteArray bytes = QByteArray::number(i);
                entries << ManifestEntry{QString("f%1%2.dat").arg(i, 6, 10, QChar('0')).arg(padding),
                                         "root/bulk/" + QString::number(i % 100) + "/" + padding,
                                         sha1Hex(bytes), bytes.size(), sha256Hex(bytes), QString()};
            }
            entries << ManifestEntry{"evil.txt", "root/../../../..", sha1Hex("evil"), 4, sha256Hex("evil"), QString()};
            const SignedHead head;
            const QByteArray xml = manifestXml(entries, server->base() + "/", QString(), version, pinned ? &head : nullptr);
            QVERIFY2(xml.size() > 15 * 1024 * 1024 && xml.size() < 16 * 1024 * 1024, QByteArray::number(xml.size()));
            server->setManifest(xml);
            if (pinned) {
                const TestKey maker;
                const TestKey stranger;
                inst.writeServiceIni(server->base(), server->base(), 5, {maker.publicBase64()});
                server->setSignature(stranger.sign(xml));
            }
        }
        server->setFault(FakeUpdateServer::Fault(fault));
        const QMap<QString, QByteArray> before = installedTree();
        const qint64 hostile = measured(2);
        QVERIFY(hostile > 0);
        qInfo("peak resident size: normal update %lld KiB, this answer %lld KiB", normal, hostile);
#ifndef VX_SANITIZED
        if (document && !pinned)
            QEXPECT_FAIL("", "an unsigned document's entries are all read into memory before any is refused, "
                             "about nine times the document's size",
                         Continue);
        QVERIFY2(hostile <= normal + bound,
                 qPrintable(QString("%1 KiB, more than %2 KiB above the normal %3 KiB").arg(hostile).arg(bound).arg(normal)));
#else
        Q_UNUSED(bound)
#endif
        const QString log = QString::fromUtf8(readFile(defaultLog(root->path(), "update")));
        QVERIFY2(log.contains(logged), qPrintable(log.right(3000)));
        QCOMPARE(installedWithoutLeftovers(), before);
    }

    void startWithoutVersion()
    {
        inst = makeInstallation(root->path(), Edition(), "5.2.0");
        inst.copyUpdater();
        const RunResult windowed = runUpdater({}, root->environment());
        QCOMPARE(windowed.exitCode, 0);
        const RunResult silent = runUpdater({"--silent"}, root->environment());
        QCOMPARE(silent.exitCode, 1);
        QVERIFY(!silent.err.isEmpty());
    }

    // Beside VX.ini the updater is not in an installation: it ends and touches nothing.
    void editionFileBesideUpdater()
    {
        const QList<ServedFile> served = servedVersion();
        prepare(Edition(), served);
        writeEditionFile(inst.dir, Edition());
        const QMap<QString, QByteArray> before = readTree(inst.dir);
        const RunResult windowed = runUpdater({version}, root->environment());
        QCOMPARE(windowed.exitCode, 0);
        const RunResult silent = runUpdater({version, "--silent"}, root->environment());
        QCOMPARE(silent.exitCode, 1);
        QVERIFY(server->requests().isEmpty());
        QCOMPARE(readTree(inst.dir), before);
        QCOMPARE(inst.uninstallValue("DisplayVersion").toString(), QString("5.2.0"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateEndToEnd)
#include "tst_update_e2e.moc"
