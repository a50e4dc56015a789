/*
 * Runs the real updater binary with --channel against a local HTTP server that answers channel
 * documents itself and redirects every other path to a fake update server, then checks exit codes,
 * stdout, stderr, the paths requested and the installed tree. init builds a fresh machine root,
 * publishes 3.0.1, 3.0.2 and 3.0.3, and installs 3.0.2 pointed at the channel server for both
 * primary and alternate. Each test puts documents into ChannelServer::served through serve, may
 * pin a TestKey in service.ini and sign with it, may write policy values into the root's registry
 * hive, and then starts the updater through runUpdater.
 */
#include "channel.h"
#include "fakeupdateserver.h"
#include "installation.h"
#include "published.h"
#include "testkey.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <QtTest>

#include <cmath>
#include <filesystem>

using namespace TestSupport;

namespace {

// The channel documents at /channels/<name>.xml and .sig; every other request is sent on to the
// update server, so that one base serves both as the maker's server does. Lives on the test's
// thread: the programs are run with runServing.
class ChannelServer : public QTcpServer
{
public:
    // onward is the update server's base; every path outside /channels/ is redirected to it.
    explicit ChannelServer(const QString &onward)
        : onward(onward)
    {
        // Port 0 lets the system pick a free port, which base() reads back through serverPort.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the loop drains
            // them all; the socket is the context of its readyRead connection, so the lambda goes
            // away with the socket.
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        });
    }
    // No trailing slash, because the paths in served and in the redirect target already begin with
    // one.
    QString base() const { return QStringLiteral("http://127.0.0.1:") + QString::number(serverPort()); }

    // Keyed by the full request path, e.g. "/channels/stable.xml"; a path without an entry is
    // answered 404.
    QHash<QString, QByteArray> served; // path → body
    // Recorded in request order, 404s included, so tests can require exactly the .xml and then the
    // .sig.
    QStringList asked;                 // paths of channel requests

private:
    // Answers only once the blank line ending the headers has arrived; any request body is not
    // read.
    void answer(QTcpSocket *socket)
    {
        // readyRead can fire on part of a request, so bytes gather per socket until the headers
        // are complete.
        pending[socket] += socket->readAll();
        if (!pending[socket].contains("\r\n\r\n"))
            return;
        // take removes the socket's buffer; for "GET /channels/stable.xml HTTP/1.1" the second
        // space-separated field is the target, and value(1) gives an empty array when there is
        // none.
        const QByteArray target = pending.take(socket).split(' ').value(1);
        // Only the path decides the answer, so a query string cannot hide a channel request.
        const QString path = QUrl(QString::fromLatin1(target)).path();
        QByteArray head;
        QByteArray body;
        if (path.startsWith(QLatin1String("/channels/"))) {
            asked << path;
            body = served.value(path);
            // The status follows contains, not the body, so an entry with an empty body still
            // answers 200.
            head = served.contains(path) ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
        } else {
            // The redirect keeps the raw target, query included, so "/manifests/x" goes to onward
            // + "/manifests/x"; its body stays empty and Content-Length is 0.
            head = "HTTP/1.1 302 Found\r\nLocation: " + onward.toLatin1() + target + "\r\n";
        }
        // Connection: close plus the disconnect make each connection carry one request;
        // disconnectFromHost waits for the written bytes to go out before closing.
        socket->write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
                      + body);
        socket->disconnectFromHost();
    }

    QString onward;
    // Holds each socket's bytes until its headers are complete; the entry is taken out at that
    // point.
    QHash<QTcpSocket *, QByteArray> pending;
};

// A "stable" document that expires 30 days from now, so it is current unless a test changes
// expires or channel; an empty minimum adds no floor.
Channel::Document document(const QString &version, int rollout = 100, const QString &minimum = QString(),
                           bool allowDowngrade = false)
{
    Channel::Document doc;
    doc.channel = QStringLiteral("stable");
    doc.version = version;
    doc.rollout = rollout;
    doc.minimum = minimum;
    doc.allowDowngrade = allowDowngrade;
    doc.expires = QDateTime::currentDateTimeUtc().addDays(30);
    return doc;
}

// A version's files as the server lists them; below 5.1.9.1 the client keeps its own name.
QList<ServedFile> versionFiles(const QString &version)
{
    // The client's content names the version, so the executable differs between versions while
    // same.dat is the same in all of them.
    return {ServedFile{"root/", "VantrixZMT.exe", "#!/bin/sh\n# client " + version.toUtf8() + "\n"},
            ServedFile{"root/bin", "core.dll", "core of " + version.toUtf8()},
            ServedFile{"root/res", "same.dat", "the same in every version"}};
}

} // namespace

// The real updater with --channel, unattended, on an installation of 3.0.2 in a machine root of
// its own, against a channel document and the update server behind one base.
class TestChannelEndToEnd : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<MachineRoot> root;
    std::unique_ptr<QTemporaryDir> serverDir;
    std::unique_ptr<FakeUpdateServer> server;
    std::unique_ptr<ChannelServer> channels;
    Installation inst;
    // Left out of installedTree, because installed() writes the updater and service.ini beside the
    // version's files and the comparisons with installedForm list only those files.
    const QStringList ours{QStringLiteral("update"), QStringLiteral("service.ini")};

    // An edition with only its language set, en_us.
    static Edition english()
    {
        Edition e;
        e.lang = QStringLiteral("en_us");
        return e;
    }

    // The installation in machineRoot; the updater is linked in, not copied, for a fleet of them.
    static Installation installed(const QString &machineRoot, const QString &base, const QStringList &keys = {})
    {
        // Every installation starts at 3.0.2, the middle of the three published versions, so both
        // an update and a rollback are possible.
        Installation i = makeInstallation(machineRoot, english(), QStringLiteral("3.0.2"));
        const QMap<QString, QByteArray> tree = installedForm(versionFiles(QStringLiteral("3.0.2")));
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            writeFile(i.dir + QLatin1Char('/') + it.key(), it.value());
        // The error_code overload reports failure instead of throwing; linking fails, for
        // instance, across file systems, and then the updater is copied.
        std::error_code error;
        std::filesystem::create_hard_link(bin(QStringLiteral("update")).toStdString(),
                                          QString(i.dir + QStringLiteral("/update")).toStdString(), error);
        if (error)
            i.copyUpdater();
        // base is both primary and alternate; with no keys passed nothing is pinned, and unsigned
        // documents are then accepted.
        i.writeServiceIni(base, base, 30, keys);
        return i;
    }

    // The .sig entry is added only for a non-empty signature, so an unsigned document's signature
    // request gets a 404.
    void serve(const QByteArray &xml, const QByteArray &signature = QByteArray(), const QString &name = "stable")
    {
        channels->served.insert("/channels/" + name + ".xml", xml);
        if (!signature.isEmpty())
            channels->served.insert("/channels/" + name + ".sig", signature);
    }

    // Writes into the policy key of the test root's HKLM hive, where the updater reads the
    // administrator's settings.
    void setPolicy(const QString &name, const QVariant &value)
    {
        auto hklm = hive(root->path(), QStringLiteral("HKEY_LOCAL_MACHINE"));
        hklm->setValue(QStringLiteral("Software/Policies/Norvale/Update/") + name, value);
    }

    // dir and machineRoot default to the test's own installation and root; the fleet test passes
    // each machine's.
    RunResult runUpdater(const QStringList &args, const QString &dir = QString(), const QString &machineRoot = QString(),
                         const QString &boxes = QString())
    {
        QProcessEnvironment env = root->environment();
        // With boxes set, the preloaded reader writes each message box's text to that file, so a
        // run without --silent can finish and its box be checked.
        if (!boxes.isEmpty()) {
            env.insert("LD_PRELOAD", VX_BOX_READER);
            env.insert("VX_BOX_LOG", boxes);
            // An ASan program wants its runtime first among its libraries; the reader comes before it.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + (env.contains("ASAN_OPTIONS") ? ":" : "")
                                           + "verify_asan_link_order=0");
        }
        // VX_SYSROOT takes the updater to another machine root than the one root->environment()
        // names.
        if (!machineRoot.isEmpty())
            env.insert(QStringLiteral("VX_SYSROOT"), machineRoot);
        // A fixed UTF-8 locale keeps the bytes of the updater's output independent of the host's
        // locale, so the exact comparisons hold.
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", "C.UTF-8");
        // Allows 120000 ms before the run counts as unfinished.
        return runServing((dir.isEmpty() ? inst.dir : dir) + "/update", args, env, QString(), 120000);
    }

    QMap<QString, QByteArray> installedTree() const { return readTree(inst.dir, ours); }
    // The version the uninstall entry shows, which a successful update rewrites.
    QString displayVersion() const { return inst.uninstallValue("DisplayVersion").toString(); }

private slots:
    // The update server must exist before ChannelServer, which takes its base; versions are
    // published with that base plus "/" as prefix.
    void init()
    {
        root = std::make_unique<MachineRoot>();
        serverDir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<FakeUpdateServer>(serverDir->path());
        channels = std::make_unique<ChannelServer>(server->base());
        for (const QString &version : {QStringLiteral("3.0.1"), QStringLiteral("3.0.2"), QStringLiteral("3.0.3")})
            publish(serverDir->path(), version, server->base() + "/", versionFiles(version));
        // The installation reaches the update server only through the channel server's redirects.
        inst = installed(root->path(), channels->base());
    }
    void cleanup()
    {
        // Torn down in reverse order of creation, the channel server first since it redirects to
        // the update server.
        channels.reset();
        server.reset();
        serverDir.reset();
        root.reset();
    }

    // What --check says for each branch of the decision, from a document signed by the pinned
    // key; nothing is fetched beyond the channel and nothing changes.
    void checkSaysTheDecision_data()
    {
        // line is the exact stdout of one run, without its newline.
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("rollout");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<bool>("allowDowngrade");
        QTest::addColumn<QString>("line");
        QTest::newRow("up to date") << "3.0.2" << 100 << "" << false << "up to date: 3.0.2";
        QTest::newRow("update available") << "3.0.3" << 100 << "" << false << "update available: 3.0.3";
        QTest::newRow("held back at rollout 0") << "3.0.3" << 0 << "" << false << "held back: 3.0.3 is rolling out to 0 %";
        // Rollout 0 would hold back, but the installed 3.0.2 is below the minimum 3.0.3, so the
        // update is offered anyway.
        QTest::newRow("critical: below the minimum") << "3.0.3" << 0 << "3.0.3" << false << "update available: 3.0.3";
        QTest::newRow("rollback allowed") << "3.0.1" << 100 << "" << true << "update available: 3.0.1";
        // Going to 3.0.1 without allowDowngrade is ignored, and the installed version is reported
        // as current.
        QTest::newRow("rollback not allowed") << "3.0.1" << 100 << "" << false << "up to date: 3.0.2";
    }
    void checkSaysTheDecision()
    {
        QFETCH(QString, version);
        QFETCH(int, rollout);
        QFETCH(QString, minimum);
        QFETCH(bool, allowDowngrade);
        QFETCH(QString, line);
        // A new key per row; its public half is pinned, so the signature must verify.
        const TestKey maker;
        inst.writeServiceIni(channels->base(), channels->base(), 30, {maker.publicBase64()});
        const QByteArray xml = Channel::write(document(version, rollout, minimum, allowDowngrade));
        // The signature is over the exact bytes served, so nothing differs between what is signed
        // and what is read.
        serve(xml, maker.sign(xml));
        const QMap<QString, QByteArray> before = installedTree();
        const RunResult r = runUpdater({"--channel", "stable", "--check", "--silent"});
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        QCOMPARE(QString::fromUtf8(r.out), line + "\n");
        // Exactly the document and then its signature; no other channel path is asked for.
        QCOMPARE(channels->asked, QStringList({"/channels/stable.xml", "/channels/stable.sig"}));
        // The update server saw nothing, which shows --check fetched no manifest or file through
        // the redirects.
        QVERIFY(server->requests().isEmpty());
        QCOMPARE(installedTree(), before);
        QCOMPARE(displayVersion(), QString("3.0.2"));
    }

    // Through the channel to 3.0.3 as `update 3.0.3` goes, then back to 3.0.2 when the channel
    // allows going back: each time the version's files and its DisplayVersion.
    void updateAndRollBack()
    {
        // Unsigned, which is accepted because init pinned no keys.
        serve(Channel::write(document("3.0.3")));
        RunResult r = runUpdater({"--channel", "stable", "--silent"});
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        // The second run starts from 3.0.3, since the first run replaced the installation.
        QCOMPARE(QString::fromUtf8(r.out), QString("Updated Render Client from 3.0.2 to 3.0.3\n"));
        QCOMPARE(installedTree(), installedForm(versionFiles("3.0.3")));
        QCOMPARE(displayVersion(), QString("3.0.3"));

        // allowDowngrade lets the channel take the installation back to the older 3.0.2.
        serve(Channel::write(document("3.0.2", 100, QString(), true)));
        r = runUpdater({"--channel", "stable", "--silent"});
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        QCOMPARE(QString::fromUtf8(r.out), QString("Updated Render Client from 3.0.3 to 3.0.2\n"));
        QCOMPARE(installedTree(), installedForm(versionFiles("3.0.2")));
        QCOMPARE(displayVersion(), QString("3.0.2"));

        // Staying is said on stdout and ends with 0, the files as they are.
        serve(Channel::write(document("3.0.3", 0)));
        // Rollout 0 is a hold, not a failure: exit 0 and the files stay those of 3.0.2.
        r = runUpdater({"--channel", "stable", "--silent"});
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        QCOMPARE(QString::fromUtf8(r.out), QString("held back: 3.0.3 is rolling out to 0 %\n"));
        QCOMPARE(installedTree(), installedForm(versionFiles("3.0.2")));
    }

    // A channel document that must not be acted on: exit 2, why on stderr, nothing fetched beyond
    // it and nothing changed. Each would otherwise update to 3.0.3.
    void refusalsChangeNothing_data()
    {
        // Each message is compared with startsWith, so rows whose endings vary give only the fixed
        // part.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        const QString unverified = "The update could not be verified! The release channel \"stable\" was refused: ";
        // "1 pinned keys" because only the one maker key is pinned.
        QTest::newRow("tampered") << "tamper" << unverified + "the signature is by none of the 1 pinned keys, or the document was changed.";
        QTest::newRow("unsigned, keys pinned") << "unsigned" << unverified + "no signature: ";
        QTest::newRow("expired") << "expired" << "The release channel \"stable\" was refused: the document expired at 2020-01-01T00:00:00Z.";
        QTest::newRow("another channel") << "beta" << "The release channel \"stable\" was refused: the document is for channel beta, not stable.";
        QTest::newRow("unparsable") << "junk" << "The release channel \"stable\" was refused: it is no channel document: ";
        QTest::newRow("not on the server") << "missing" << "The release channel \"stable\" is not on the server!";
        QTest::newRow("server unreachable") << "unreachable" << "The update server cannot be reached!";
        QTest::newRow("no machine identity") << "noguid" << "This machine has no identity (MachineGuid under ";
    }
    void refusalsChangeNothing()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        const TestKey maker;
        // Only the signature faults pin a key; the others run with nothing pinned, so their
        // unsigned documents fail only for their own fault.
        const bool signing = fault == "tamper" || fault == "unsigned";
        if (signing)
            inst.writeServiceIni(channels->base(), channels->base(), 30, {maker.publicBase64()});
        Channel::Document doc = document("3.0.3");
        // A fixed past moment, whose ISO form the message repeats.
        if (fault == "expired")
            doc.expires = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        if (fault == "beta")
            doc.channel = "beta";
        QByteArray xml = Channel::write(doc);
        if (fault == "tamper") {
            // A signature over a different document (rollout 0), so it does not match the bytes
            // served.
            const QByteArray signature = maker.sign(Channel::write(document("3.0.3", 0)));
            serve(xml, signature);
        } else if (fault == "junk") {
            // An unterminated tag, which cannot parse as a channel document.
            serve("<channel name=\"stable\" version=\"3.0.3\"");
        } else if (fault != "missing") {
            serve(xml);
        }
        if (fault == "unreachable") {
            // Listening and then closing gives a port on this host where nothing listens, so
            // connecting to it is refused.
            QTcpServer closed;
            closed.listen(QHostAddress::LocalHost, 0);
            const QString nowhere = "http://127.0.0.1:" + QString::number(closed.serverPort());
            closed.close();
            // Primary and alternate both point at the closed port, so no fallback can reach a
            // server.
            inst.writeServiceIni(nowhere, nowhere);
        }
        if (fault == "noguid")
            writeFile(root->path() + "/registry/.seeded", "2"); // seeded, yet without an identity
        const QMap<QString, QByteArray> before = installedTree();
        const RunResult r = runUpdater({"--channel", "stable", "--silent"});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 2);
        // Exactly one line of stderr.
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(QString::fromUtf8(r.err).startsWith(message), r.err.constData());
        QVERIFY2(r.out.isEmpty(), r.out.constData());
        // No request reached the update server, so nothing past the channel was fetched.
        QVERIFY(server->requests().isEmpty());
        QCOMPARE(installedTree(), before);
        QCOMPARE(displayVersion(), QString("3.0.2"));
    }

    // The primary server gone, the alternate answers, as the manifest's fetch falls back.
    void alternateWhenPrimaryIsGone()
    {
        // A closed port, as in the unreachable refusal, but only for the primary.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const QString nowhere = "http://127.0.0.1:" + QString::number(closed.serverPort());
        closed.close();
        // The alternate is the channel server, so the document is found there after the primary
        // fails.
        inst.writeServiceIni(nowhere, channels->base());
        serve(Channel::write(document("3.0.3")));
        const RunResult r = runUpdater({"--channel", "stable", "--check", "--silent"});
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        QCOMPARE(QString::fromUtf8(r.out), QString("update available: 3.0.3\n"));
    }

    // The administrator's policy, one value at a time. The served channels: stable offers 3.0.3
    // to everyone, beta 3.1.0.
    void policy_data()
    {
        // value names the policy entry, setting is written there, and asked is the exact list of
        // channel paths requested.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("asked");
        const QString off = "updates are turned off by your administrator\n";
        const QStringList stable{"/channels/stable.xml"};
        const QStringList check{"--channel", "stable", "--check", "--silent"};
        // Turned off, the updater asks for no channel path at all, and exit code 1 differs from
        // the 2 of a refused channel.
        QTest::newRow("turned off, channel") << "UpdatesEnabled" << QVariant(0) << QStringList{"--channel", "stable", "--silent"}
                                             << 1 << "" << off << QStringList();
        // With --check, stdout says the state too, while stderr carries the administrator's
        // message.
        QTest::newRow("turned off, check") << "UpdatesEnabled" << QVariant(0) << check << 1 << "turned off by policy\n" << off
                                           << QStringList();
        // An explicit version, without --channel, is refused the same way.
        QTest::newRow("turned off, version") << "UpdatesEnabled" << QVariant(0) << QStringList{"3.0.3", "--silent"} << 1 << ""
                                             << off << QStringList();
        // A value that does not read as a number counts as off.
        QTest::newRow("unreadable UpdatesEnabled turns off") << "UpdatesEnabled" << QVariant("no") << check << 1
                                                             << "turned off by policy\n" << off << QStringList();
        // Explicitly on behaves like no policy: the stable document is fetched and 3.0.3 offered.
        QTest::newRow("turned on") << "UpdatesEnabled" << QVariant(1) << check << 0 << "update available: 3.0.3\n" << ""
                                   << stable;
        // The policy's channel replaces the "stable" given on the command line, so beta.xml is
        // fetched and 3.1.0 offered.
        QTest::newRow("channel overrides the client's") << "Channel" << QVariant("beta") << check << 0
                                                        << "update available: 3.1.0\n" << "" << QStringList{"/channels/beta.xml"};
        // A name with a space is not taken as a channel, and the command line's stable is used.
        QTest::newRow("no channel name: not used") << "Channel" << QVariant("Beta Test") << check << 0
                                                   << "update available: 3.0.3\n" << "" << stable;
        // The channel's version does not match the prefix: exit 0 and a hold, the document still
        // fetched.
        QTest::newRow("prefix holds") << "TargetVersionPrefix" << QVariant("3.1") << check << 0
                                      << "held by policy: 3.0.3 does not start with 3.1\n" << "" << stable;
        QTest::newRow("prefix lets through") << "TargetVersionPrefix" << QVariant("3.0") << check << 0
                                             << "update available: 3.0.3\n" << "" << stable;
    }
    void policy()
    {
        QFETCH(QString, value);
        QFETCH(QVariant, setting);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QStringList, asked);
        // Both channels are served in every row, so only the policy decides which one is fetched.
        serve(Channel::write(document("3.0.3")));
        Channel::Document beta = document("3.1.0");
        beta.channel = "beta";
        serve(Channel::write(beta), QByteArray(), "beta");
        setPolicy(value, setting);
        const QMap<QString, QByteArray> before = installedTree();
        const RunResult r = runUpdater(args);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(QString::fromUtf8(r.out), out);
        QCOMPARE(QString::fromUtf8(r.err), err);
        QCOMPARE(channels->asked, asked);
        // No row reaches the update server, whether the decision was to stay, hold or only check.
        QVERIFY(server->requests().isEmpty());
        QCOMPARE(installedTree(), before);
        QCOMPARE(displayVersion(), QString("3.0.2"));
    }

    // A fleet of machines on one channel at 25 %: those whose bucket is below 25 are told to
    // update, the same ones again on a second look, and their number is within four standard
    // deviations of a quarter of the fleet.
    void fleetAtRollout25()
    {
        // 40 separate machine roots, each with its own identity and installation.
        constexpr int machines = 40;
        serve(Channel::write(document("3.0.3", 25)));
        std::vector<std::unique_ptr<QTemporaryDir>> roots;
        QStringList guids;
        QStringList dirs;
        QSet<int> expected;
        for (int i = 0; i < machines; ++i) {
            roots.push_back(std::make_unique<QTemporaryDir>());
            // A random identity without braces, so the buckets spread across the fleet.
            const QString guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            guids << guid;
            // The identity is written where the updater reads MachineGuid, before it first runs
            // there.
            hive(roots.back()->path(), QStringLiteral("HKEY_LOCAL_MACHINE"))
                ->setValue(QStringLiteral("SOFTWARE/Microsoft/Cryptography/MachineGuid"), guid);
            // installed() hard-links the updater, so 40 installations do not cost 40 copies.
            dirs << installed(roots.back()->path(), channels->base()).dir;
            // The expected set is computed in this process from identity, channel and version; the
            // updater's choices must match it exactly.
            if (Channel::bucket(guid, "stable", "3.0.3") < 25)
                expected.insert(i);
        }
        // The second pass must choose the same machines, so a machine's bucket does not change
        // between runs.
        QSet<int> chosen[2];
        for (QSet<int> &pass : chosen) {
            for (int i = 0; i < machines; ++i) {
                // Each run uses that machine's installation directory and, through VX_SYSROOT, its
                // own root.
                const RunResult r = runUpdater({"--channel", "stable", "--check", "--silent"}, dirs.at(i),
                                               roots[i]->path());
                QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
                if (r.out == "update available: 3.0.3\n")
                    pass.insert(i);
                else
                    QCOMPARE(r.out, QByteArray("held back: 3.0.3 is rolling out to 25 %\n"));
                // The seeding of a root keeps the identity it found.
                QCOMPARE(hive(roots[i]->path(), QStringLiteral("HKEY_LOCAL_MACHINE"))
                             ->value(QStringLiteral("SOFTWARE/Microsoft/Cryptography/MachineGuid"))
                             .toString(),
                         guids.at(i));
            }
        }
        // The updater's choices equal the ones the in-process bucket predicts.
        QCOMPARE(chosen[0], expected);
        QCOMPARE(chosen[1], chosen[0]);
        // Binomial check: mean 40 × 0.25 = 10, deviation √7.5 ≈ 2.74, bound ≈ 10.95, so any count
        // from 0 to 20 passes.
        const double mean = machines * 0.25;
        const double bound = 4 * std::sqrt(machines * 0.25 * 0.75);
        QVERIFY2(std::abs(chosen[0].size() - mean) <= bound, qPrintable(QString::number(chosen[0].size())));
    }

    // Without --silent the window's run says the same in a message box, and ends as the box's
    // news does: 1 for the administrator's refusal, 2 for a channel refused, 0 for staying.
    void windowTellsInABox_data()
    {
        // exitCode is the run's result and shown the exact text of its box.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("shown");
        QTest::newRow("turned off") << "off" << 1 << "updates are turned off by your administrator";
        QTest::newRow("expired") << "expired" << 2
                                 << "The release channel \"stable\" was refused: the document expired at 2020-01-01T00:00:00Z.";
        QTest::newRow("held back") << "held" << 0 << "held back: 3.0.3 is rolling out to 0 %";
    }
    void windowTellsInABox()
    {
        QFETCH(QString, situation);
        QFETCH(int, exitCode);
        QFETCH(QString, shown);
        // Rollout 0 only for the held situation; the other two rows would otherwise update.
        Channel::Document doc = document("3.0.3", situation == "held" ? 0 : 100);
        if (situation == "expired")
            doc.expires = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        serve(Channel::write(doc));
        if (situation == "off")
            setPolicy("UpdatesEnabled", 0);
        // The box log lives in its own temporary directory, removed at the end of the test.
        QTemporaryDir scratch;
        const QString boxes = scratch.path() + "/boxes.txt";
        const QMap<QString, QByteArray> before = installedTree();
        // Without --silent, so the outcome goes to a box, which the preloaded reader logs.
        const RunResult r = runUpdater({"--channel", "stable"}, QString(), QString(), boxes);
        // An unanswered box keeps the updater running until the timeout, so finished stays false.
        QVERIFY2(r.finished, "the message box was not answered");
        QCOMPARE(r.exitCode, exitCode);
        // One box in all, its text followed by a newline.
        QCOMPARE(QString::fromUtf8(readFile(boxes)), shown + "\n");
        QVERIFY(server->requests().isEmpty());
        QCOMPARE(installedTree(), before);
        QCOMPARE(displayVersion(), QString("3.0.2"));
    }

    // A fresh machine root, and one seeded before machines had identities, gets an identity of the
    // form Windows writes, and keeps it.
    void freshRootGetsAnIdentity_data()
    {
        // older marks a root seeded before identities existed.
        QTest::addColumn<bool>("older");
        QTest::newRow("fresh root") << false;
        QTest::newRow("root seeded before identities") << true;
    }
    void freshRootGetsAnIdentity()
    {
        QFETCH(bool, older);
        // An empty marker file stands for a root seeded before identities.
        if (older)
            writeFile(root->path() + "/registry/.seeded", QByteArray());
        serve(Channel::write(document("3.0.3")));
        RunResult r = runUpdater({"--channel", "stable", "--check", "--silent"});
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        // Reads the identity straight from the root's HKLM hive.
        const auto read = [this] {
            return hive(root->path(), QStringLiteral("HKEY_LOCAL_MACHINE"))
                ->value(QStringLiteral("SOFTWARE/Microsoft/Cryptography/MachineGuid"))
                .toString();
        };
        const QString guid = read();
        // Lowercase hex in the 8-4-4-4-12 form, with no braces.
        QVERIFY2(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(guid).hasMatch(),
                 qPrintable(guid));
        // A second run must find and keep the identity the first one wrote.
        r = runUpdater({"--channel", "stable", "--check", "--silent"});
        QVERIFY2(r.finished && r.exitCode == 0, r.err.constData());
        QCOMPARE(read(), guid);
    }
};

// A QCoreApplication is enough, and its event loop is what lets ChannelServer answer while
// runServing runs the updater.
QTEST_GUILESS_MAIN(TestChannelEndToEnd)
#include "tst_channel_e2e.moc"
