#include "leanhttp.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTcpSocket>

#include <algorithm>

namespace {

// A few connections with several requests each in flight keep one server busy without
// opening a connection per file; a server that closes one early has the rest sent again.
constexpr int connectionsPerServer = 4;
constexpr int requestsAhead = 8;
constexpr int maxTries = 3;
// An answer's status line and headers; a real one is some hundred bytes.
constexpr int maxHead = 64 * 1024;
// Read from the socket at a time: each piece goes to the download before the next is read.
constexpr qint64 readPiece = 256 * 1024;

bool digitsOnly(const QByteArray &text)
{
    return !text.isEmpty() && text.size() <= 18
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// One kept-alive connection and the answers it waits for, in the order the requests went out.
class LeanConnection final : public QObject
{
public:
    LeanConnection(LeanHttp *pool, const QString &server, const QUrl &url)
        : pool(pool)
        , server(server)
    {
        socket = new QTcpSocket(this);
        socket->setReadBufferSize(1024 * 1024);
        connect(socket, &QTcpSocket::readyRead, this, [this] { receive(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { closed(QStringLiteral("the server closed the connection")); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this] { closed(socket->errorString()); });
        idle.setSingleShot(true);
        idle.setInterval(pool->stallSeconds * 1000);
        connect(&idle, &QTimer::timeout, this, [this] { stalled(); });
        socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    }

    int load() const { return sent.size(); }
    const QString &serverName() const { return server; }
    bool usable() const { return !broken && !closing; }

    void send(LeanGet *get)
    {
        get->on = this;
        ++get->tries;
        sent << get;
        socket->write(get->request());
        idle.start();
    }

    // The answer of get is no longer wanted. One already arriving ends the connection (the
    // requests behind it go again elsewhere); one still to come is read into nothing when it
    // comes, so that the answers before it are not lost.
    void forget(LeanGet *get)
    {
        const int index = sent.indexOf(get);
        if (index < 0)
            return;
        get->on = nullptr;
        if (index == 0 && part != Part::Status) {
            sent.removeFirst();
            // The requests behind it learn of the end from the event loop: ending them within
            // this call would run their owners' handlers inside the caller's own abort, while it
            // walks its list of downloads.
            closing = true;
            idle.stop();
            socket->disconnect(this);
            socket->abort();
            QMetaObject::invokeMethod(this, [this] { drop(QString(), true); }, Qt::QueuedConnection);
            return;
        }
        auto *sink = new LeanGet(pool, get->target, {});
        sink->discard = true;
        sink->on = this;
        sink->tries = maxTries;
        sent[index] = sink;
    }

    QList<LeanGet *> sent;

private:
    enum class Part { Status, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers };

    void receive()
    {
        if (!usable())
            return;
        idle.start();
        QPointer<LeanConnection> alive(this);
        while (alive && usable() && socket->bytesAvailable() > 0) {
            in += socket->read(readPiece);
            if (!parse() && alive && usable())
                drop(QStringLiteral("the server's answer is no HTTP/1.1"), false);
        }
        if (alive && usable() && sent.isEmpty())
            idle.stop();
    }

    // Takes what it can from in; false when the answer cannot be read.
    bool parse()
    {
        QPointer<LeanConnection> alive(this);
        while (alive && usable() && !sent.isEmpty()) {
            LeanGet *get = sent.first();
            if (part == Part::Status || part == Part::Headers || part == Part::ChunkSize || part == Part::ChunkEnd
                || part == Part::Trailers) {
                const int eol = in.indexOf("\r\n", at);
                if (eol < 0) {
                    if (in.size() - at > maxHead)
                        return false;
                    compact();
                    return true;
                }
                const QByteArray text = in.mid(at, eol - at);
                at = eol + 2;
                if (!line(get, text))
                    return false;
                continue;
            }
            // Body bytes.
            qint64 take = in.size() - at;
            if (part == Part::Body && left >= 0)
                take = std::min(take, left);
            if (part == Part::ChunkData)
                take = std::min(take, left);
            if (take <= 0) {
                compact();
                if (part == Part::Body && left == 0)
                    complete(get);
                else
                    return true;
                continue;
            }
            const int from = at;
            at += static_cast<int>(take);
            if (left >= 0)
                left -= take;
            get->deliver(in.constData() + from, take);
            if (!alive || !usable())
                return true;
            if (part == Part::ChunkData && left == 0)
                part = Part::ChunkEnd;
            else if (part == Part::Body && left == 0)
                complete(get);
        }
        if (alive && usable())
            compact();
        return true;
    }

    bool line(LeanGet *get, const QByteArray &text)
    {
        switch (part) {
        case Part::Status: {
            const QList<QByteArray> words = text.split(' ');
            if (words.size() < 2 || !words.at(0).startsWith("HTTP/1.") || words.at(1).size() != 3
                || !digitsOnly(words.at(1)))
                return false;
            get->code = words.at(1).toInt();
            get->answer.clear();
            headBytes = text.size();
            part = Part::Headers;
            return true;
        }
        case Part::Headers: {
            headBytes += text.size() + 2;
            if (headBytes > maxHead)
                return false;
            if (!text.isEmpty()) {
                const int colon = text.indexOf(':');
                if (colon <= 0)
                    return false;
                get->answer << qMakePair(text.left(colon).trimmed().toLower(), text.mid(colon + 1).trimmed());
                return true;
            }
            return headersDone(get);
        }
        case Part::ChunkSize: {
            const int extension = text.indexOf(';');
            const QByteArray size = (extension < 0 ? text : text.left(extension)).trimmed();
            bool ok = false;
            left = size.size() <= 15 ? size.toLongLong(&ok, 16) : -1;
            if (!ok || left < 0)
                return false;
            part = left == 0 ? Part::Trailers : Part::ChunkData;
            return true;
        }
        case Part::ChunkEnd:
            if (!text.isEmpty())
                return false;
            part = Part::ChunkSize;
            return true;
        case Part::Trailers:
            if (text.isEmpty())
                complete(get);
            return true;
        default:
            return false;
        }
    }

    bool headersDone(LeanGet *get)
    {
        if (get->code >= 100 && get->code < 200) {
            part = Part::Status; // an interim answer: the real one follows
            return true;
        }
        const QByteArray encoding = get->rawHeader("transfer-encoding").toLower();
        const QByteArray length = get->rawHeader("content-length");
        keep = get->rawHeader("connection").toLower() != "close";
        if (!encoding.isEmpty() && encoding != "identity") {
            if (encoding != "chunked")
                return false;
            part = Part::ChunkSize;
        } else if (get->code == 204 || get->code == 304) {
            left = 0;
            part = Part::Body;
        } else if (!length.isEmpty()) {
            if (!digitsOnly(length))
                return false;
            left = length.toLongLong();
            get->length = left;
            part = Part::Body;
        } else {
            left = -1; // to the end of the connection
            keep = false;
            part = Part::Body;
        }
        if (get->discard && (part != Part::Body || left < 0 || left > readPiece)) {
            // Not worth reading into nothing: the connection goes instead.
            sent.removeOne(get);
            get->on = nullptr;
            get->deleteLater();
            drop(QString(), true);
            return true;
        }
        if (part == Part::Body && left == 0)
            complete(get);
        return true;
    }

    void complete(LeanGet *get)
    {
        sent.removeOne(get);
        get->on = nullptr;
        part = Part::Status;
        left = 0;
        ++answered;
        const bool reuse = keep;
        QPointer<LeanConnection> alive(this);
        if (get->discard)
            get->deleteLater();
        else
            get->end();
        if (alive && !reuse)
            drop(QString(), true);
        else if (alive)
            pool->refill(this);
    }

    void compact()
    {
        in.remove(0, at);
        at = 0;
    }

    void closed(const QString &why)
    {
        if (broken)
            return;
        // A body that runs to the end of the connection ends here.
        if (!sent.isEmpty() && part == Part::Body && left < 0) {
            LeanGet *get = sent.first();
            QPointer<LeanConnection> alive(this);
            complete(get);
            if (!alive || broken)
                return;
        }
        drop(why, answered > 0 || sent.isEmpty());
    }

    void stalled()
    {
        if (sent.isEmpty())
            return;
        LeanGet *head = sent.takeFirst();
        head->on = nullptr;
        QPointer<LeanConnection> alive(this);
        if (head->discard)
            head->deleteLater();
        else
            head->end(QStringLiteral("no data within %1 s").arg(pool->stallSeconds));
        if (alive)
            drop(QString(), true);
    }

    // Ends the connection. Requests still waiting for an answer go again on another one when
    // again is set and they have tries left; the others fail with why.
    void drop(const QString &why, bool again)
    {
        if (broken)
            return;
        broken = true;
        idle.stop();
        socket->disconnect(this);
        socket->abort();
        const QList<LeanGet *> orphans = std::exchange(sent, {});
        pool->dropped(this);
        for (LeanGet *get : orphans) {
            get->on = nullptr;
            // Only the answer awaited first was this request's try; the others never had theirs.
            if (get != orphans.first())
                --get->tries;
            if (get->discard)
                get->deleteLater();
            else if (again && get->tries < maxTries && get->code == 0)
                pool->place(get);
            else
                get->end(why.isEmpty() ? QStringLiteral("the connection ended before the answer") : why);
        }
        deleteLater();
    }

    LeanHttp *pool;
    QString server;
    QTcpSocket *socket;
    QTimer idle;
    QByteArray in;
    int at = 0;
    Part part = Part::Status;
    qint64 left = 0;
    int headBytes = 0;
    bool keep = true;
    bool broken = false;
    bool closing = false;
    int answered = 0;
};

LeanGet::LeanGet(LeanHttp *pool, const QUrl &url, const Fetcher::Headers &headers)
    : pool(pool)
    , target(url)
    , extra(headers)
{
}

LeanGet::~LeanGet()
{
    // An answer read into nothing was never anyone's to withdraw; it may outlive the pool.
    if (discard)
        return;
    if (on)
        on->forget(this);
    else if (!ended)
        pool->withdraw(this);
}

QByteArray LeanGet::request() const
{
    QString host = target.host();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (target.port(80) != 80)
        host += QLatin1Char(':') + QString::number(target.port());
    QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (target.hasQuery())
        path += '?' + target.query(QUrl::FullyEncoded).toLatin1();
    // Asked for as they are: the bytes are hashed as they arrive.
    QByteArray text = "GET " + path + " HTTP/1.1\r\nHost: " + host.toLatin1()
                      + "\r\nUser-Agent: Mozilla/5.0\r\nAccept-Encoding: identity\r\n";
    for (const auto &header : extra) {
        if (header.first.compare("Accept-Encoding", Qt::CaseInsensitive) != 0)
            text += header.first + ": " + header.second + "\r\n";
    }
    return text + "\r\n";
}

void LeanGet::deliver(const char *data, qint64 size)
{
    // Only a success's body is the file; an error page or a redirect's text is no part of it.
    if (discard || code < 200 || code >= 300)
        return;
    body.append(data, static_cast<int>(size));
    emit readyRead();
}

void LeanGet::end(const QString &why)
{
    if (ended || via)
        return;
    if (why.isEmpty() && code >= 300 && code < 400 && code != 304) {
        // Qt's stack follows the redirect under the rules it applies to every request.
        QNetworkRequest request(target);
        request.setTransferTimeout(pool->stallSeconds * 1000);
        request.setRawHeader("Accept-Encoding", "identity");
        for (const auto &header : qAsConst(extra))
            request.setRawHeader(header.first, header.second);
        via = std::make_unique<QtFetch>(pool->manager->get(request));
        connect(via.get(), &Fetch::readyRead, this, &Fetch::readyRead);
        connect(via.get(), &Fetch::finished, this, [this] {
            ended = true;
            emit finished();
        });
        return;
    }
    ended = true;
    error = why;
    emit finished();
}

int LeanGet::status() const
{
    return via ? via->status() : code;
}

QByteArray LeanGet::rawHeader(const QByteArray &name) const
{
    if (via)
        return via->rawHeader(name);
    const QByteArray wanted = name.toLower();
    for (const auto &header : answer) {
        if (header.first == wanted)
            return header.second;
    }
    return QByteArray();
}

qint64 LeanGet::contentLength() const
{
    return via ? via->contentLength() : length;
}

QByteArray LeanGet::readAll()
{
    return via ? via->readAll() : std::exchange(body, QByteArray());
}

bool LeanGet::failed() const
{
    if (via)
        return via->failed();
    return !error.isEmpty() || (ended && (code < 200 || code >= 300));
}

QString LeanGet::errorString() const
{
    if (via)
        return via->errorString();
    if (!error.isEmpty())
        return error;
    return code ? QStringLiteral("HTTP status %1").arg(code) : QString();
}

void LeanGet::abort()
{
    if (via) {
        via->abort();
        return;
    }
    if (ended)
        return;
    if (on)
        on->forget(this);
    else
        pool->withdraw(this);
    end(QStringLiteral("aborted"));
}

LeanHttp::LeanHttp(QNetworkAccessManager *manager, int stallSeconds)
    : manager(manager)
    , stallSeconds(stallSeconds)
{
}

LeanHttp::~LeanHttp()
{
    // Whatever still waits ends silently: its owner is going too.
    for (const QList<LeanGet *> &list : qAsConst(waiting)) {
        for (LeanGet *get : list)
            get->ended = true;
    }
    for (const QList<LeanConnection *> &list : qAsConst(connections)) {
        for (LeanConnection *connection : list) {
            for (LeanGet *get : qAsConst(connection->sent)) {
                get->on = nullptr;
                get->ended = true;
            }
            delete connection;
        }
    }
}

QString LeanHttp::serverOf(const QUrl &url)
{
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(80));
}

LeanGet *LeanHttp::get(const QUrl &url, const Fetcher::Headers &headers)
{
    auto *get = new LeanGet(this, url, headers);
    place(get);
    return get;
}

// Sent on the least busy connection to its server, on a new one while there are few, or kept
// until an answer makes room.
void LeanHttp::place(LeanGet *get)
{
    const QString server = serverOf(get->target);
    QList<LeanConnection *> &list = connections[server];
    LeanConnection *best = nullptr;
    for (LeanConnection *connection : qAsConst(list)) {
        if (connection->usable() && connection->load() < requestsAhead && (!best || connection->load() < best->load()))
            best = connection;
    }
    if ((!best || best->load() > 0) && list.size() < connectionsPerServer) {
        best = new LeanConnection(this, server, get->target);
        list << best;
    }
    if (best)
        best->send(get);
    else
        waiting[server] << get;
}

void LeanHttp::withdraw(LeanGet *get)
{
    waiting[serverOf(get->target)].removeOne(get);
}

void LeanHttp::dropped(LeanConnection *connection)
{
    for (auto it = connections.begin(); it != connections.end(); ++it)
        it->removeOne(connection);
    // Room for those that waited.
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        const QList<LeanGet *> queued = std::exchange(*it, {});
        for (LeanGet *get : queued)
            place(get);
    }
}

// An answer made room on connection: the longest-waiting request for its server goes there.
void LeanHttp::refill(LeanConnection *connection)
{
    QList<LeanGet *> &queued = waiting[connection->serverName()];
    while (!queued.isEmpty() && connection->usable() && connection->load() < requestsAhead)
        connection->send(queued.takeFirst());
}
