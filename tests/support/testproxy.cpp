// A forward proxy on 127.0.0.1 for the network tests: absolute-form requests go to their origin,
// CONNECT tunnels bytes. Tests give it credentials to ask for, host names only it resolves (so a
// request that reaches such a host provably went through it) and a file to log request lines to.
//   vx_testproxy [--user u:p] [--map name=address]... [--log file]
// The port it listens on is the first line it prints.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

#ifdef __linux__
#include <sys/prctl.h>
#include <csignal>
#endif

namespace {

struct Settings
{
    QByteArray credentials;   // "user:password"; empty: anyone may use the proxy
    QHash<QByteArray, QString> hosts;
    QFile log;
};

// A connection idle this long in both directions is dropped, so that no test waits on it.
constexpr int idleMs = 20000;
// A request head larger than this is refused rather than buffered on.
constexpr int headLimit = 64 * 1024;

bool splitAuthority(const QByteArray &authority, QByteArray &host, quint16 &port, quint16 defaultPort)
{
    int colon = authority.lastIndexOf(':');
    if (colon >= 0 && authority.indexOf(']', colon) >= 0)
        colon = -1;   // the colon is inside an IPv6 address
    host = colon < 0 ? authority : authority.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    bool ok = true;
    port = colon < 0 ? defaultPort : authority.mid(colon + 1).toUShort(&ok);
    return ok && port != 0 && !host.isEmpty();
}

class Connection : public QObject
{
public:
    Connection(QTcpSocket *client, Settings &settings)
        : client(client), settings(settings)
    {
        client->setParent(this);
        idle.setSingleShot(true);
        idle.setInterval(idleMs);
        connect(&idle, &QTimer::timeout, this, &Connection::finish);
        connect(client, &QTcpSocket::readyRead, this, &Connection::readClient);
        connect(client, &QTcpSocket::disconnected, this, &Connection::finish);
        connect(client, &QTcpSocket::errorOccurred, this, &Connection::finish);
        idle.start();
        readClient();
    }

private:
    enum class State { Head, Connecting, Relaying, Draining };

    void readClient()
    {
        if (client->bytesAvailable() == 0)
            return;
        const QByteArray data = client->readAll();
        idle.start();
        switch (state) {
        case State::Head:
            head += data;
            parseHead();
            break;
        case State::Connecting:
            pending += data;
            break;
        case State::Relaying:
            origin->write(data);
            break;
        case State::Draining:
            break;
        }
    }

    void parseHead()
    {
        const int end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head.size() > headLimit)
                refuse("431 Request Header Fields Too Large");
            return;
        }
        const QList<QByteArray> lines = head.left(end).split('\n');
        const QByteArray requestLine = lines.first().trimmed();
        pending = head.mid(end + 4);
        head.clear();
        if (settings.log.isOpen()) {
            settings.log.write(requestLine + '\n');
            settings.log.flush();
        }
        const QList<QByteArray> parts = requestLine.split(' ');
        if (parts.size() != 3)
            return refuse("400 Bad Request");
        const QByteArray method = parts[0], target = parts[1], version = parts[2];

        QByteArray forwarded;
        QByteArray authorization;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "proxy-authorization")
                authorization = line.mid(colon + 1).trimmed();
            // Hop-by-hop: the proxy's own, and the client's wish to keep a connection that the
            // forwarded request closes (one request per connection keeps relaying trivial).
            else if (name != "proxy-connection" && name != "connection" && name != "keep-alive")
                forwarded += line + "\r\n";
        }
        if (!settings.credentials.isEmpty()) {
            const bool basic = authorization.left(6).toLower() == "basic ";
            if (!basic || QByteArray::fromBase64(authorization.mid(6).trimmed()) != settings.credentials)
                return refuse("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"vx\"\r\n");
        }

        QByteArray host;
        quint16 port = 0;
        if (method == "CONNECT") {
            tunnel = true;
            if (!splitAuthority(target, host, port, 443))
                return refuse("400 Bad Request");
        } else {
            if (target.left(7).toLower() != "http://")
                return refuse("400 Bad Request");
            const int slash = target.indexOf('/', 7);
            const QByteArray path = slash < 0 ? QByteArray("/") : target.mid(slash);
            if (!splitAuthority(target.mid(7, slash < 0 ? -1 : slash - 7), host, port, 80))
                return refuse("400 Bad Request");
            pending.prepend(method + ' ' + path + ' ' + version + "\r\n" + forwarded + "Connection: close\r\n\r\n");
        }

        state = State::Connecting;
        origin = new QTcpSocket(this);
        connect(origin, &QTcpSocket::connected, this, &Connection::originConnected);
        connect(origin, &QTcpSocket::readyRead, this, [this] {
            idle.start();
            relayAnswer(origin->readAll());
        });
        connect(origin, &QTcpSocket::errorOccurred, this, [this] {
            if (state == State::Connecting)
                refuse("502 Bad Gateway");
            else
                originGone();
        });
        connect(origin, &QTcpSocket::disconnected, this, &Connection::originGone);
        const QString mapped = settings.hosts.value(host.toLower());
        origin->connectToHost(mapped.isEmpty() ? QString::fromLatin1(host) : mapped, port);
    }

    void originConnected()
    {
        state = State::Relaying;
        if (tunnel)
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        origin->write(pending);
        pending.clear();
    }

    // The origin's answer ends with its connection; the client's ends once it is written.
    void originGone()
    {
        if (state != State::Relaying)
            return;
        state = State::Draining;
        if (origin->bytesAvailable() > 0)
            relayAnswer(origin->readAll());
        if (!answerHead.isEmpty())
            client->write(answerHead);   // a head cut off: the client sees it so
        client->disconnectFromHost();
    }

    // A forwarded answer's head says the connection closes after it, whatever the origin said:
    // the client must not send a next request into this relay.
    void relayAnswer(const QByteArray &data)
    {
        if (tunnel || answerRelayed)
            return void(client->write(data));
        answerHead += data;
        const int end = answerHead.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray head;
        for (const QByteArray &line : answerHead.left(end).split('\n')) {
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            if (name != "connection" && name != "keep-alive" && name != "proxy-connection")
                head += line.trimmed() + "\r\n";
        }
        client->write(head + "Connection: close\r\n\r\n" + answerHead.mid(end + 4));
        answerHead.clear();
        answerRelayed = true;
    }

    // The client reads the answer and closes; whatever it still sends meanwhile is dropped.
    void refuse(const QByteArray &status, const QByteArray &headers = QByteArray())
    {
        state = State::Draining;
        if (origin)
            origin->abort();
        client->write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    }

    void finish()
    {
        if (done)
            return;
        done = true;
        idle.stop();
        if (origin)
            origin->abort();
        client->abort();
        deleteLater();
    }

    QTcpSocket *client;
    QTcpSocket *origin = nullptr;
    Settings &settings;
    QTimer idle;
    State state = State::Head;
    QByteArray head;
    QByteArray pending;   // for the origin, held until it is connected
    QByteArray answerHead;   // of a forwarded request, until it is whole
    bool answerRelayed = false;
    bool tunnel = false;
    bool done = false;
};

} // namespace

int main(int argc, char **argv)
{
#ifdef __linux__
    // A test that crashes leaves no proxy behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    QCoreApplication app(argc, argv);
    Settings settings;
    const QStringList args = app.arguments();
    const char *usage = "usage: vx_testproxy [--user u:p] [--map name=address]... [--log file]\n";
    if ((args.size() - 1) % 2 != 0) {
        std::fputs(usage, stderr);
        return 1;
    }
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString &value = args[i + 1];
        if (args[i] == QLatin1String("--user")) {
            settings.credentials = value.toUtf8();
        } else if (args[i] == QLatin1String("--map") && value.contains(QLatin1Char('='))) {
            settings.hosts.insert(value.section(QLatin1Char('='), 0, 0).toLower().toLatin1(), value.section(QLatin1Char('='), 1));
        } else if (args[i] == QLatin1String("--log")) {
            settings.log.setFileName(value);
            if (!settings.log.open(QIODevice::WriteOnly | QIODevice::Append)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(value));
                return 1;
            }
        } else {
            std::fputs(usage, stderr);
            return 1;
        }
    }

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *client = server.nextPendingConnection())
            new Connection(client, settings);
    });
    std::printf("%u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
