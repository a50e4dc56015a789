#include "installerfolder.h"
#include "needed.h"
#include "platform/signature.h"
#include "testkey.h"
#include "testroot.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QtTest>

using namespace TestSupport;

// The maker's tools as makers run them: vx-pack's refusals and result, and an update published with
// vx-publish, served by nginx with its generated configuration, fetched by the real updater.
class TestTools : public QObject
{
    Q_OBJECT
private:
    static QString client(const QString &dir, const QByteArray &render)
    {
        copyExecutable(testBin(QStringLiteral("vx_standin")), dir + QStringLiteral("/VantrixZMT.exe"));
        writeFile(dir + QStringLiteral("/libs/render.dll"), render);
        writeFile(dir + QStringLiteral("/data/scenes.txt"), "scenes");
        return dir;
    }
    static RunResult pack(const QStringList &args)
    {
        return run(bin(QStringLiteral("vx-pack")), args, QProcessEnvironment::systemEnvironment());
    }
    static RunResult publish(const QStringList &args)
    {
        return run(bin(QStringLiteral("vx-publish")), args, QProcessEnvironment::systemEnvironment());
    }
    static int freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

private slots:
    // The command line of each tool: usage on request, one line and exit code 1 for what it cannot
    // take, before anything is read or written.
    void commandLine_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("vx-pack --help") << "vx-pack" << QStringList{"--help"} << 0 << "usage: vx-pack ";
        QTest::newRow("vx-pack -h") << "vx-pack" << QStringList{"-h"} << 0 << "usage: vx-pack ";
        QTest::newRow("vx-publish --help") << "vx-publish" << QStringList{"--help"} << 0 << "usage: vx-publish ";
        QTest::newRow("vx-publish -h") << "vx-publish" << QStringList{"-h"} << 0 << "usage: vx-publish ";
        QTest::newRow("vx-publish keygen -h") << "vx-publish" << QStringList{"keygen", "-h"} << 0 << "usage: vx-publish keygen ";
        QTest::newRow("vx-services -h") << "vx-services" << QStringList{"-h"} << 0 << "usage: vx-services";
        QTest::newRow("vx-pack, unknown option") << "vx-pack" << QStringList{"--client", "c", "--zip", "z"} << 1
                                                 << "vx-pack: unknown option \"--zip\"";
        QTest::newRow("vx-pack, missing value") << "vx-pack" << QStringList{"--version", "3.0.1", "--client"} << 1
                                                << "vx-pack: option \"--client\" needs a value";
        QTest::newRow("vx-pack, value left out") << "vx-pack" << QStringList{"--out", "--client", "c"} << 1
                                                 << "vx-pack: option \"--out\" needs a value";
        QTest::newRow("vx-pack, nothing") << "vx-pack" << QStringList() << 1 << "vx-pack: option --client is required";
        QTest::newRow("vx-pack, stray argument") << "vx-pack" << QStringList{"client"} << 1
                                                 << "vx-pack: unexpected argument \"client\"";
        QTest::newRow("vx-publish, unknown option") << "vx-publish" << QStringList{"--sign", "k"} << 1
                                                    << "vx-publish: unknown option \"--sign\"";
        QTest::newRow("vx-publish keygen, missing value") << "vx-publish" << QStringList{"keygen", "--out"} << 1
                                                          << "vx-publish: option \"--out\" needs a value";
        QTest::newRow("vx-services, unknown option") << "vx-services" << QStringList{"--port", "80"} << 1
                                                     << "vx-services: unknown option \"--port\"";
    }
    void commandLine()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, said);
        QTemporaryDir work;
        const RunResult r = run(bin(tool), args, QProcessEnvironment::systemEnvironment(), work.path(), 10000);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, code);
        if (code == 0) {
            QVERIFY2(r.out.startsWith(said.toUtf8()), r.out.constData());
            QVERIFY2(r.err.isEmpty(), r.err.constData());
        } else {
            QVERIFY2(r.err.startsWith(said.toUtf8()) && r.err.count('\n') == 1, r.err.constData());
            QVERIFY(r.out.isEmpty());
        }
        QVERIFY(QDir(work.path()).isEmpty());
    }

    void packRefuses_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("message");
        QTest::newRow("no client build") << "noclient" << "does not hold VantrixZMT.exe";
        QTest::newRow("bad language") << "lang" << "language must be zh_cn or en_us";
        QTest::newRow("bad client name") << "exe" << "plain file name ending in .exe";
        QTest::newRow("bad edition") << "third" << "usable as a folder name";
        QTest::newRow("bad version") << "version" << "may hold only digits and dots";
        QTest::newRow("name that climbs") << "name" << "must be usable as a file name";
        QTest::newRow("unwritable output") << "unwritable" << "cannot create the output folder";
        QTest::newRow("output not empty") << "notempty" << "exists and is not empty";
        QTest::newRow("update key not base64") << "keytext" << "is no P-256 public key as vx-publish keygen prints it";
        QTest::newRow("update key of another curve") << "keycurve" << "is no P-256 public key";
        QTest::newRow("second update key cut short") << "keyshort" << "is no P-256 public key";
    }
    void packRefuses()
    {
        QFETCH(QString, problem);
        QFETCH(QString, message);
        QTemporaryDir work;
        const QString build = client(work.path() + QStringLiteral("/client"), "render");
        QString out = work.path() + QStringLiteral("/installer");
        QStringList args{"--client", build, "--version", "3.0.1"};
        if (problem == QLatin1String("noclient"))
            args[1] = work.path() + QStringLiteral("/missing");
        else if (problem == QLatin1String("lang"))
            args << "--lang" << "fr_fr";
        else if (problem == QLatin1String("exe"))
            args << "--exe" << "..\\evil.exe";
        else if (problem == QLatin1String("third"))
            args << "--third" << "a/b";
        else if (problem == QLatin1String("version"))
            args[3] = QStringLiteral("../3.0.1");
        else if (problem == QLatin1String("name"))
            args << "--name" << "..";
        else if (problem == QLatin1String("keytext"))
            args << "--update-public-key" << "not-a-key";
        else if (problem == QLatin1String("keycurve"))
            args << "--update-public-key" << TestKey("P-384").publicBase64();
        else if (problem == QLatin1String("keyshort"))
            args << "--update-public-key" << TestKey().publicBase64() + "," + TestKey().publicBase64().chopped(4);
        else if (problem == QLatin1String("unwritable")) {
            writeFile(work.path() + QStringLiteral("/file"), "a file, not a folder");
            out = work.path() + QStringLiteral("/file/installer");
        } else if (problem == QLatin1String("notempty"))
            writeFile(out + QStringLiteral("/keep.txt"), "mine");
        const RunResult r = pack(args + QStringList{"--out", out});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        const QStringList left = QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY2(!left.join(QLatin1Char(' ')).contains(QLatin1String("partial")), qPrintable(left.join(' ')));
        if (problem == QLatin1String("notempty"))
            QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"keep.txt"});
        else
            QVERIFY(!QFileInfo::exists(out));
    }

    void packMakesAnInstallerFolder()
    {
        QTemporaryDir work;
        const QString build = client(work.path() + QStringLiteral("/client"), "render");
        const QString out = work.path() + QStringLiteral("/installer");
        const RunResult r = pack({"--client", build, "--out", out, "--version", "3.0.1", "--third", "Nimbrosia",
                                  "--name", "云渲染，合作版", "--exe", "VX-Nimbrosia.exe", "--lang", "en_us",
                                  "--moldra", build + "/VantrixZMT.exe"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QStringList files = QDir(out).entryList(QDir::Files);
        files.sort();
        QStringList expected{"MOsetup.exe", "Qt5Core.dll", "Qt5Gui.dll", "Qt5Widgets.dll", "SPCache", "VX.ico", "VX.ini",
                             "VantrixZMT.exe", "files.zip", "icudt52.dll", "icuin52.dll", "icuuc52.dll", "install",
                             "msvcp100.dll", "msvcr100.dll", "service.ini", "version"};
        expected.sort();
        QCOMPARE(files, expected);
        QSettings ini(out + QStringLiteral("/VX.ini"), QSettings::IniFormat);
        ini.setIniCodec("GB2312");
        QCOMPARE(ini.value("info/name").toString(), QStringLiteral("云渲染，合作版"));
        QCOMPARE(ini.value("info/exe").toString(), QStringLiteral("VX-Nimbrosia.exe"));
        QCOMPARE(ini.value("info/third").toString(), QStringLiteral("Nimbrosia"));
        QCOMPARE(ini.value("info/lang").toString(), QStringLiteral("en_us"));
        QStringList entries = JlCompress::getFileList(out + QStringLiteral("/files.zip"));
        entries.sort();
        QCOMPARE(entries, (QStringList{"VantrixZMT.exe", "data/scenes.txt", "libs/render.dll", "service.ini",
                                       "uninstall.exe", "update.exe"}));
    }

    // The signing key pair: the private key for the owner's eyes only, the public one as one line
    // that vx-pack pins; never a second key over the first.
    void keygen()
    {
        QTemporaryDir work;
        const QString dir = work.path() + QStringLiteral("/keys");
        const RunResult made = publish({"keygen", "--out", dir});
        QVERIFY2(made.exitCode == 0, made.err.constData());
        const QString pem = dir + QStringLiteral("/update-key.pem");
        QCOMPARE(QFile::permissions(pem) & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(readFile(pem).startsWith("-----BEGIN PRIVATE KEY-----"));
        QVERIFY(made.out.endsWith('\n') && made.out.count('\n') == 1);
        const QByteArray key = QByteArray::fromBase64(made.out.trimmed());
        QVERIFY(Platform::isP256Key(reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size())));
        const QByteArray before = readFile(pem);
        const RunResult again = publish({"keygen", "--out", dir});
        QCOMPARE(again.exitCode, 2);
        QVERIFY2(again.err.contains("already exists"), again.err.constData());
        QVERIFY(again.out.isEmpty());
        QCOMPARE(readFile(pem), before);
    }

    void publishRefuses_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("message");
        QTest::newRow("signing key missing") << "missing" << "cannot read the signing key";
        QTest::newRow("signing key not PEM") << "text" << "holds no private key in PEM form";
        QTest::newRow("signing key of another curve") << "curve" << "is no P-256 key; make one with vx-publish keygen";
        QTest::newRow("validity of no days") << "days" << "--valid-days must be a number of days from 1 to 3650";
    }
    void publishRefuses()
    {
        QFETCH(QString, problem);
        QFETCH(QString, message);
        QTemporaryDir work;
        const QString build = client(work.path() + QStringLiteral("/client"), "render");
        const QString key = work.path() + QStringLiteral("/update-key.pem");
        if (problem == QLatin1String("text"))
            writeFile(key, "not a key");
        else if (problem == QLatin1String("curve"))
            writeFile(key, TestKey("P-384").privatePem());
        QStringList args{"--client", build, "--version", "3.0.2", "--out", work.path() + QStringLiteral("/tree")};
        args << (problem == QLatin1String("days") ? QStringList{"--valid-days", "0"} : QStringList{"--sign-key", key});
        const RunResult r = publish(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        QVERIFY(!QFileInfo::exists(work.path() + QStringLiteral("/tree/www/versions/3.0.2")));
    }

    // The whole life cycle on installations the real installer made: published update through
    // nginx, then the uninstaller, which must leave nothing of the client behind.
    // Signed: the key from vx-publish keygen pinned by vx-pack, the update signed by vx-publish and
    // its signature served by nginx, for the standard edition and one that asks with a client key.
    void lifeCycleThroughNginx_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("signedUpdate");
        QTest::newRow("standard") << "" << "VantrixZMT" << false;
        QTest::newRow("Corvanta") << "Corvanta" << "Vantrix for Unity" << false;
        QTest::newRow("standard, signed") << "" << "VantrixZMT" << true;
        QTest::newRow("Corvanta, signed") << "Corvanta" << "Vantrix for Unity" << true;
    }
    void lifeCycleThroughNginx()
    {
        QFETCH(QString, third);
        QFETCH(QString, product);
        QFETCH(bool, signedUpdate);
        const QString nginx = QStringLiteral("/usr/sbin/nginx");
        VX_NEED(QFileInfo(nginx).isExecutable(), "nginx");
        MachineRoot root;
        QTemporaryDir work;
        QFile::setPermissions(work.path(), QFile::permissions(work.path()) | QFile::ReadOther | QFile::ExeOther);
        const int port = freePort();
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QString old = client(work.path() + QStringLiteral("/client-3.0.1"), "render 3.0.1");
        const QString fresh = client(work.path() + QStringLiteral("/client-3.0.2"), "render 3.0.2");
        writeFile(fresh + QStringLiteral("/data/new scene 渲染.txt"), "new in 3.0.2");
        const QString installer = work.path() + QStringLiteral("/installer");
        QStringList packing{"--client", old, "--out", installer, "--version", "3.0.1", "--service", "http://127.0.0.1:9",
                            "--update", base, "--stall-timeout", "10", "--third", third};
        const QString tree = work.path() + QStringLiteral("/tree");
        QStringList publishing{"--client", fresh, "--version", "3.0.2", "--out", tree, "--port", QString::number(port)};
        QString publicKey;
        if (signedUpdate) {
            const RunResult keys = publish({"keygen", "--out", work.path() + QStringLiteral("/keys")});
            QVERIFY2(keys.exitCode == 0, keys.err.constData());
            publicKey = QString::fromLatin1(keys.out.trimmed());
            packing << "--update-public-key" << publicKey;
            publishing << "--sign-key" << work.path() + QStringLiteral("/keys/update-key.pem");
        }
        QCOMPARE(pack(packing).exitCode, 0);
        QCOMPARE(publish(publishing).exitCode, 0);

        QCOMPARE(run(installer + QStringLiteral("/install"), {"--silent"}, root.environment(), installer).exitCode, 0);
        const QString productDir = root.path() + QStringLiteral("/Program Files/Vantrix/") + product;
        const QString installDir = productDir + QLatin1Char('/') + QDir(productDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot).first();

        QProcess server;
        server.start(nginx, {"-p", tree, "-c", tree + "/nginx.conf", "-g", "daemon off;"});
        QVERIFY(server.waitForStarted());
        QTcpSocket probe;
        QTRY_VERIFY_WITH_TIMEOUT((probe.connectToHost(QHostAddress::LocalHost, port), probe.waitForConnected(200)), 10000);
        probe.close();

        // The registry as the installer left it; the update is to change the version and nothing
        // else, since every path in it is already the Windows path it would be on Windows.
        const auto hiveLines = [&] {
            QStringList lines;
            for (const char *h : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"})
                lines += QString::fromUtf8(readFile(root.path() + QStringLiteral("/registry/%1.ini").arg(QLatin1String(h)))).split('\n');
            return lines;
        };
        const QStringList installed = hiveLines();
        QVERIFY2(installed.filter(QStringLiteral("installDir=")).join(' ').contains(QStringLiteral("installDir=C:\\\\Program Files\\\\Vantrix\\\\")),
                 qPrintable(installed.filter(QStringLiteral("installDir=")).join(' ')));

        QSettings service(installDir + QStringLiteral("/service.ini"), QSettings::IniFormat);
        QCOMPARE(service.value(QStringLiteral("update/publicKeys")).toString(), publicKey);
        QTemporaryDir temp;
        QProcessEnvironment logged = root.environment();
        logged.insert(QStringLiteral("TMPDIR"), temp.path());
        const RunResult update = run(installDir + QStringLiteral("/update.exe"), {"3.0.2", "--silent"}, logged);
        QVERIFY2(update.exitCode == 0, update.err.constData());
        const QByteArray log = readFile(defaultLog(temp.path(), QStringLiteral("update")));
        QStringList changed;
        for (const QString &line : hiveLines()) {
            if (!installed.contains(line))
                changed << line;
        }
        // The version, and the size the program list shows when the files' size moved.
        QVERIFY2(!changed.filter(QStringLiteral("DisplayVersion=3.0.2")).isEmpty(), qPrintable(changed.join(' ')));
        QVERIFY2(changed.size() == 1 || (changed.size() == 2 && !changed.filter(QStringLiteral("EstimatedSize=")).isEmpty()),
                 qPrintable(changed.join(' ')));
        QCOMPARE(log.contains("manifest signed by pinned key 1"), signedUpdate);
        QCOMPARE(log.contains("updates are not verified"), !signedUpdate);
        for (const QString &file : {QStringLiteral("libs/render.dll"), QStringLiteral("data/new scene 渲染.txt"),
                                    QStringLiteral("data/scenes.txt")})
            QCOMPARE(readFile(installDir + QLatin1Char('/') + file), readFile(fresh + QLatin1Char('/') + file));

        QNetworkAccessManager net;
        for (const char *query : {"getVersionStream.htm?path=files/../../etc/passwd&version=3.0.2",
                                  "getVersionStream.htm?path=files/client/../../../../../../etc/passwd&version=3.0.2",
                                  "getVersionStream.htm?path=files/%2e%2e/%2e%2e/nginx.conf&version=3.0.2",
                                  "getVersionStream.htm?path=files/client/libs/render.dll&version=..",
                                  "getVersionStream.htm?path=../nginx.conf&version=3.0.2",
                                  "getVersionFile.htm?version=../../../../etc/passwd",
                                  "getVersionFile.htm?version=3.0.2/../../../nginx.conf"}) {
            QNetworkReply *reply = net.get(QNetworkRequest(QUrl::fromEncoded(base.toUtf8() + "/" + query)));
            QSignalSpy done(reply, &QNetworkReply::finished);
            QVERIFY(done.wait(10000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
            const QByteArray body = reply->readAll();
            QVERIFY2(!body.contains("root:") && !body.contains("worker_processes"), query);
            reply->deleteLater();
        }
        server.terminate();
        server.waitForFinished(5000);

        QTemporaryDir logs;
        QProcessEnvironment env = root.environment();
        env.insert(QStringLiteral("VX_STANDIN_LOG"), logs.path() + QStringLiteral("/starts.log"));
        writeFile(root.path() + QStringLiteral("/Program Files/Vantrix/neighbour.txt"), "not ours");
        const RunResult removal = run(installDir + QStringLiteral("/uninstall.exe"), {"--silent"}, env);
        QVERIFY2(removal.exitCode == 0, removal.err.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(productDir) && !QFileInfo::exists(root.path() + QStringLiteral("/ClearZMT.bat")), 10000);
        QVERIFY(QFileInfo::exists(root.path() + QStringLiteral("/Program Files/Vantrix/neighbour.txt")));
        const QString registry = QString::fromUtf8(readFile(root.path() + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini"))
                                                   + readFile(root.path() + QStringLiteral("/registry/HKEY_CURRENT_USER.ini")));
        QVERIFY2(!registry.contains(QLatin1String("Uninstall\\Vantrix")) && !registry.contains(QLatin1String("Run\\"))
                     && !registry.contains(QLatin1String("Norvale\\Vantrix")),
                 qPrintable(registry));
        const QString user = QFileInfo(root.path() + QStringLiteral("/Users")).absoluteFilePath();
        QDirIterator links(user, QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (links.hasNext())
            QVERIFY2(!links.next().endsWith(QLatin1String(".lnk")), qPrintable(links.filePath()));
        QCOMPARE(readFile(logs.path() + QStringLiteral("/starts.log")).contains("unitydel"), third == QLatin1String("Corvanta"));
    }
};

QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
