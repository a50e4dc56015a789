#include "core/chunkblocks.h"
#include "core/chunker.h"
#include "core/chunklist.h"
#include "channel.h"
#include "manifesttrust.h"
#include "installerfolder.h"
#include "needed.h"
#include "objectform.h"
#include "platform/signature.h"
#include "testkey.h"
#include "testroot.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <QXmlStreamReader>
#include <QtTest>

#include <cmath>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using ChunkList::Piece;

namespace {

// nginx serving a published tree with the configuration vx-publish wrote, stopped when it goes.
class Nginx
{
public:
    static QString binary() { return QStringLiteral("/usr/sbin/nginx"); }

    ~Nginx() { stop(); }
    // True once it answers on port, which it is given ten seconds to do.
    bool start(const QString &tree, int port, const QString &conf = QString())
    {
        process.start(binary(), {"-p", tree, "-c", conf.isEmpty() ? tree + "/nginx.conf" : conf, "-g", "daemon off;"});
        if (!process.waitForStarted())
            return false;
        const QDeadlineTimer deadline(10000);
        do {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return true;
            QTest::qWait(50);
        } while (!deadline.hasExpired());
        return false;
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        process.waitForFinished(5000);
    }

private:
    QProcess process;
};

} // namespace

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
    // What a manifest lists for one file: its attributes and, when it has them, its chunks.
    struct Listing
    {
        QStringList attributes;
        bool chunked = false;
        QVector<Piece> pieces;
        QByteArray list;  // SHA-256 of the list file holding them
        int count = -1;
    };
    static Listing listingOf(const QString &manifest, const QString &name)
    {
        Listing found;
        QXmlStreamReader xml(readFile(manifest));
        bool inside = false;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("file"))
                inside = false;
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (xml.name() == QLatin1String("file")) {
                inside = attributes.value(QLatin1String("name")) == name;
                for (const QXmlStreamAttribute &attribute : attributes) {
                    if (inside)
                        found.attributes << attribute.name().toString();
                }
            } else if (inside && xml.name() == QLatin1String("chunks")) {
                found.chunked = true;
                found.list = QByteArray::fromHex(attributes.value(QLatin1String("list")).toLatin1());
                if (attributes.hasAttribute(QLatin1String("count")))
                    found.count = attributes.value(QLatin1String("count")).toInt();
            } else if (inside && xml.name() == QLatin1String("chunk")) {
                Piece piece;
                if (ChunkList::pieceFrom(attributes, &piece))
                    found.pieces << piece;
            }
        }
        return found;
    }
    // A store object decoded as the updater decodes it (a zlib stream or a zstd frame); empty
    // unless it is one whole object of at most limit bytes.
    static QByteArray inflated(const QString &tree, const QByteArray &sha256, qint64 limit)
    {
        bool ok = false;
        const QByteArray bytes = ObjectForm::decode(readFile(tree + QStringLiteral("/www/") + ChunkList::storePath(sha256)), limit, &ok);
        return ok ? bytes : QByteArray();
    }
    // The store's files by path below www/, each with its inode: a file written afresh has another.
    static QMap<QString, quint64> storeFiles(const QString &tree)
    {
        QMap<QString, quint64> files;
        QDirIterator it(tree + QStringLiteral("/www/chunks"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            struct stat status{};
            const QString path = it.next();
            files.insert(path.mid(tree.size() + 5), ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0);
        }
        return files;
    }
    // Every manifest of the version lists data's chunks, inline or in a list file, covering it;
    // each is stored under its SHA-256 as one object (zlib or zstd) of exactly its bytes, as large as
    // listed. A small file has no chunks, and every entry keeps the attributes old updaters read.
    static void checkChunks(const QString &tree, const QString &version, const QByteArray &data, bool whole,
                            bool listFile, QVector<Piece> *pieces)
    {
        const QString folder = tree + QStringLiteral("/www/versions/") + version;
        const QStringList manifests = QDir(folder).entryList({QStringLiteral("manifest*.xml")}, QDir::Files);
        QVERIFY(manifests.size() > 1);
        for (const QString &manifest : manifests) {
            const Listing small = listingOf(folder + QLatin1Char('/') + manifest, QStringLiteral("scenes.txt"));
            const Listing big = listingOf(folder + QLatin1Char('/') + manifest, QStringLiteral("big.pak"));
            const QStringList attributes{"name", "path", "hashCode", "size", "sha256"};
            QCOMPARE(small.attributes, attributes);
            QCOMPARE(big.attributes, attributes);
            QVERIFY(!small.chunked);
            QCOMPARE(big.chunked, !whole);
            QCOMPARE(!big.list.isEmpty(), listFile);
            *pieces = big.pieces;
            if (listFile) {
                QVERIFY(big.pieces.isEmpty());
                const QByteArray document = inflated(tree, big.list, 16 << 20);
                QCOMPARE(Chunker::sha256(document.constData(), document.size()), big.list);
                bool ok = false;
                *pieces = ChunkList::parseDocument(document, &ok);
                QVERIFY(ok);
                QCOMPARE(big.count, pieces->size());
            }
        }
        if (whole)
            return;
        QVERIFY(ChunkList::covers(*pieces, data.size()));
        for (const Piece &piece : *pieces) {
            const QString object = tree + QStringLiteral("/www/") + ChunkList::storePath(piece.sha256);
            QCOMPARE(QFileInfo(object).size(), piece.stored);
            QVERIFY2(inflated(tree, piece.sha256, piece.size) == data.mid(int(piece.offset), int(piece.size)),
                     qPrintable(object));
        }
    }
    // Every file below dir with its bytes, to see that nothing was written.
    static QMap<QString, QByteArray> snapshot(const QString &dir)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, readFile(path));
        }
        return files;
    }
    // A copy of a machine root for a fleet. The installation's large programs are linked rather
    // than copied: an update rewrites only the client's files, and forty copies would be 1.4 GB.
    static bool copyRoot(const QString &from, const QString &to)
    {
        QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            const QString target = to + path.mid(from.size());
            bool ok = QDir().mkpath(QFileInfo(target).absolutePath());
            if (info.isSymLink())
                ok = ok && QFile::link(info.symLinkTarget(), target);
            else if (info.size() > (1 << 20))
                ok = ok && ::link(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0;
            else
                ok = ok && QFile::copy(path, target);
            if (!ok)
                return false;
        }
        return true;
    }
    struct HttpReply
    {
        int status = 0;
        QByteArray head;
        QByteArray body;
    };
    // The request exactly as written: a client library would tidy "..", "%2e" and the like first.
    static HttpReply ask(int port, const QByteArray &method, const QByteArray &target, const QByteArray &headers = {})
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        HttpReply reply;
        if (!socket.waitForConnected(10000))
            return reply;
        socket.write(method + ' ' + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
        QByteArray all;
        while (socket.waitForReadyRead(10000))
            all += socket.readAll();
        all += socket.readAll();
        const int split = all.indexOf("\r\n\r\n");
        reply.head = all.left(split + 2);
        reply.body = split < 0 ? QByteArray() : all.mid(split + 4);
        reply.status = all.mid(9, 3).toInt();
        return reply;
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
        QTest::newRow("vx-publish release -h") << "vx-publish" << QStringList{"release", "-h"} << 0 << "usage: vx-publish release ";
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
        for (const char *size : {"4X", "0", "1.5M", "-1", "4 M", "99999999999G", ""}) {
            QTest::newRow(qPrintable(QStringLiteral("vx-publish, chunk size \"%1\"").arg(QLatin1String(size))))
                << "vx-publish" << QStringList{"--chunk-from", size} << 1
                << "vx-publish: --chunk-from must be a size of at least 16K, as 4M or 1G, or off";
        }
        QTest::newRow("vx-publish, unknown compression") << "vx-publish" << QStringList{"--chunk-compression", "gzip"} << 1
                                                         << "vx-publish: --chunk-compression must be zstd or zlib";
        QTest::newRow("vx-publish, too many inline chunks") << "vx-publish" << QStringList{"--inline-chunks", "4097"} << 1
                                                            << "vx-publish: --inline-chunks must be a number of chunks from 0 to 4096";
        QTest::newRow("vx-publish, inline chunks in K") << "vx-publish" << QStringList{"--inline-chunks", "1K"} << 1
                                                        << "vx-publish: --inline-chunks must be a number of chunks from 0 to 4096";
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

    // What release cannot take: one line and exit code 1, the tree as it was.
    void releaseRefuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        // @TREE@ stands for the published tree.
        const QStringList base{"--out", "@TREE@", "--channel", "stable", "--version", "3.0.2"};
        QTest::newRow("version not published") << QStringList{"--out", "@TREE@", "--channel", "stable", "--version", "3.0.3"}
                                               << "vx-publish: version 3.0.3 is not published in ";
        QTest::newRow("channel name in capitals") << QStringList{"--out", "@TREE@", "--channel", "Stable", "--version", "3.0.2"}
                                                  << "vx-publish: the channel name \"Stable\" must be";
        QTest::newRow("channel name that climbs") << QStringList{"--out", "@TREE@", "--channel", "../stable", "--version", "3.0.2"}
                                                  << "vx-publish: the channel name \"../stable\" must be";
        for (const char *rollout : {"101", "25%", "-1", ""})
            QTest::newRow(qPrintable(QStringLiteral("rollout \"%1\"").arg(QLatin1String(rollout))))
                << base + QStringList{"--rollout", rollout} << "vx-publish: --rollout must be a whole percentage from 0 to 100";
        QTest::newRow("minimum not a version") << base + QStringList{"--minimum", "3.x"} << "vx-publish: --minimum \"3.x\" must be";
        QTest::newRow("minimum above the version") << base + QStringList{"--minimum", "3.0.10"}
                                                   << "vx-publish: --minimum 3.0.10 is above --version 3.0.2";
        QTest::newRow("version not numbers") << QStringList{"--out", "@TREE@", "--channel", "stable", "--version", "3.0.2-rc"}
                                             << "vx-publish: --version \"3.0.2-rc\" must be";
        QTest::newRow("no tree") << QStringList(base.mid(2)) << "vx-publish: option --out is required";
    }
    void releaseRefuses()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        QTemporaryDir work;
        const QString tree = work.path() + QStringLiteral("/tree");
        const RunResult published = publish({"--client", client(work.path() + QStringLiteral("/client"), "render"),
                                             "--version", "3.0.2", "--out", tree});
        QVERIFY2(published.exitCode == 0, published.err.constData());
        QVERIFY(publish({"release", "--out", tree, "--channel", "stable", "--version", "3.0.2"}).exitCode == 0);
        const QMap<QString, QByteArray> before = snapshot(tree);
        args.replaceInStrings(QStringLiteral("@TREE@"), tree);
        const RunResult r = run(bin(QStringLiteral("vx-publish")), QStringList{"release"} + args,
                                QProcessEnvironment::systemEnvironment(), work.path(), 10000);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(said.toUtf8()) && r.err.count('\n') == 1, r.err.constData());
        QVERIFY(r.out.isEmpty());
        QCOMPARE(snapshot(tree), before);
    }

    // A channel released twice, then signed at half the machines with a minimum, served by nginx
    // from a tree whose configuration predates channels: the document as the updater reads it, its
    // signature by the maker's key, the caching each kind of answer allows, the history of both
    // documents and --list.
    void releaseThroughNginx()
    {
        VX_NEED(QFileInfo(Nginx::binary()).isExecutable(), "nginx");
        QTemporaryDir work;
        QFile::setPermissions(work.path(), QFile::permissions(work.path()) | QFile::ReadOther | QFile::ExeOther);
        const int port = freePort();
        const QString tree = work.path() + QStringLiteral("/tree");
        const QString build = client(work.path() + QStringLiteral("/client"), "render");
        writeFile(build + QStringLiteral("/libs/big.pak"), noise(1 << 20, 5));
        const RunResult keys = publish({"keygen", "--out", work.path() + QStringLiteral("/keys")});
        QVERIFY2(keys.exitCode == 0, keys.err.constData());
        const QString key = work.path() + QStringLiteral("/keys/update-key.pem");
        const RunResult published = publish({"--client", build, "--version", "3.0.2", "--out", tree, "--port",
                                             QString::number(port), "--chunk-from", "64K", "--sign-key", key});
        QVERIFY2(published.exitCode == 0, published.err.constData());
        const RunResult none = publish({"release", "--list", "--out", tree});
        QVERIFY2(none.exitCode == 0 && none.out.startsWith("no channel released in "), none.out.constData());
        // A configuration from before channels: release must write the tree's own again.
        const QString confPath = tree + QStringLiteral("/nginx.conf");
        writeFile(confPath, readFile(confPath).replace("location ~ \"^/channels/", "location ~ \"^/old/"));

        // Private to their owner by the umask, yet served: nginx's workers may be another account.
        const mode_t mask = ::umask(077);
        const RunResult first = publish({"release", "--out", tree, "--channel", "stable", "--version", "3.0.2"});
        const RunResult second = publish({"release", "--out", tree, "--channel", "stable", "--version", "3.0.2",
                                          "--rollout", "50", "--minimum", "3.0.1", "--sign-key", key});
        const RunResult beta = publish({"release", "--out", tree, "--channel", "beta", "--version", "3.0.2", "--rollout", "0"});
        ::umask(mask);
        QVERIFY2(first.exitCode == 0 && first.out.startsWith("released 3.0.2 on stable to 100 %, unsigned, valid until "),
                 QByteArray(first.out + first.err).constData());
        QVERIFY2(second.exitCode == 0 && second.out.startsWith("released 3.0.2 on stable to 50 % (minimum 3.0.1), signed until ")
                     && second.out.count('\n') == 1,
                 QByteArray(second.out + second.err).constData());
        QVERIFY2(beta.exitCode == 0, beta.err.constData());

        const QString history = tree + QStringLiteral("/releases/stable/");
        QCOMPARE(QDir(history).entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{"0001.xml", "0002.sig", "0002.xml"}));
        const QVector<Piece> pieces = listingOf(tree + QStringLiteral("/www/versions/3.0.2/manifest.xml"), QStringLiteral("big.pak")).pieces;
        QVERIFY(!pieces.isEmpty());
        Nginx server;
        QVERIFY(server.start(tree, port, confPath));

        const HttpReply document = ask(port, "GET", "/channels/stable.xml");
        QCOMPARE(document.status, 200);
        QCOMPARE(document.body, readFile(history + QStringLiteral("0002.xml")));
        Channel::Document doc;
        QString why;
        QVERIFY2(Channel::parse(document.body, &doc, &why), qPrintable(why));
        QCOMPARE(doc.channel, QStringLiteral("stable"));
        QCOMPARE(doc.version, QStringLiteral("3.0.2"));
        QCOMPARE(doc.rollout, 50);
        QCOMPARE(doc.minimum, QStringLiteral("3.0.1"));
        QCOMPARE(doc.allowDowngrade, false);
        const qint64 lasts = QDateTime::currentDateTimeUtc().secsTo(doc.expires);
        QVERIFY2(lasts > 30 * 86400 - 600 && lasts <= 30 * 86400, qPrintable(QString::number(lasts)));
        const HttpReply signature = ask(port, "GET", "/channels/stable.sig");
        QCOMPARE(signature.status, 200);
        const QList<QByteArray> pinned = ManifestTrust::decodeKeys({QString::fromLatin1(keys.out.trimmed())}).keys;
        QCOMPARE(ManifestTrust::signer(pinned, document.body, ManifestTrust::signatureFrom(signature.body)), 0);
        Channel::Document earlier;
        QVERIFY(Channel::parse(readFile(history + QStringLiteral("0001.xml")), &earlier, &why));
        QVERIFY(earlier.rollout == 100 && earlier.minimum.isEmpty());

        const QList<QPair<QByteArray, QByteArray>> caching{
            {"/getVersionFile.htm?version=3.0.2", "public, max-age=60"},
            {"/getVersionFile.htm?version=3.0.2&signature=1", "public, max-age=60"},
            {"/channels/stable.xml", "public, max-age=60"},
            {"/channels/stable.sig", "public, max-age=60"},
            {"/getVersionStream.htm?path=files/client/libs/render.dll&version=3.0.2", "public, max-age=86400"},
            {"/" + ChunkList::storePath(pieces.first().sha256).toLatin1(), "public, max-age=31536000, immutable"}};
        for (const auto &request : caching) {
            const HttpReply reply = ask(port, "GET", request.first);
            QVERIFY2(reply.status == 200 && reply.head.contains("\r\nCache-Control: " + request.second + "\r\n")
                         && reply.head.count("Cache-Control") == 1,
                     QByteArray(request.first + "\n" + reply.head).constData());
        }
        // Files a looser location would serve.
        const QString channels = tree + QStringLiteral("/www/channels/");
        const QByteArray longName(33, 'a');
        for (const QString &decoy : {QStringLiteral("Stable.xml"), QStringLiteral("stable.txt"), QStringLiteral(".stable.xml.partial-1"),
                                     QString::fromLatin1(longName + ".xml")})
            writeFile(channels + decoy, readFile(channels + QStringLiteral("stable.xml")));
        for (const QByteArray &target : QList<QByteArray>{"/channels/Stable.xml", "/channels/stable.txt", "/channels/.stable.xml.partial-1",
                                                          "/channels/" + longName + ".xml", "/channels/stable", "/channels/",
                                                          "/channels/stable.xml/", "/channels/../nginx.conf", "/channels/%2e%2e/nginx.conf"}) {
            const HttpReply refused = ask(port, "GET", target);
            QVERIFY2((refused.status == 404 || refused.status == 400) && !refused.body.contains("worker_processes"),
                     target.constData());
        }

        // Released again without a key, the old signature goes with the document it signed.
        const RunResult unsigned_ = publish({"release", "--out", tree, "--channel", "stable", "--version", "3.0.2", "--allow-downgrade"});
        QVERIFY2(unsigned_.exitCode == 0 && unsigned_.out.contains("(rollback allowed), unsigned"), unsigned_.out.constData());
        QCOMPARE(ask(port, "GET", "/channels/stable.sig").status, 404);
        QVERIFY(Channel::parse(ask(port, "GET", "/channels/stable.xml").body, &doc, &why) && doc.allowDowngrade);
        server.stop();

        const RunResult listed = publish({"release", "--list", "--out", tree});
        QVERIFY2(listed.exitCode == 0, listed.err.constData());
        const QStringList lines = QString::fromUtf8(listed.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList expected{"beta", "  0001  3.0.2  rollout 0 %  minimum -  rollback no  expires * unsigned  served",
                                   "stable", "  0001  3.0.2  rollout 100 %  minimum -  rollback no  expires * unsigned",
                                   "  0002  3.0.2  rollout 50 %  minimum 3.0.1  rollback no  expires * signed",
                                   "  0003  3.0.2  rollout 100 %  minimum -  rollback allowed  expires * unsigned  served"};
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpression form(QRegularExpression::wildcardToRegularExpression(expected.at(i)));
            QVERIFY2(form.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        }
    }

    // Staged releases of a signed channel, made with vx-publish release and served by nginx, read
    // by the real updater on a fleet of machine roots copied from one installation of 3.0.2, each
    // with its own MachineGuid. At 25 % the machines offered 3.0.3 are those whose bucket is below
    // 25, the same on a second look and about a quarter of the fleet, and a real update changes
    // those and no other; a halt at 0 % offers it to none, a minimum of 3.0.3 to all; 3.0.2
    // released again takes an updated machine back only when the release allows going back.
    void channelRolloutThroughNginx()
    {
        VX_NEED(QFileInfo(Nginx::binary()).isExecutable(), "nginx");
        MachineRoot origin;
        QTemporaryDir work;
        QFile::setPermissions(work.path(), QFile::permissions(work.path()) | QFile::ReadOther | QFile::ExeOther);
        const int port = freePort();
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QString tree = work.path() + QStringLiteral("/tree");
        const RunResult keys = publish({"keygen", "--out", work.path() + QStringLiteral("/keys")});
        QVERIFY2(keys.exitCode == 0, keys.err.constData());
        const QString key = work.path() + QStringLiteral("/keys/update-key.pem");
        for (const QString &version : {QStringLiteral("3.0.2"), QStringLiteral("3.0.3")}) {
            const QString dir = client(work.path() + QStringLiteral("/client-") + version, "render " + version.toUtf8());
            const RunResult published = publish({"--client", dir, "--version", version, "--out", tree, "--port",
                                                 QString::number(port), "--sign-key", key});
            QVERIFY2(published.exitCode == 0, published.err.constData());
        }
        const QString installer = work.path() + QStringLiteral("/installer");
        const RunResult packed = pack({"--client", work.path() + QStringLiteral("/client-3.0.2"), "--out", installer, "--version",
                                       "3.0.2", "--lang", "en_us", "--service", "http://127.0.0.1:9", "--update", base,
                                       "--stall-timeout", "10", "--update-public-key", QString::fromLatin1(keys.out.trimmed())});
        QVERIFY2(packed.exitCode == 0, packed.err.constData());
        QCOMPARE(run(installer + QStringLiteral("/install"), {"--silent"}, origin.environment(), installer).exitCode, 0);
        const QString productDir = QStringLiteral("/Program Files/Vantrix/VantrixZMT/");
        const QString installDir =
            productDir + QDir(origin.path() + productDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);

        // Identities made from the machine's number: the same fleet every run, so its figure
        // cannot flake.
        constexpr int machines = 40;
        const QUuid space = QUuid::createUuidV5(QUuid(), QStringLiteral("channel rollout fleet"));
        QStringList roots;
        QList<int> chosen;
        QList<int> held;
        for (int i = 0; i < machines; ++i) {
            roots << work.path() + QStringLiteral("/fleet/%1").arg(i);
            QVERIFY(copyRoot(origin.path(), roots.last()));
            const QString guid = QUuid::createUuidV5(space, QString::number(i)).toString(QUuid::WithoutBraces);
            hive(roots.last(), QStringLiteral("HKEY_LOCAL_MACHINE"))
                ->setValue(QStringLiteral("SOFTWARE/Microsoft/Cryptography/MachineGuid"), guid);
            (Channel::bucket(guid, QStringLiteral("stable"), QStringLiteral("3.0.3")) < 25 ? chosen : held) << i;
        }
        const double bound = 4 * std::sqrt(machines * 0.25 * 0.75);
        QVERIFY2(std::abs(chosen.size() - machines * 0.25) <= bound && chosen.size() >= 2 && held.size() >= 2,
                 qPrintable(QString::number(chosen.size())));

        Nginx server;
        QVERIFY(server.start(tree, port));

        const auto release = [&](const QStringList &terms) {
            const RunResult r = publish(QStringList{"release", "--out", tree, "--channel", "stable", "--sign-key", key} + terms);
            if (r.exitCode != 0)
                qWarning() << r.err;
            return r.exitCode == 0;
        };
        const auto updater = [&](int i, const QStringList &args) {
            QProcessEnvironment env = origin.environment();
            env.insert(QStringLiteral("VX_SYSROOT"), roots.at(i));
            return run(roots.at(i) + installDir + QStringLiteral("/update.exe"),
                       QStringList{"--channel", "stable", "--silent"} + args, env);
        };
        // What --check says on every machine, in order; a refusal shows as its exit code and words.
        const auto checkFleet = [&] {
            QStringList said;
            for (int i = 0; i < machines; ++i) {
                const RunResult r = updater(i, {"--check"});
                said << (r.exitCode == 0 ? QString::fromUtf8(r.out).trimmed()
                                         : QStringLiteral("exit %1: %2").arg(r.exitCode).arg(QString::fromUtf8(r.err)));
            }
            return said;
        };
        const auto installedFiles = [&](int i) {
            QMap<QString, QByteArray> files;
            const QString dir = roots.at(i) + installDir;
            const QMap<QString, QByteArray> all = snapshot(dir);
            for (auto it = all.cbegin(); it != all.cend(); ++it)
                files.insert(it.key().mid(dir.size()), it.value());
            return files;
        };
        const auto displayVersion = [&](int i) {
            return hive(roots.at(i), QStringLiteral("HKEY_LOCAL_MACHINE"))
                ->value(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/DisplayVersion"))
                .toString();
        };
        // Each machine's line when those in updated run 3.0.3 and the others are told `others`.
        const auto expected = [&](const QList<int> &updated, const QString &others) {
            QStringList lines;
            for (int i = 0; i < machines; ++i)
                lines << (updated.contains(i) ? QStringLiteral("up to date: 3.0.3") : others);
            return lines;
        };

        QVERIFY(release({"--version", "3.0.3", "--rollout", "25"}));
        QStringList lines;
        for (int i = 0; i < machines; ++i)
            lines << (chosen.contains(i) ? QStringLiteral("update available: 3.0.3")
                                         : QStringLiteral("held back: 3.0.3 is rolling out to 25 %"));
        QCOMPARE(checkFleet(), lines);
        QCOMPARE(checkFleet(), lines);

        const QMap<QString, QByteArray> older = installedFiles(0);
        QMap<QString, QByteArray> newer = older;
        newer.insert(QStringLiteral("/libs/render.dll"), "render 3.0.3");
        const QList<int> updated = chosen.mid(0, 2);
        for (const int i : updated + held.mid(0, 2)) {
            const RunResult r = updater(i, {});
            QVERIFY2(r.exitCode == 0, r.err.constData());
            const bool takes = updated.contains(i);
            QVERIFY2(takes || r.out == "held back: 3.0.3 is rolling out to 25 %\n", r.out.constData());
            QCOMPARE(displayVersion(i), takes ? QStringLiteral("3.0.3") : QStringLiteral("3.0.2"));
            QVERIFY(installedFiles(i) == (takes ? newer : older));
        }

        QVERIFY(release({"--version", "3.0.3", "--rollout", "0"}));
        QCOMPARE(checkFleet(), expected(updated, QStringLiteral("held back: 3.0.3 is rolling out to 0 %")));
        QVERIFY(release({"--version", "3.0.3", "--rollout", "0", "--minimum", "3.0.3"}));
        QCOMPARE(checkFleet(), expected(updated, QStringLiteral("update available: 3.0.3")));

        // 3.0.2 again: an updated machine stays until the release allows going back.
        const int back = updated.first();
        for (const bool allowed : {false, true}) {
            QVERIFY(release(QStringList{"--version", "3.0.2"} + (allowed ? QStringList{"--allow-downgrade"} : QStringList())));
            const RunResult r = updater(back, {});
            QVERIFY2(r.exitCode == 0, r.err.constData());
            QVERIFY2(allowed || r.out == "up to date: 3.0.3\n", r.out.constData());
            QCOMPARE(displayVersion(back), allowed ? QStringLiteral("3.0.2") : QStringLiteral("3.0.3"));
            QVERIFY(installedFiles(back) == (allowed ? older : newer));
        }
        server.stop();
    }

    // Two versions of a client with one large file, the second with a few bytes inserted in its
    // middle: the second publish stores only the chunks the store lacked and says that a client of
    // the first fetches just those.
    void publishChunks_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("firstOptions");
        QTest::addColumn<QStringList>("secondOptions");
        QTest::newRow("lists in the manifests") << "3.0.1" << "3.0.2" << QStringList() << QStringList();
        QTest::newRow("list files") << "3.0.1" << "3.0.2" << QStringList{"--inline-chunks", "0"}
                                    << QStringList{"--inline-chunks", "10"};
        QTest::newRow("earlier version sent whole") << "3.0.1" << "3.0.2" << QStringList{"--chunk-from", "off"}
                                                    << QStringList{"--chunk-from", "5M"};
        QTest::newRow("versions in numeric order") << "3.0.9" << "3.0.10" << QStringList() << QStringList();
        QTest::newRow("zlib chunks for updaters before zstd") << "3.0.1" << "3.0.2" << QStringList{"--chunk-compression", "zlib"}
                                                              << QStringList();
    }
    void publishChunks()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QStringList, firstOptions);
        QFETCH(QStringList, secondOptions);
        QTemporaryDir work;
        const QByteArray before = noise(6 << 20, 1);
        QByteArray after = before;
        after.insert(3 << 20, noise(300, 2));
        const QString old = client(work.path() + QStringLiteral("/old"), "render");
        const QString fresh = client(work.path() + QStringLiteral("/new"), "render");
        writeFile(old + QStringLiteral("/libs/big.pak"), before);
        writeFile(fresh + QStringLiteral("/libs/big.pak"), after);
        const QString tree = work.path() + QStringLiteral("/tree");

        const RunResult one = publish(QStringList{"--client", old, "--version", first, "--out", tree} + firstOptions);
        QVERIFY2(one.exitCode == 0, one.err.constData());
        QVERIFY2(one.out.endsWith("\nno earlier version in the tree\n"), one.out.constData());
        const bool whole = firstOptions.contains(QStringLiteral("off"));
        QVector<Piece> held;
        checkChunks(tree, first, before, whole, firstOptions.contains(QStringLiteral("--inline-chunks")), &held);
        if (QTest::currentTestFailed())
            return;
        // Noise is stored in zstd's frames (smaller than zlib's stored blocks) unless zlib is asked for;
        // beside each chunk lies its block list.
        for (const QString &object : storeFiles(tree).keys()) {
            if (object.endsWith(QLatin1String(".blocks")))
                continue;
            QCOMPARE(ObjectForm::isZstd(readFile(tree + QStringLiteral("/www/") + object)),
                     !firstOptions.contains(QStringLiteral("zlib")));
        }
        for (const Piece &piece : held) {
            const QByteArray chunk = before.mid(int(piece.offset), int(piece.size));
            QCOMPARE(readFile(tree + QStringLiteral("/www/") + ChunkBlocks::storePath(piece.sha256)),
                     ChunkBlocks::listOf(chunk.constData(), chunk.size()));
        }
        if (whole) {
            QVERIFY(storeFiles(tree).isEmpty());
            for (const Chunker::Chunk &chunk : Chunker::cutBytes(before))
                held << Piece{chunk.sha256, chunk.offset, chunk.size, 0};
        }
        const QMap<QString, quint64> stored = storeFiles(tree);

        const RunResult two = publish(QStringList{"--client", fresh, "--version", second, "--out", tree} + secondOptions);
        QVERIFY2(two.exitCode == 0, two.err.constData());
        QVector<Piece> pieces;
        checkChunks(tree, second, after, false, secondOptions.contains(QStringLiteral("10")), &pieces);
        if (QTest::currentTestFailed())
            return;
        QSet<QByteArray> known;
        for (const Piece &piece : held)
            known.insert(piece.sha256);
        QSet<QString> expected;
        qint64 fetched = 0;
        for (const Piece &piece : pieces) {
            const QString path = ChunkList::storePath(piece.sha256);
            if (!stored.contains(path))
                expected << path << ChunkBlocks::storePath(piece.sha256);
            if (!known.contains(piece.sha256)) {
                known.insert(piece.sha256);
                fetched += piece.stored;
            }
        }
        const Listing listed = listingOf(tree + QStringLiteral("/www/versions/") + second + QStringLiteral("/manifest.xml"),
                                         QStringLiteral("big.pak"));
        if (!listed.list.isEmpty())
            expected.insert(ChunkList::storePath(listed.list));
        // Only what the store lacked is written; what it held stays untouched.
        QMap<QString, quint64> now = storeFiles(tree);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            QCOMPARE(now.take(it.key()), it.value());
        QCOMPARE(QSet<QString>(now.keyBegin(), now.keyEnd()), expected);
        if (!whole)
            QVERIFY2(expected.size() <= 7, qPrintable(QString::number(expected.size())));
        QVERIFY(fetched > 0 && fetched < after.size() / 10);
        // Of the new chunks only the blocks around the 300 inserted bytes are fetched, and a
        // block list for each chunk at the edge of the change.
        const QRegularExpressionMatch said =
            QRegularExpression(QStringLiteral("\na client of %1 fetches [0-9.]+ (?:KiB|bytes) of 6.0 MiB changed "
                                              "\\([0-9.]+%; (\\d+) of %2 bytes\\)\n$").arg(first).arg(after.size()))
                .match(QString::fromUtf8(two.out));
        QVERIFY2(said.hasMatch(), two.out.constData());
        const qint64 figure = said.captured(1).toLongLong();
        QVERIFY2(figure >= 300 && figure <= 2 * (2 * ChunkBlocks::blockSize + ChunkBlocks::listSize(Chunker::maxSize)),
                 qPrintable(QString::number(figure)));
    }

    // The chunk store as nginx serves it with the generated configuration: an object with the
    // header that lets anyone cache it for good, parts of objects and files on request, and
    // nothing under /chunks/ that is not an object's exact name.
    void storeThroughNginx()
    {
        VX_NEED(QFileInfo(Nginx::binary()).isExecutable(), "nginx");
        QTemporaryDir work;
        QFile::setPermissions(work.path(), QFile::permissions(work.path()) | QFile::ReadOther | QFile::ExeOther);
        const int port = freePort();
        const QString build = client(work.path() + QStringLiteral("/client"), "render");
        const QByteArray big = noise(5 << 20, 3);
        writeFile(build + QStringLiteral("/libs/big.pak"), big);
        const QString tree = work.path() + QStringLiteral("/tree");
        const RunResult published = publish({"--client", build, "--version", "3.0.2", "--out", tree, "--port", QString::number(port)});
        QVERIFY2(published.exitCode == 0, published.err.constData());
        const QVector<Piece> pieces = listingOf(tree + QStringLiteral("/www/versions/3.0.2/manifest.xml"), QStringLiteral("big.pak")).pieces;
        QVERIFY(pieces.size() > 2);
        const QByteArray hex = pieces.at(1).sha256.toHex();
        const QByteArray path = "/" + ChunkList::storePath(pieces.at(1).sha256).toLatin1();
        const QByteArray object = readFile(tree + QStringLiteral("/www") + QString::fromLatin1(path));
        QVERIFY(object.size() > 100);
        // Files an object's name would be if the location were looser than it is.
        const QString store = tree + QStringLiteral("/www/chunks/");
        const QString other = hex.startsWith("00") ? QStringLiteral("01") : QStringLiteral("00");
        for (const QString &decoy : QStringList{QString::fromLatin1(hex.toUpper().left(2) + '/' + hex.toUpper()),
                                     QString::fromLatin1(hex.left(2) + '/' + hex.left(63)),
                                     QString::fromLatin1(hex.left(2) + '/' + hex + '0'),
                                     other + QLatin1Char('/') + QString::fromLatin1(hex),
                                     QString::fromLatin1(hex.left(2) + '/' + hex + ".partial-1"),
                                     QString::fromLatin1(hex.left(2) + '/' + hex + '\n')})
            writeFile(store + decoy, object);

        Nginx server;
        QVERIFY(server.start(tree, port));

        const HttpReply whole = ask(port, "GET", path);
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.body, object);
        QVERIFY2(whole.head.contains("\r\nCache-Control: public, max-age=31536000, immutable\r\n")
                     && whole.head.count("Cache-Control") == 1 && whole.head.contains("\r\nContent-Type: application/octet-stream\r\n"),
                 whole.head.constData());
        const HttpReply part = ask(port, "GET", path, "Range: bytes=10-99\r\n");
        QCOMPARE(part.status, 206);
        QCOMPARE(part.body, object.mid(10, 90));
        QVERIFY2(part.head.contains(QStringLiteral("\r\nContent-Range: bytes 10-99/%1\r\n").arg(object.size()).toLatin1()),
                 part.head.constData());
        const HttpReply file = ask(port, "GET", "/getVersionStream.htm?path=files/client/libs/big.pak&version=3.0.2",
                                   "Range: bytes=1000000-1000999\r\n");
        QCOMPARE(file.status, 206);
        QCOMPARE(file.body, big.mid(1000000, 1000));

        const QByteArray folder = "/chunks/" + hex.left(2);
        for (const QByteArray &target : QList<QByteArray>{"/chunks/" + hex.toUpper().left(2) + "/" + hex.toUpper(),
                                                          folder + "/" + hex.left(63), folder + "/" + hex + "0",
                                                          "/chunks/" + other.toLatin1() + "/" + hex, folder + "/" + hex + ".partial-1",
                                                          folder + "/" + hex + "%0A", folder + "/", QByteArray("/chunks/")}) {
            const HttpReply refused = ask(port, "GET", target);
            QVERIFY2(refused.status == 404 && refused.body.size() < 1000, target.constData());
        }
        // Climbing out: nginx refuses what leaves the root (400) and tidies the rest into another
        // location (404).
        for (const QByteArray &target : QList<QByteArray>{"/chunks/../nginx.conf", "/chunks/%2e%2e/%2e%2e/nginx.conf",
                                                          folder + "/../../nginx.conf", path + "/../../../nginx.conf"}) {
            const HttpReply refused = ask(port, "GET", target);
            QVERIFY2((refused.status == 404 || refused.status == 400) && !refused.body.contains("worker_processes"),
                     target.constData());
        }
        const HttpReply written = ask(port, "PUT", path);
        QCOMPARE(written.status, 403);
        server.stop();
        QCOMPARE(readFile(tree + QStringLiteral("/www") + QString::fromLatin1(path)), object);
    }

    // nginx's workers are never root: published by root, the configuration names an unprivileged
    // account, and nginx serves manifests, signatures, files and chunks through it although the
    // maker's umask and the client's modes kept all of them private; a signing key kept in the tree
    // stays its owner's. Anyone else's workers run as themselves.
    void nginxWorkers()
    {
        VX_NEED(QFileInfo(Nginx::binary()).isExecutable(), "nginx");
        QTemporaryDir work;
        QFile::setPermissions(work.path(), QFile::permissions(work.path()) | QFile::ReadOther | QFile::ExeOther);
        const int port = freePort();
        const QString tree = work.path() + QStringLiteral("/tree");
        const QString key = tree + QStringLiteral("/keys/update-key.pem");
        const mode_t mask = ::umask(077);
        const QString build = client(work.path() + QStringLiteral("/client"), "render");
        writeFile(build + QStringLiteral("/libs/big.pak"), noise(1 << 20, 7));
        const RunResult keys = publish({"keygen", "--out", tree + QStringLiteral("/keys")});
        const RunResult published = publish({"--client", build, "--version", "3.0.2", "--out", tree, "--port",
                                             QString::number(port), "--sign-key", key, "--chunk-from", "64K"});
        ::umask(mask);
        QVERIFY2(keys.exitCode == 0, keys.err.constData());
        QVERIFY2(published.exitCode == 0, published.err.constData());

        const passwd *expected = ::geteuid() != 0 ? ::getpwuid(::geteuid()) : ::getpwnam("www-data");
        if (!expected)
            expected = ::getpwnam("nobody");
        QVERIFY(expected);
        static const QRegularExpression userLine(QStringLiteral("^user (\\S+)( \\S+)?;$"),
                                                 QRegularExpression::MultilineOption);
        QCOMPARE(userLine.match(QString::fromUtf8(readFile(tree + QStringLiteral("/nginx.conf")))).captured(1),
                 QString::fromLocal8Bit(expected->pw_name));

        const QString version = tree + QStringLiteral("/www/versions/3.0.2/");
        const QVector<Piece> pieces = listingOf(version + QStringLiteral("manifest.xml"), QStringLiteral("big.pak")).pieces;
        QVERIFY(!pieces.isEmpty());
        Nginx server;
        QVERIFY(server.start(tree, port));
        const QList<QPair<QByteArray, QString>> served{
            {"/getVersionFile.htm?version=3.0.2", version + QStringLiteral("manifest.xml")},
            {"/getVersionFile.htm?version=3.0.2&signature=1", version + QStringLiteral("manifest.sig")},
            {"/getVersionStream.htm?path=files/client/libs/render.dll&version=3.0.2", build + QStringLiteral("/libs/render.dll")},
            {"/" + ChunkList::storePath(pieces.first().sha256).toLatin1(),
             tree + QStringLiteral("/www/") + ChunkList::storePath(pieces.first().sha256)}};
        for (const auto &request : served) {
            const HttpReply reply = ask(port, "GET", request.first);
            QVERIFY2(reply.status == 200 && reply.body == readFile(request.second), request.first.constData());
        }
        server.stop();
        struct stat status{};
        QVERIFY(::stat(QFile::encodeName(key).constData(), &status) == 0);
        QCOMPARE(status.st_mode & 077, mode_t(0));
    }

    // A large file changed a little in each of two versions, published with vx-publish into one
    // tree and fetched through nginx by the real updater: the bytes nginx served, read from its
    // access log, are what vx-publish said a client of the previous version fetches, and a few
    // percent of the file. With chunk support switched off the updater takes the whole file from
    // the same tree.
    void differentialUpdatesThroughNginx_data()
    {
        QTest::addColumn<bool>("chunks");
        QTest::newRow("with chunks") << true;
        QTest::newRow("chunk support switched off") << false;
    }
    void differentialUpdatesThroughNginx()
    {
        QFETCH(bool, chunks);
        VX_NEED(QFileInfo(Nginx::binary()).isExecutable(), "nginx");
        MachineRoot root;
        QTemporaryDir work;
        QFile::setPermissions(work.path(), QFile::permissions(work.path()) | QFile::ReadOther | QFile::ExeOther);
        const int port = freePort();
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QString tree = work.path() + QStringLiteral("/tree");
        // 1 % of the file changed in each version, and a sixteenth of its 1 MiB per GiB inserted in
        // its middle. The changed places are as long as those of 1 % of a 1 GiB file in 20 places
        // (bench/run measures that one), so that the chunks a change touches beyond its own bytes
        // weigh as they would there.
        QByteArray scene = noise(128 << 20, 5);
        QStringList figures;
        const auto release = [&](const QString &version, int round) {
            if (round > 0) {
                const int places = 3;
                const int place = scene.size() / 100 / places;
                for (int i = 0; i < places; ++i)
                    scene.replace(int(qint64(scene.size()) * i / places + round * 4099), place,
                                  noise(place, quint32(round * 100 + i)));
                scene.insert(scene.size() / 2, noise(1 << 20 >> 4, quint32(round)));
            }
            const QString dir = client(work.path() + QStringLiteral("/client-") + version, "render " + version.toUtf8());
            writeFile(dir + QStringLiteral("/data/scene.pak"), scene);
            const RunResult published = publish({"--client", dir, "--version", version, "--out", tree, "--port", QString::number(port)});
            QVERIFY2(published.exitCode == 0, published.err.constData());
            figures << QString::fromUtf8(published.out);
        };
        release(QStringLiteral("3.0.1"), 0);
        QVERIFY(!QTest::currentTestFailed());
        const QString first = work.path() + QStringLiteral("/client-3.0.1");
        const QString installer = work.path() + QStringLiteral("/installer");
        QCOMPARE(pack({"--client", first, "--out", installer, "--version", "3.0.1", "--service", "http://127.0.0.1:9",
                       "--update", base, "--stall-timeout", "10"}).exitCode, 0);
        QCOMPARE(run(installer + QStringLiteral("/install"), {"--silent"}, root.environment(), installer).exitCode, 0);
        const QString productDir = root.path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT");
        const QString installDir = productDir + QLatin1Char('/') + QDir(productDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot).first();

        Nginx server;
        QVERIFY(server.start(tree, port));
        QProcessEnvironment env = root.environment();
        if (!chunks)
            env.insert(QStringLiteral("VX_UPDATE_CHUNKS"), QStringLiteral("0"));
        const QString accessLog = tree + QStringLiteral("/run/access.log");
        static const QRegularExpression served(QStringLiteral("\"GET (\\S+) [^\"]*\" (\\d{3}) (\\d+)"));
        for (const QString &version : {QStringLiteral("3.0.2"), QStringLiteral("3.0.3")}) {
            release(version, version == QLatin1String("3.0.2") ? 1 : 2);
            QVERIFY(!QTest::currentTestFailed());
            const qint64 logged = QFileInfo(accessLog).size();
            const RunResult update = run(installDir + QStringLiteral("/update.exe"), {version, "--silent"}, env);
            QVERIFY2(update.exitCode == 0, update.err.constData());
            QVERIFY(readFile(installDir + QStringLiteral("/data/scene.pak")) == scene);
            QCOMPARE(readFile(installDir + QStringLiteral("/libs/render.dll")), "render " + version.toUtf8());
            QVERIFY(!QFileInfo::exists(installDir + QStringLiteral("/_VX_CHUNKS")));
            // Every request after the manifest's is a file's or a chunk's.
            qint64 files = 0;
            qint64 chunkBytes = 0;
            int requests = 0;
            for (const QString &line : QString::fromUtf8(readFile(accessLog).mid(int(logged))).split('\n')) {
                const QRegularExpressionMatch m = served.match(line);
                if (!m.hasMatch() || m.captured(1).startsWith(QLatin1String("/getVersionFile.htm")))
                    continue;
                // Ranges only of files, and only for the chunks at the edges of a change.
                const bool range = chunks && m.captured(1).startsWith(QLatin1String("/getVersionStream.htm"));
                QVERIFY2(m.captured(2) == QLatin1String("200") || (range && m.captured(2) == QLatin1String("206")),
                         qPrintable(line));
                ++requests;
                (m.captured(1).startsWith(QLatin1String("/chunks/")) ? chunkBytes : files) += m.captured(3).toLongLong();
            }
            const QString figure = figures.last();
            const qint64 said = QRegularExpression(QStringLiteral("\\((?:[^;]*); (\\d+) of")).match(figure).captured(1).toLongLong();
            if (chunks) {
                QVERIFY2(chunkBytes + files == said, qPrintable(QStringLiteral("%1 + %2 served, said: %3").arg(chunkBytes).arg(files).arg(figure)));
                // Near the changed bytes themselves: the chunks at the edges of each change
                // cost their block lists and a block or two, not whole chunks.
                const qint64 changedBytes = 3 * (scene.size() / 100 / 3) + (1 << 20 >> 4);
                QVERIFY2(chunkBytes + files <= changedBytes + Chunker::averageSize,
                         qPrintable(QStringLiteral("%1 served for %2 changed").arg(chunkBytes + files).arg(changedBytes)));
            } else {
                QCOMPARE(chunkBytes, 0);
                QVERIFY(files > scene.size());
            }
        }
        server.stop();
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
        VX_NEED(QFileInfo(Nginx::binary()).isExecutable(), "nginx");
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

        Nginx server;
        QVERIFY(server.start(tree, port));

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
        const RunResult update = run(installDir + QStringLiteral("/update.exe"), {"3.0.2", "--silent"}, root.environment());
        QVERIFY2(update.exitCode == 0, update.err.constData());
        const QByteArray log = readFile(defaultLog(root.path(), QStringLiteral("update")));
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
        server.stop();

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
