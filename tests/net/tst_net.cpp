#include "fakehttp.h"
#include "needed.h"
#include "net/session.h"
#include "testproxyrun.h"
#include "tlsserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <utility>

using Net::Failure;
Q_DECLARE_METATYPE(Net::Failure)

namespace {

const char *failureName(Failure f)
{
    switch (f) {
    case Failure::None: return "None";
    case Failure::Network: return "Network";
    case Failure::Status: return "Status";
    case Failure::ProxyUnreachable: return "ProxyUnreachable";
    case Failure::ProxyRefused: return "ProxyRefused";
    case Failure::Certificate: return "Certificate";
    case Failure::InsecureRedirect: return "InsecureRedirect";
    case Failure::TooLarge: return "TooLarge";
    case Failure::Aborted: return "Aborted";
    }
    return "?";
}

// The variables that choose a proxy or the trusted certificates; each test sets its own.
const char *const steeringVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                                         "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"};

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct Answer
{
    bool finished = false;
    Failure failure = Failure::None;
    int status = 0;
    qint64 contentLength = -1;
    QByteArray body;
    QString error;
    QUrl url;
    int finishedSignals = 0;
    bool readAfterFinished = false;
    bool isFinished = false;
};

// Runs one transfer to its end in the test's event loop, reading as the answer arrives.
Answer collect(Net::Transfer *t, int timeoutMs = 60000)
{
    Answer a;
    QEventLoop loop;
    QObject::connect(t, &Net::Transfer::readyRead, &loop, [&] {
        a.readAfterFinished = a.readAfterFinished || a.finishedSignals > 0;
        a.body += t->readAll();
    });
    QObject::connect(t, &Net::Transfer::finished, &loop, [&] {
        ++a.finishedSignals;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    a.finished = a.finishedSignals > 0;
    // Whatever is still queued for the transfer is let through, to see that nothing follows.
    QCoreApplication::processEvents();
    a.body += t->readAll();
    a.failure = t->failure();
    a.status = t->status();
    a.contentLength = t->contentLength();
    a.error = t->errorString();
    a.url = t->url();
    a.isFinished = t->isFinished();
    delete t;
    return a;
}

// Answers each GET with a fixed body, its bytes spread over several writes at random moments,
// and now and then breaks the connection mid-body: answers a transfer may be cut off anywhere in.
class DribblingServer : public QTcpServer
{
public:
    explicit DribblingServer(QRandomGenerator &random)
        : random(random)
    {
        for (int i = 0; i < body.size(); ++i)
            body[i] = char(i * 7 + i / 251);
        listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/dribble").arg(serverPort()); }

    QByteArray body = QByteArray(48 * 1024, '\0');
    bool breaking = true;   // one answer in ten is cut off

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        auto buffer = std::make_shared<QByteArray>();
        auto busy = std::make_shared<bool>(false);
        auto serveNext = std::make_shared<std::function<void()>>();
        *serveNext = [this, socket, buffer, busy, serveNext] {
            const int end = buffer->indexOf("\r\n\r\n");
            if (*busy || end < 0)
                return;
            buffer->remove(0, end + 4);
            *busy = true;
            const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                      + QByteArray::number(body.size()) + "\r\n\r\n" + body;
            const bool breakOff = breaking && random.bounded(10) == 0;
            QList<int> cuts{0, answer.size()};
            for (int i = 0; i < 6; ++i)
                cuts << random.bounded(answer.size());
            std::sort(cuts.begin(), cuts.end());
            int delay = 0;
            for (int i = 0; i + 1 < cuts.size(); ++i) {
                delay += random.bounded(8);
                const QByteArray piece = answer.mid(cuts[i], cuts[i + 1] - cuts[i]);
                const bool last = i + 2 == cuts.size();
                QTimer::singleShot(delay, socket, [socket, piece, last, breakOff, busy, serveNext] {
                    if (socket->state() != QAbstractSocket::ConnectedState)
                        return;   // the client went
                    if (last && breakOff) {
                        socket->abort();
                        return;
                    }
                    socket->write(piece);
                    if (last && *serveNext) {
                        *busy = false;
                        (*serveNext)();
                    }
                });
            }
        };
        connect(socket, &QTcpSocket::readyRead, this, [socket, buffer, serveNext] {
            *buffer += socket->readAll();
            (*serveNext)();
        });
        connect(socket, &QTcpSocket::disconnected, socket, [socket, serveNext] {
            *serveNext = nullptr;   // the cycle through the captures ends with the connection
            socket->deleteLater();
        });
    }

private:
    QRandomGenerator &random;
};

} // namespace

// The network seam against real servers on 127.0.0.1: nginx over http and https (HTTP/2 offered),
// vx_testproxy as the proxy, and small servers of the test's own where timing matters.
class TestNet : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> served;
    std::unique_ptr<TestSupport::FakeHttp> receiver;
    std::unique_ptr<TestSupport::TlsServer> server;
    std::unique_ptr<TestSupport::TestProxy> proxy;
    QHash<QString, QByteArray> files;
    quint16 closed = 0;
    static constexpr const char *credentials = "u:p";
    static constexpr const char *mappedHost = "updates.vx-test";

    void serve(const QString &name, const QByteArray &bytes)
    {
        const QString path = served->path() + "/" + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
        files.insert(name, bytes);
    }

    static QByteArray randomBytes(int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        return bytes;
    }

    // The addresses a row names: {http} and {https} are nginx, {wrongname} its port whose
    // certificate is for another name, {mapped...} nginx under a name only the proxy knows,
    // {receiver} the server that records POSTs, {proxy} the proxy with the right credentials.
    QString expand(QString s) const
    {
        const QString mapped = QString::fromLatin1(mappedHost);
        return s.replace("{http}", QStringLiteral("http://127.0.0.1:%1").arg(server->httpPort))
            .replace("{https}", QStringLiteral("https://127.0.0.1:%1").arg(server->httpsPort))
            .replace("{localhost}", QStringLiteral("https://localhost:%1").arg(server->httpsPort))
            .replace("{wrongname}", QStringLiteral("https://127.0.0.1:%1").arg(server->wrongNamePort))
            .replace("{mappedhttp}", QStringLiteral("http://%1:%2").arg(mapped).arg(server->httpPort))
            .replace("{mappedhttps}", QStringLiteral("https://%1:%2").arg(mapped).arg(server->httpsPort))
            .replace("{mappedtls}", QStringLiteral("%1:%2").arg(mapped).arg(server->httpsPort))
            .replace("{mappedreceiver}", QStringLiteral("http://%1:%2").arg(mapped).arg(QUrl(receiver->base()).port()))
            .replace("{receiver}", receiver->base())
            .replace("{closed}", QStringLiteral("http://127.0.0.1:%1").arg(closed))
            .replace("{proxy}", QStringLiteral("http://%1@127.0.0.1:%2").arg(credentials).arg(proxy->port))
            .replace("{wrongpassword}", QStringLiteral("http://u:wrong@127.0.0.1:%1").arg(proxy->port))
            .replace("{closedproxy}", QStringLiteral("http://127.0.0.1:%1").arg(closed));
    }

    static void clearSteering()
    {
        for (const char *name : steeringVariables)
            qunsetenv(name);
    }

    void trust() { qputenv("SSL_CERT_FILE", server->authority().toLocal8Bit()); }

    // nginx's log lines since the mark, for requests whose line holds what.
    QList<QByteArray> accessSince(int mark, const QByteArray &what) const
    {
        QList<QByteArray> out;
        const QList<QByteArray> all = server->accessLog();
        for (int i = mark; i < all.size(); ++i)
            if (all[i].contains(what))
                out << all[i];
        return out;
    }

private slots:
    void initTestCase()
    {
        VX_NEED(TestSupport::TlsServer::available(), "nginx and openssl");
        served = std::make_unique<QTemporaryDir>();
        serve("small", "a small answer\n");
        serve("medium", randomBytes(1024 * 1024));
        serve("large", randomBytes(24 * 1024 * 1024));
        for (int i = 0; i < 40; ++i)
            serve(QStringLiteral("many/%1").arg(i), "file " + QByteArray::number(i) + "\n");
        receiver = std::make_unique<TestSupport::FakeHttp>();
        const QString locations = QStringLiteral(R"(
    location = /moved { return 301 /small; }
    location = /to-http { return 302 http://127.0.0.1:@HTTP@/small; }
    location = /to-https { return 302 https://127.0.0.1:@HTTPS@/small; }
    location = /to-ftp { return 302 ftp://127.0.0.1:@HTTP@/small; }
    location = /broken { return 500; }
    location /post/ { proxy_pass %1/; client_max_body_size 16m; }
    location /slow/ { alias %2/; limit_rate 4m; }
)").arg(receiver->base(), served->path());
        server = std::make_unique<TestSupport::TlsServer>(served->path(), locations, QStringList{mappedHost});
        QVERIFY2(server->ready(), qPrintable(server->error()));
        proxy = std::make_unique<TestSupport::TestProxy>(QStringList{"--user", credentials, "--map", QStringLiteral("%1=127.0.0.1").arg(mappedHost)});
        QVERIFY2(proxy->port != 0, "vx_testproxy tells no port");
        closed = closedPort();
    }
    void init() { clearSteering(); }
    void cleanup() { clearSteering(); }
    void cleanupTestCase()
    {
        proxy.reset();
        server.reset();
    }

    // One GET per row, each with a session of its own made after the row's environment is set.
    // proxyLog: what the proxy must have logged for the row; empty: that the request did not
    // reach the proxy at all.
    void get_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("proxySetting");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<int>("status");     // -1: any
        QTest::addColumn<QString>("file");   // the body expected: a served file's name
        QTest::addColumn<QString>("proxyLog");
        const QStringList none;
        QTest::newRow("http small") << "{http}/small" << "" << none << false << Failure::None << 200 << "small" << "";
        QTest::newRow("http large") << "{http}/large" << "" << none << false << Failure::None << 200 << "large" << "";
        QTest::newRow("https small") << "{https}/small" << "" << none << true << Failure::None << 200 << "small" << "";
        QTest::newRow("https large") << "{https}/large" << "" << none << true << Failure::None << 200 << "large" << "";
        QTest::newRow("https by host name") << "{localhost}/small" << "" << none << true << Failure::None << 200 << "small" << "";
        QTest::newRow("redirect followed") << "{http}/moved" << "" << none << false << Failure::None << 200 << "small" << "";
        QTest::newRow("https redirect followed") << "{https}/moved" << "" << none << true << Failure::None << 200 << "small" << "";
        QTest::newRow("http to https redirect followed") << "{http}/to-https" << "" << none << true << Failure::None << 200 << "small" << "";
        QTest::newRow("certificate for another name") << "{wrongname}/small" << "" << none << true << Failure::Certificate << -1 << "" << "";
        QTest::newRow("unknown authority") << "{https}/small" << "" << none << false << Failure::Certificate << -1 << "" << "";
        QTest::newRow("https to http redirect") << "{https}/to-http" << "" << none << true << Failure::InsecureRedirect << -1 << "" << "";
        QTest::newRow("redirect to ftp") << "{http}/to-ftp" << "" << none << false << Failure::InsecureRedirect << -1 << "" << "";
        QTest::newRow("not found") << "{http}/missing" << "" << none << false << Failure::Status << 404 << "" << "";
        QTest::newRow("not found over HTTP/2") << "{https}/missing" << "" << none << true << Failure::Status << 404 << "" << "";
        QTest::newRow("server error") << "{http}/broken" << "" << none << false << Failure::Network << -1 << "" << "";
        QTest::newRow("connection refused") << "{closed}/small" << "" << none << false << Failure::Network << 0 << "" << "";

        QTest::newRow("proxy") << "{mappedhttp}/small" << "{proxy}" << none << false << Failure::None << 200 << "small"
                               << "GET {mappedhttp}/small HTTP/1.1";
        QTest::newRow("proxy tunnel") << "{mappedhttps}/small" << "{proxy}" << none << true << Failure::None << 200 << "small"
                                      << "CONNECT {mappedtls} HTTP/1.1";
        QTest::newRow("proxy, wrong password") << "{mappedhttp}/small" << "{wrongpassword}" << none << false
                                               << Failure::ProxyRefused << -1 << "" << "GET {mappedhttp}/small";
        QTest::newRow("proxy tunnel, wrong password") << "{mappedhttps}/small" << "{wrongpassword}" << none << true
                                                      << Failure::ProxyRefused << -1 << "" << "CONNECT {mappedtls}";
        QTest::newRow("proxy closed") << "{http}/small" << "{closedproxy}" << none << false << Failure::ProxyUnreachable
                                      << -1 << "" << "";
        QTest::newRow("proxy closed, https") << "{https}/small" << "{closedproxy}" << none << true
                                             << Failure::ProxyUnreachable << -1 << "" << "";
        QTest::newRow("configured proxy before the environment's")
            << "{mappedhttp}/small" << "{proxy}" << QStringList{"http_proxy={closedproxy}"} << false << Failure::None
            << 200 << "small" << "GET {mappedhttp}/small";
        QTest::newRow("direct despite the environment")
            << "{http}/small" << "direct" << QStringList{"http_proxy={closedproxy}", "https_proxy={closedproxy}", "all_proxy={closedproxy}"}
            << false << Failure::None << 200 << "small" << "";
        QTest::newRow("direct despite the environment, https")
            << "{https}/small" << "direct" << QStringList{"http_proxy={closedproxy}", "https_proxy={closedproxy}", "all_proxy={closedproxy}"}
            << true << Failure::None << 200 << "small" << "";
        QTest::newRow("http_proxy") << "{mappedhttp}/small" << "" << QStringList{"http_proxy={proxy}"} << false
                                    << Failure::None << 200 << "small" << "GET {mappedhttp}/small";
        QTest::newRow("https_proxy") << "{mappedhttps}/small" << "" << QStringList{"https_proxy={proxy}"} << true
                                     << Failure::None << 200 << "small" << "CONNECT {mappedtls}";
        QTest::newRow("all_proxy") << "{mappedhttp}/small" << "" << QStringList{"all_proxy={proxy}"} << false
                                   << Failure::None << 200 << "small" << "GET {mappedhttp}/small";
        QTest::newRow("no_proxy names the address")
            << "{http}/small" << "" << QStringList{"http_proxy={closedproxy}", "no_proxy=127.0.0.1"} << false
            << Failure::None << 200 << "small" << "";
        QTest::newRow("no_proxy names the domain")
            << "{localhost}/small" << "" << QStringList{"https_proxy={closedproxy}", "no_proxy=example.invalid,localhost"}
            << true << Failure::None << 200 << "small" << "";
        QTest::newRow("no_proxy names another host")
            << "{mappedhttp}/small" << "" << QStringList{"http_proxy={proxy}", "no_proxy=127.0.0.1,localhost"} << false
            << Failure::None << 200 << "small" << "GET {mappedhttp}/small";
        QTest::newRow("environment's proxy closed")
            << "{http}/small" << "" << QStringList{"http_proxy={closedproxy}"} << false << Failure::ProxyUnreachable << -1
            << "" << "";
    }
    void get()
    {
        QFETCH(QString, url);
        QFETCH(QString, proxySetting);
        QFETCH(QStringList, environment);
        QFETCH(bool, trusted);
        QFETCH(Failure, failure);
        QFETCH(int, status);
        QFETCH(QString, file);
        QFETCH(QString, proxyLog);
        if (trusted)
            trust();
        for (const QString &assignment : qAsConst(environment))
            qputenv(assignment.section('=', 0, 0).toLatin1().constData(), expand(assignment.section('=', 1)).toLatin1());
        const int proxyMark = proxy->log().size();

        Net::Options options;
        options.proxy = expand(proxySetting);
        options.stallSeconds = 5;
        Net::Session session(options);
        const QUrl asked(expand(url));
        QElapsedTimer clock;
        clock.start();
        const Answer a = collect(session.get(asked));

        QVERIFY2(a.finished, "no end within a minute");
        QCOMPARE(a.finishedSignals, 1);
        QVERIFY(a.isFinished);
        QVERIFY(!a.readAfterFinished);
        QVERIFY2(a.failure == failure, qPrintable(QStringLiteral("%1 instead of %2: %3 (after %4 ms)")
                                                     .arg(failureName(a.failure), failureName(failure), a.error)
                                                     .arg(clock.elapsed())));
        if (status >= 0)
            QCOMPARE(a.status, status);
        QCOMPARE(a.url, asked);
        if (failure == Failure::None) {
            QVERIFY(a.body == files.value(file));   // not QCOMPARE: 24 MiB in a message helps no one
            QCOMPARE(a.contentLength, qint64(a.body.size()));
        } else {
            QVERIFY2(a.body.isEmpty(), a.body.left(200).constData());
            QVERIFY(!a.error.isEmpty());
        }
        const QList<QByteArray> logged = proxy->log().mid(proxyMark);
        if (proxyLog.isEmpty()) {
            QVERIFY2(logged.isEmpty(), logged.value(0).constData());
        } else {
            const QByteArray expected = expand(proxyLog).toLatin1();
            QVERIFY2(std::any_of(logged.begin(), logged.end(), [&](const QByteArray &l) { return l.startsWith(expected); }),
                     qPrintable("the proxy logged " + QString::fromLatin1(logged.join(" | "))));
        }
    }

    // Many requests to one server: over TLS they share one HTTP/2 connection, at the same time;
    // in plain HTTP they take turns on one kept-alive HTTP/1.1 connection.
    void oneConnection_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<QByteArray>("protocol");
        QTest::newRow("https, HTTP/2 multiplexed") << "{https}" << true << QByteArray("HTTP/2.0");
        QTest::newRow("http, HTTP/1.1 kept alive") << "{http}" << false << QByteArray("HTTP/1.1");
    }
    void oneConnection()
    {
        QFETCH(QString, base);
        QFETCH(bool, atOnce);
        QFETCH(QByteArray, protocol);
        trust();
        const int mark = server->accessLog().size();
        Net::Session session;
        const int count = 40;
        QHash<Net::Transfer *, QByteArray> bodies;   // the address of a deleted one comes again
        int done = 0;
        QStringList wrong;
        QEventLoop loop;
        std::function<void(int)> start = [&](int i) {
            Net::Transfer *t = session.get(QUrl(expand(base) + QStringLiteral("/many/%1").arg(i)));
            QObject::connect(t, &Net::Transfer::readyRead, &loop, [&, t] { bodies[t] += t->readAll(); });
            QObject::connect(t, &Net::Transfer::finished, &loop, [&, t, i] {
                const QByteArray body = bodies.take(t) + t->readAll();
                if (t->failed() || body != files.value(QStringLiteral("many/%1").arg(i)))
                    wrong << QStringLiteral("many/%1: %2 %3").arg(i).arg(failureName(t->failure()), t->errorString());
                t->deleteLater();
                if (++done == count)
                    loop.quit();
                else if (!atOnce)
                    start(done);
            });
        };
        if (atOnce) {
            for (int i = 0; i < count; ++i)
                start(i);
        } else {
            start(0);
        }
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(done, count);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));

        // nginx logs a request once its answer is sent, which may be after it arrived.
        QTRY_COMPARE_WITH_TIMEOUT(accessSince(mark, "/many/").size(), count, 5000);
        const QList<QByteArray> lines = accessSince(mark, "/many/");
        QSet<QByteArray> connections;
        for (const QByteArray &line : lines) {
            QVERIFY2(line.split(' ').value(1) == protocol, line.constData());
            connections.insert(line.split(' ').value(0));
        }
        QVERIFY2(connections.size() == 1, qPrintable(QStringLiteral("%1 connections for %2 requests").arg(connections.size()).arg(count)));
    }

    // A reader that stops reading holds the transfer at about readBuffer unread bytes, for longer
    // than a stall, and the rest follows intact once it reads again.
    void pausedUntilRead_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << "{http}/large";
        QTest::newRow("https, HTTP/2") << "{https}/large";
    }
    void pausedUntilRead()
    {
        QFETCH(QString, url);
        trust();
        Net::Options options;
        options.readBuffer = 256 * 1024;
        options.stallSeconds = 2;
        Net::Session session(options);
        std::unique_ptr<Net::Transfer> t(session.get(QUrl(expand(url))));
        QSignalSpy firstBytes(t.get(), &Net::Transfer::readyRead);
        QSignalSpy finished(t.get(), &Net::Transfer::finished);
        QVERIFY(firstBytes.wait(30000));
        QTest::qWait(options.stallSeconds * 1000 + 1500);
        QCOMPARE(finished.count(), 0);
        QByteArray body = t->readAll();
        QVERIFY2(body.size() <= 2 * options.readBuffer, qPrintable(QStringLiteral("%1 bytes held unread").arg(body.size())));
        QObject::connect(t.get(), &Net::Transfer::readyRead, [&] { body += t->readAll(); });
        QVERIFY(finished.count() == 1 || finished.wait(60000));
        body += t->readAll();
        QVERIFY2(!t->failed(), qPrintable(QString::fromLatin1(failureName(t->failure())) + ": " + t->errorString()));
        QVERIFY(body == files.value("large"));
    }

    // A server that stops sending fails the transfer once nothing arrived for stallSeconds, and so
    // does one that never completes the connection's handshake.
    void stalled_data()
    {
        QTest::addColumn<bool>("accepting");
        QTest::addColumn<QByteArray>("sent");   // what the server sends before it falls silent
        QTest::newRow("handshake never completes") << false << QByteArray();
        QTest::newRow("no answer") << true << QByteArray();
        QTest::newRow("head only") << true << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        QTest::newRow("half a body") << true << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(500, 'x'));
    }
    void stalled()
    {
        QFETCH(bool, accepting);
        QFETCH(QByteArray, sent);
        QTcpServer silent;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = silent.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s, sent] {
                    if (s->readAll().contains("\r\n\r\n"))
                        s->write(sent);
                });
            }
        });
        // A listener that never accepts, its queue filled: the kernel drops further handshakes.
        std::unique_ptr<int, void (*)(int *)> listener(new int(::socket(AF_INET, SOCK_STREAM, 0)), [](int *fd) {
            ::close(*fd);
            delete fd;
        });
        QList<std::shared_ptr<QTcpSocket>> fillers;
        quint16 port = 0;
        if (accepting) {
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            port = silent.serverPort();
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            QVERIFY(::bind(*listener, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(*listener, 0) == 0
                    && ::getsockname(*listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
            port = ntohs(address.sin_port);
            for (int i = 0; i < 4; ++i) {
                fillers << std::make_shared<QTcpSocket>();
                fillers.last()->connectToHost(QHostAddress::LocalHost, port);
            }
            QTest::qWait(300);
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY2(!probe.waitForConnected(500), "the kernel still completes handshakes on a full queue");
        }
        Net::Options options;
        options.stallSeconds = 1;
        Net::Session session(options);
        QElapsedTimer clock;
        clock.start();
        const Answer a = collect(session.get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port))), 30000);
        QVERIFY2(a.finished, "no end within 30 s");
        QVERIFY2(a.failure == Failure::Network, failureName(a.failure));
        QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    // The caller's own headers reach the server: a range asked for is what a resumed download
    // gets, a partial answer being a success.
    void range_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("from");   // where the body starts in the file
        QTest::newRow("http") << "{http}/medium" << QByteArray("bytes=1000-") << Failure::None << 206 << 1000;
        QTest::newRow("https, HTTP/2") << "{https}/medium" << QByteArray("bytes=524288-") << Failure::None << 206 << 524288;
        QTest::newRow("past the end") << "{http}/medium" << QByteArray("bytes=2000000-") << Failure::Status << 416 << 0;
    }
    void range()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, range);
        QFETCH(Failure, failure);
        QFETCH(int, status);
        QFETCH(int, from);
        trust();
        Net::Session session;
        const Answer a = collect(session.get(QUrl(expand(url)), {{"Range", range}}));
        QVERIFY2(a.failure == failure, qPrintable(QString::fromLatin1(failureName(a.failure)) + ": " + a.error));
        QCOMPARE(a.status, status);
        if (failure == Failure::None) {
            QVERIFY(a.body == files.value("medium").mid(from));
            QCOMPARE(a.contentLength, qint64(a.body.size()));
        }
    }

    // What the installer's report and the uninstaller's survey send arrives whole, directly and
    // through the proxy, in plain HTTP and over TLS.
    void post_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("proxySetting");
        QTest::addColumn<QByteArray>("path");   // as the receiver sees it
        QTest::newRow("http") << "{receiver}/report" << "" << QByteArray("/report");
        QTest::newRow("https, HTTP/2") << "{https}/post/survey" << "" << QByteArray("/survey");
        QTest::newRow("proxy") << "{mappedreceiver}/report" << "{proxy}" << QByteArray("/report");
        QTest::newRow("proxy tunnel") << "{mappedhttps}/post/survey" << "{proxy}" << QByteArray("/survey");
    }
    void post()
    {
        QFETCH(QString, url);
        QFETCH(QString, proxySetting);
        QFETCH(QByteArray, path);
        trust();
        Net::Options options;
        options.proxy = expand(proxySetting);
        Net::Session session(options);
        // Zero bytes and more than one write's worth, so that nothing treats it as text or a line.
        const QByteArray body = QByteArray("form=1&text=\0\r\n", 15) + randomBytes(300 * 1024);
        receiver->requests.clear();
        const Answer a = collect(session.post(QUrl(expand(url)), body, "application/x-vx-report"));
        QVERIFY2(a.failure == Failure::None, qPrintable(QString::fromLatin1(failureName(a.failure)) + ": " + a.error));
        QCOMPARE(a.body, QByteArray("{}"));
        QCOMPARE(receiver->requests.size(), 1);
        const TestSupport::HttpRequest r = receiver->requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.target, path);
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/x-vx-report"));
        QVERIFY2(r.body == body, qPrintable(QStringLiteral("%1 bytes arrived of %2").arg(r.body.size()).arg(body.size())));
    }

    // Transfers ended by their owner at random points: before they connect, while the answer's
    // head or body arrives, inside their own readyRead and finished, before and after they
    // finished; over HTTP/1.1 and HTTP/2 streams sharing a connection, and from a server that
    // breaks connections off. Nothing may crash (run under AddressSanitizer), the promises of
    // the interface hold, and whatever finished whole arrived whole.
    void lifetime()
    {
        trust();
        const quint64 seed = qEnvironmentVariableIsSet("VX_SEED") ? qgetenv("VX_SEED").toULongLong() : QRandomGenerator::global()->generate64();
        qInfo("seed %llu (VX_SEED repeats it)", static_cast<unsigned long long>(seed));
        QRandomGenerator random(seed);
        DribblingServer dribbling(random);
        struct Source
        {
            QUrl url;
            QByteArray body;
        };
        // The slow ones (a quarter of a second) are where an owner lets go mid-body.
        const QList<Source> sources{{QUrl(expand("{http}/small")), files.value("small")},
                                    {QUrl(expand("{http}/slow/medium")), files.value("medium")},
                                    {QUrl(expand("{https}/small")), files.value("small")},
                                    {QUrl(expand("{https}/medium")), files.value("medium")},
                                    {QUrl(expand("{https}/slow/medium")), files.value("medium")},
                                    {QUrl(dribbling.url()), dribbling.body}};
        // ...Later: after a delay from the start; ...WhileReading: after a delay from the first bytes.
        enum Action { DeleteAtOnce, AbortAtOnce, DeleteLater, AbortLater, DeleteWhileReading, AbortWhileReading,
                      DeleteInReadyRead, AbortInReadyRead, DeleteInFinished, ReadToEnd, Actions };
        struct Run
        {
            int source;
            Action action;
            int at;   // the readyRead to act in, or the delay in ms
            int readyReads = 0;
            int finishes = 0;
            bool released = false;
            bool actedOn = false;   // aborted or released by its owner
            bool timed = false;     // a timer is to act on it
            QByteArray body;
        };

        const int total = 1000;
        const int parallel = 32;
        int started = 0, released = 0, destroyed = 0, whole = 0, broken = 0;
        int beforeBytes = 0, midBody = 0, afterEnd = 0;   // where the owner stepped in
        QStringList violations;
        QEventLoop loop;
        Net::Options options;
        options.stallSeconds = 10;
        auto session = std::make_unique<Net::Session>(options);
        bool pumping = false;
        std::function<void()> pump;

        auto actOn = [&](Run &run) {
            if (!std::exchange(run.actedOn, true))
                ++(run.finishes > 0 ? afterEnd : run.readyReads > 0 ? midBody : beforeBytes);
        };
        auto release = [&](Run &run, Net::Transfer *t, bool now) {
            if (run.released)
                return;
            actOn(run);
            run.released = true;
            ++released;
            if (now)
                delete t;
            else
                t->deleteLater();
            pump();
        };
        auto abortChecked = [&](Run &run, Net::Transfer *t) {
            actOn(run);
            const int before = run.finishes;
            const Failure failure = t->failure();
            t->abort();
            // A failure decided before the call but not yet told stays what it was.
            const bool aborted = t->failure() == Failure::Aborted || (failure != Failure::None && t->failure() == failure);
            if (before == 0 && (run.finishes != 1 || !t->isFinished() || !aborted))
                violations << QStringLiteral("abort before the end: %1 finished(), %2").arg(run.finishes).arg(failureName(t->failure()));
            if (before == 1 && (run.finishes != 1 || t->failure() != failure))
                violations << QStringLiteral("abort after the end: %1 finished(), %2 became %3")
                                  .arg(run.finishes).arg(failureName(failure), failureName(t->failure()));
        };
        auto startOne = [&] {
            auto run = std::make_shared<Run>();
            run->source = random.bounded(sources.size());
            run->action = Action(random.bounded(int(Actions)));
            const bool delayed = run->action == DeleteLater || run->action == AbortLater || run->action == DeleteWhileReading
                || run->action == AbortWhileReading;
            run->at = delayed ? random.bounded(300) : 1 + random.bounded(16);
            ++started;
            Net::Transfer *t = session->get(sources[run->source].url);
            connect(t, &QObject::destroyed, &loop, [&] { ++destroyed; });
            auto actLater = [&, run, t] {
                run->timed = true;
                QTimer::singleShot(run->at, t, [&, run, t] {
                    const bool abort = run->action == AbortLater || run->action == AbortWhileReading;
                    if (abort)
                        abortChecked(*run, t);
                    release(*run, t, !abort);
                });
            };
            connect(t, &Net::Transfer::readyRead, &loop, [&, run, t, actLater] {
                ++run->readyReads;
                if (run->finishes > 0)
                    violations << "readyRead after finished";
                run->body += t->readAll();
                if (run->readyReads == run->at && run->action == DeleteInReadyRead)
                    release(*run, t, true);
                else if (run->readyReads == run->at && run->action == AbortInReadyRead)
                    abortChecked(*run, t);
                else if (run->readyReads == 1 && (run->action == DeleteWhileReading || run->action == AbortWhileReading))
                    actLater();
            });
            connect(t, &Net::Transfer::finished, &loop, [&, run, t] {
                if (++run->finishes > 1)
                    violations << "finished twice";
                run->body += t->readAll();
                if (!t->failed()) {
                    if (run->body == sources[run->source].body)
                        ++whole;
                    else
                        violations << QStringLiteral("%1: %2 bytes of %3 and no failure").arg(sources[run->source].url.toString())
                                          .arg(run->body.size()).arg(sources[run->source].body.size());
                } else if (t->failure() != Failure::Aborted) {
                    ++broken;
                }
                if (run->action == DeleteInFinished)
                    release(*run, t, true);
                else if (!run->timed)
                    release(*run, t, false);
            });
            switch (run->action) {
            case DeleteAtOnce:
                release(*run, t, true);
                break;
            case AbortAtOnce:
                abortChecked(*run, t);
                release(*run, t, true);
                break;
            case DeleteLater:
            case AbortLater:
                actLater();
                break;
            default:
                break;
            }
        };
        pump = [&] {
            if (pumping)
                return;
            pumping = true;
            while (started < total && started - released < parallel)
                startOne();
            pumping = false;
            if (destroyed == total || released == total)
                loop.quit();
        };
        QTimer::singleShot(0, &loop, [&] { pump(); });
        QTimer::singleShot(240000, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(released, total);
        QTRY_COMPARE_WITH_TIMEOUT(destroyed, total, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), 10000);
        qInfo("released %d before the first bytes, %d mid-body, %d after the end; %d whole, %d broken off",
              beforeBytes, midBody, afterEnd, whole, broken);
        QVERIFY2(violations.isEmpty(), qPrintable(QStringLiteral("%1 times: ").arg(violations.size()) + violations.mid(0, 5).join("; ")));
        QVERIFY2(whole > 0, "no transfer ran to its end");

        // The pool still serves after the churn, on each kind of connection.
        dribbling.breaking = false;
        for (const Source &source : sources) {
            const Answer a = collect(session->get(source.url));
            QVERIFY2(a.failure == Failure::None, qPrintable(source.url.toString() + ": " + failureName(a.failure) + " " + a.error));
            QVERIFY(a.body == source.body);
        }
    }
};

QTEST_GUILESS_MAIN(TestNet)
#include "tst_net.moc"
