/*
 * Runs the Fetcher download client against a local ScriptedServer that answers each request head
 * with bytes the test chooses, then compares the failure flag, status and body the client reports.
 * The server splits incoming data at each blank line, counts requests and connections, and asks
 * two callbacks for the reply and for whether to hang up afterwards. fetch() starts all requests
 * at once on one event loop and files each outcome under its index. Table rows cover the body
 * framings and malformed replies; further tests cover pipelined requests lost to a close, a
 * redirect and a port with no listener.
 */
#include "fetch.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The plain HTTP/1.1 client the downloads use, against a server that answers each request with
// the bytes a row gives: the forms of an answer, and servers that break off, lie or close early.
class ScriptedServer : public QTcpServer
{
public:
    // Answers the n-th request on a connection (n from 0) with script(n, path); closes the
    // connection after an answer when close(n) says so.
    std::function<QByteArray(int, const QByteArray &)> script;
    // The default keeps every connection open, which the redirect test relies on by setting only
    // script.
    std::function<bool(int)> closeAfter = [](int) { return false; };
    // Request heads parsed across all connections together.
    int requests = 0;
    // Accepted sockets; closedConnectionsSendAgain uses this as a lower bound on reconnects.
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Parented to the server, so sockets still open are destroyed along with it.
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        ++connections;
        // The buffer and the per-connection answer counter sit in shared pointers because the
        // readyRead lambda holds copies and runs once per arrival. A partial head must survive
        // until its blank line arrives, and n restarts at 0 on each new connection.
        auto buffer = std::make_shared<QByteArray>();
        auto served = std::make_shared<int>(0);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, served] {
            *buffer += socket->readAll();
            // One read may hold several pipelined heads, so the loop answers each complete one in
            // order. Everything up to the blank line counts as one request, and no request body is
            // read.
            for (int end; (end = buffer->indexOf("\r\n\r\n")) >= 0;) {
                const QByteArray head = buffer->left(end);
                // Dropping the head plus its four terminator bytes lets the next indexOf find the
                // following request.
                buffer->remove(0, end + 4);
                ++requests;
                const int n = (*served)++;
                // The path is the second space-separated word of the request line, so "GET /a
                // HTTP/1.1" gives "/a"; value(1) yields an empty array when the line has no space.
                socket->write(script(n, head.split(' ').value(1)));
                // Returning after the hang-up leaves any heads still buffered unanswered, which is
                // how closedConnectionsSendAgain forces the client to resend them.
                if (closeAfter(n)) {
                    socket->disconnectFromHost();
                    return;
                }
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

class TestLeanHttp : public QObject
{
    Q_OBJECT
private:
    // failed starts true, so a fetch that never reports before the timeout counts as a failure.
    struct Result
    {
        bool failed = true;
        int status = 0;
        QByteArray body;
        QString error;
    };

    // Fetches the paths at once and waits for every answer.
    static QList<Result> fetch(ScriptedServer &server, const QStringList &paths)
    {
        QNetworkAccessManager manager;
        // Only this helper lets Qt follow redirects; nobodyListening builds its own manager
        // without the policy.
        manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        Fetcher fetcher(&manager, 5);
        QList<Result> results;
        // Counts fetches not yet finished; the loop quits when it drops to zero.
        int open = paths.size();
        QEventLoop loop;
        // Results are filled first, so each lambda can write results[i] whatever order the answers
        // arrive in.
        for (int i = 0; i < paths.size(); ++i)
            results << Result();
        for (int i = 0; i < paths.size(); ++i) {
            Fetch *f = fetcher.get(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(paths.at(i))),
                                   {}, 1 << 20);
            // Body bytes can arrive over several readyRead signals, and a last piece may still be
            // waiting at finished, so both handlers append.
            QObject::connect(f, &Fetch::readyRead, &loop, [f, &results, i] { results[i].body += f->readAll(); });
            QObject::connect(f, &Fetch::finished, &loop, [f, &results, &open, &loop, i] {
                results[i].body += f->readAll();
                results[i].failed = f->failed();
                results[i].status = f->status();
                results[i].error = f->errorString();
                // deleteLater, because the object is still emitting finished.
                f->deleteLater();
                if (--open == 0)
                    loop.quit();
            });
        }
        // A 20-second cap ends the loop if some fetch never finishes, and its Result keeps the
        // defaults. The lambdas use loop as context, so they are disconnected when it goes out of
        // scope.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return results;
    }

private slots:
    // One answer in every form a server may give, and the broken ones.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << false << false << 200
                                << QByteArray("hello");
        // The second chunk carries the extension ";x=y", which must be skipped. 3 bytes "hel" plus
        // 2 bytes "lo" give "hello", and the 0 chunk ends the body.
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;x=y\r\nlo\r\n0\r\n\r\n")
                                 << false << false << 200 << QByteArray("hello");
        // With no length and no chunking, the body ends only when the server closes, hence
        // closeAfter is true.
        QTest::newRow("to the end of the connection") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello") << true << false << 200
                                                      << QByteArray("hello");
        // An error status still fails the fetch, and its body "nope" is not handed on.
        QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope") << false << true
                                   << 404 << QByteArray();
        // Without a status line, the status stays 0.
        QTest::newRow("no HTTP") << QByteArray("220 mail server ready\r\n") << false << true << 0 << QByteArray();
        // The 70000-byte header line is refused after the status line was read, so the status is
        // 200 and no body is delivered.
        QTest::newRow("head too large") << "HTTP/1.1 200 OK\r\nX: " + QByteArray(70000, 'x') + "\r\n\r\n" << false << true
                                        << 200 << QByteArray();
        // Three of ten promised bytes arrive before the close: the fetch fails but keeps the bytes
        // it read.
        QTest::newRow("cut off") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel") << true << true << 200
                                 << QByteArray("hel");
        // A negative Content-Length, a non-hex chunk size and an unsupported transfer coding each
        // fail after the status line, with nothing delivered.
        QTest::newRow("signed length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello") << false << true
                                       << 200 << QByteArray();
        QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << false
                                        << true << 200 << QByteArray();
        QTest::newRow("unknown coding") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx") << false << true
                                        << 200 << QByteArray();
    }
    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, closeAfter);
        QFETCH(bool, failed);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ScriptedServer server;
        // Every request gets the same answer, whatever its path.
        server.script = [answer](int, const QByteArray &) { return answer; };
        server.closeAfter = [closeAfter](int) { return closeAfter; };
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const Result r = fetch(server, {QStringLiteral("/a")}).first();
        QVERIFY2(r.failed == failed, qPrintable(r.error));
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
    }

    // Requests sent ahead go again when the server closes the connection before answering them,
    // whether it says so or not; each answer reaches its own request.
    void closedConnectionsSendAgain_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::addColumn<int>("answersPerConnection");
        QTest::newRow("Connection: close on every answer") << true << 1;
        QTest::newRow("closed without notice after three") << false << 3;
    }
    void closedConnectionsSendAgain()
    {
        QFETCH(bool, announced);
        QFETCH(int, answersPerConnection);
        ScriptedServer server;
        // Each answer's body is its own path, so a response matched to the wrong request shows up
        // as a body mismatch.
        server.script = [announced](int, const QByteArray &path) -> QByteArray {
            return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(path.size()) + "\r\n"
                   + (announced ? "Connection: close\r\n" : "") + "\r\n" + path;
        };
        // With n counted from 0 per connection, three answers per connection closes after n = 2,
        // and one per connection closes after n = 0.
        server.closeAfter = [answersPerConnection](int n) { return n + 1 >= answersPerConnection; };
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QStringList paths;
        for (int i = 0; i < 20; ++i)
            paths << QStringLiteral("/file%1").arg(i);
        const QList<Result> results = fetch(server, paths);
        for (int i = 0; i < paths.size(); ++i) {
            QVERIFY2(!results.at(i).failed, qPrintable(paths.at(i)));
            QCOMPARE(results.at(i).body, paths.at(i).toUtf8());
        }
        // Integer division: at least 20 / 3 = 6 connections when three answers fit each
        // connection, and 20 when only one does.
        QVERIFY(server.connections >= 20 / answersPerConnection);
    }

    // A redirect is followed by Qt's stack, to the bytes of the place it names.
    void redirectFollowed()
    {
        ScriptedServer server;
        server.script = [](int, const QByteArray &path) -> QByteArray {
            // The 301 carries its own body "beware", which must not appear in the result.
            if (path == "/moved")
                return "HTTP/1.1 301 Moved\r\nLocation: /here\r\nContent-Length: 6\r\n\r\nbeware";
            return "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere";
        };
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const Result r = fetch(server, {QStringLiteral("/moved")}).first();
        QVERIFY(!r.failed);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("here"));
    }

    // Nobody listening: a failure without a status, which tells an unreachable server.
    void nobodyListening()
    {
        ScriptedServer server;
        // Listening and then closing yields a port number on which nothing listens any more.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        server.close();
        QNetworkAccessManager manager;
        Fetcher fetcher(&manager, 5);
        Fetch *f = fetcher.get(QUrl(QStringLiteral("http://127.0.0.1:%1/a").arg(port)), {}, 1 << 20);
        QSignalSpy finished(f, &Fetch::finished);
        QVERIFY(finished.wait(10000));
        QVERIFY(f->failed());
        QCOMPARE(f->status(), 0);
        delete f;
    }
};

QTEST_GUILESS_MAIN(TestLeanHttp)
#include "tst_leanhttp.moc"
