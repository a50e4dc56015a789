#pragma once

#include "fetch.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

class QTcpSocket;
class LeanConnection;

// A GET over plain HTTP/1.1 on one of a few kept-alive connections, sent ahead of the answers it
// waits for. A redirect is followed by Qt's stack, under its redirect rules.
class LeanGet final : public Fetch
{
    Q_OBJECT
public:
    LeanGet(LeanHttp *pool, const QUrl &url, const Fetcher::Headers &headers);
    ~LeanGet() override;

    int status() const override;
    QByteArray rawHeader(const QByteArray &name) const override;
    qint64 contentLength() const override;
    QByteArray readAll() override;
    bool failed() const override;
    QString errorString() const override;
    void abort() override;
    QUrl url() const override { return target; }

private:
    friend class LeanConnection;
    friend class LeanHttp;

    QByteArray request() const;
    void deliver(const char *data, qint64 size);
    void end(const QString &error = QString());

    LeanHttp *pool;
    QUrl target;
    Fetcher::Headers extra;
    LeanConnection *on = nullptr; // the connection it was sent on, while its answer is awaited
    int tries = 0;
    int code = 0;
    Fetcher::Headers answer;
    qint64 length = -1;
    QByteArray body;
    bool ended = false;
    QString error;
    std::unique_ptr<Fetch> via; // Qt's stack, for a redirect
    bool discard = false;       // an answer nobody wants any more, read into nothing
};

// The connections, a few per server, and the requests waiting for one.
class LeanHttp
{
public:
    LeanHttp(QNetworkAccessManager *manager, int stallSeconds);
    ~LeanHttp();

    LeanGet *get(const QUrl &url, const Fetcher::Headers &headers);

private:
    friend class LeanGet;
    friend class LeanConnection;

    static QString serverOf(const QUrl &url);
    void place(LeanGet *get);
    void withdraw(LeanGet *get);
    void dropped(LeanConnection *connection);
    void refill(LeanConnection *connection);

    QNetworkAccessManager *manager;
    int stallSeconds;
    QHash<QString, QList<LeanConnection *>> connections;
    QHash<QString, QList<LeanGet *>> waiting;
};
