#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

// One download's answer, whichever HTTP stack fetches it. readyRead() and finished() come from
// the event loop, except that abort() finishes at once; after finished() nothing more arrives.
class Fetch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The answer's HTTP status; 0 while none arrived, or when none ever did.
    virtual int status() const = 0;
    virtual QByteArray rawHeader(const QByteArray &name) const = 0;
    // The announced body length; -1 when none was announced.
    virtual qint64 contentLength() const = 0;
    virtual QByteArray readAll() = 0;
    // True once the transfer broke off, was aborted, or the server answered with an error status.
    virtual bool failed() const = 0;
    virtual QString errorString() const = 0;
    // Ends the transfer; finished() is emitted at once, within the call, unless it was already.
    virtual void abort() = 0;
    virtual QUrl url() const = 0;

signals:
    void readyRead();
    void finished();
};

class QNetworkReply;
class LeanHttp;

// Qt's stack behind the same face: for HTTPS, and for redirects.
class QtFetch final : public Fetch
{
    Q_OBJECT
public:
    explicit QtFetch(QNetworkReply *reply);
    ~QtFetch() override;

    int status() const override;
    QByteArray rawHeader(const QByteArray &name) const override;
    qint64 contentLength() const override;
    QByteArray readAll() override;
    bool failed() const override;
    QString errorString() const override;
    void abort() override;
    QUrl url() const override;

private:
    // The manager deletes its replies when it goes, which may be before this.
    QPointer<QNetworkReply> reply;
};

// Makes the downloads of one run: plain HTTP over a few kept-alive connections with the requests
// sent ahead (Qt's own stack reads each response header a byte at a time, which for small files
// costs more than the files), anything else through Qt's stack.
class Fetcher
{
public:
    Fetcher(QNetworkAccessManager *manager, int stallSeconds);
    ~Fetcher();
    Q_DISABLE_COPY(Fetcher)

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // The caller owns the result (a QObject: deleteLater() it after finished()).
    Fetch *get(const QUrl &url, const Headers &headers, qint64 readBuffer);

private:
    QNetworkAccessManager *manager;
    int stallSeconds;
    std::unique_ptr<LeanHttp> lean;
};
