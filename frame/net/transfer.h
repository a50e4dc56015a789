#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

namespace Net {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Why a transfer ended without its answer; each tells the user something else.
enum class Failure {
    None,
    Network,          // refused, reset, timed out, stalled, name not found, a server error (5xx)
    Status,           // the server answered with another error status (4xx)
    ProxyUnreachable, // the proxy could not be reached
    ProxyRefused,     // the proxy refused the request (407 and the like)
    Certificate,      // the server's certificate is for another name or from an unknown authority
    InsecureRedirect, // a redirect away from https, or to a scheme other than http and https
    TooLarge,         // the answer is larger than the caller allowed
    Aborted,          // abort() was called
};

// One request and its answer. readyRead() and finished() arrive from the event loop, never from
// within the engine; abort() finishes at once, within the call (a transfer that had already
// failed keeps its failure). After finished() nothing more arrives; the owner deleteLater()s it
// then (or deletes it at any time, which ends it without a signal).
class Transfer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The answer's HTTP status; 0 while none arrived, or when none ever did.
    virtual int status() const = 0;
    virtual QByteArray rawHeader(const QByteArray &name) const = 0;
    // The announced body length; -1 when none was announced.
    virtual qint64 contentLength() const = 0;
    // The body received so far and not yet read. Only a successful answer's body is delivered.
    virtual QByteArray readAll() = 0;
    bool failed() const { return failure() != Failure::None; }
    // finished() was emitted.
    virtual bool isFinished() const = 0;
    virtual Failure failure() const = 0;
    virtual QString errorString() const = 0;
    virtual void abort() = 0;
    // The address asked for (redirects are followed, but this stays).
    virtual QUrl url() const = 0;

signals:
    void readyRead();
    void finished();
};

} // namespace Net
