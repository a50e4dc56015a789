/*
 * Puts Qt's network replies behind the Fetch face and picks, for each URL, between the lean
 * plain-HTTP stack and Qt's own. QtFetch holds its reply through a QPointer, so every getter
 * answers safely (status 0, empty data, failed) once the manager has deleted the reply.
 */
#include "fetch.h"

#include "leanhttp.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

QtFetch::QtFetch(QNetworkReply *reply)
    : reply(reply)
{
    connect(reply, &QNetworkReply::readyRead, this, &Fetch::readyRead);
    connect(reply, &QNetworkReply::finished, this, &Fetch::finished);
}

QtFetch::~QtFetch()
{
    if (!reply)
        return;
    // Disconnecting before abort() keeps the finished() that abort() emits from reaching this
    // object while it is being destroyed.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

int QtFetch::status() const
{
    return !reply ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QByteArray QtFetch::rawHeader(const QByteArray &name) const
{
    return reply ? reply->rawHeader(name) : QByteArray();
}

qint64 QtFetch::contentLength() const
{
    const QVariant length = reply ? reply->header(QNetworkRequest::ContentLengthHeader) : QVariant();
    // No Content-Length header gives an invalid variant, reported as -1 rather than 0.
    return length.isValid() ? length.toLongLong() : -1;
}

QByteArray QtFetch::readAll()
{
    return reply ? reply->readAll() : QByteArray();
}

bool QtFetch::failed() const
{
    return !reply || reply->error() != QNetworkReply::NoError;
}

QString QtFetch::errorString() const
{
    return reply ? reply->errorString() : QStringLiteral("the transfer ended with its manager");
}

void QtFetch::abort()
{
    if (reply)
        reply->abort();
}

QUrl QtFetch::url() const
{
    return reply ? reply->url() : QUrl();
}

Fetcher::Fetcher(QNetworkAccessManager *manager, int stallSeconds)
    : manager(manager)
    , stallSeconds(stallSeconds)
{
    // The plain stack can be switched off, to compare with Qt's or to rule it out.
    if (qEnvironmentVariable("VX_UPDATE_LEAN_HTTP") != QLatin1String("0"))
        lean = std::make_unique<LeanHttp>(manager, stallSeconds);
}

Fetcher::~Fetcher() = default;

Fetch *Fetcher::get(const QUrl &url, const Headers &headers, qint64 readBuffer)
{
    // Only plain http with a host and no user info goes to the lean stack; https, credentials and
    // anything else go through Qt's stack.
    if (lean && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty()
        && url.userInfo().isEmpty())
        return lean->get(url, headers);
    QNetworkRequest request(url);
    // Qt's transfer timeout fires only after that long without data, so stallSeconds limits
    // silence, not the whole download.
    request.setTransferTimeout(stallSeconds * 1000);
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    QNetworkReply *reply = manager->get(request);
    // Limits how much of the answer the reply buffers before the caller reads it.
    reply->setReadBufferSize(readBuffer);
    return new QtFetch(reply);
}
