#pragma once

#include "net/session.h"
#include "platform/proxy.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <curl/curl.h>

class QSocketNotifier;

namespace Net {

class CurlTransfer;

struct Request
{
    QUrl url;
    Headers headers;
    QByteArray method; // empty: GET
    QByteArray body;
};

// Drives one curl multi handle from the Qt event loop of its thread.
//
// Lifetime rule: nothing is freed, and no owner code runs, inside a callback of curl. Its
// callbacks only record (bytes into a buffer, a socket to watch, a timeout to set); completions
// are collected after curl returned, and readyRead()/finished() reach the owners from a queued
// call of the event loop, so an owner may abort, delete or start any transfer in its handlers.
class Engine final : public QObject
{
    Q_OBJECT
public:
    explicit Engine(const Options &options);
    ~Engine() override;

    CurlTransfer *start(const Request &request);
    bool busy() const;
    // The session went: every transfer ends without a signal, and the engine goes as soon as
    // no delivery of it is under way.
    void shutDown();

    const Options &options() const { return opts; }
    // The system's proxy for url, asked once per scheme, host and port: on Windows each answer
    // may cost a configuration script's run, and an update makes thousands of requests to one host.
    Platform::Proxy systemProxy(const QUrl &url);
    const Platform::Trust &trust() const { return trusted; }

    // For the transfers.
    void add(CurlTransfer *t);    // into the multi handle (again)
    void remove(CurlTransfer *t); // out of it, if in
    void forget(CurlTransfer *t); // it is being deleted
    void changed(CurlTransfer *t); // something to tell its owner

private:
    struct Watch;
    static int onSocket(CURL *easy, curl_socket_t s, int what, void *self, void *watch);
    static int onTimer(CURLM *multi, long timeoutMs, void *self);
    void act(curl_socket_t s, int flags);
    void collect();
    void deliver();

    Options opts;
    CURLM *multi = nullptr;
    QTimer timer;
    QSet<CurlTransfer *> live;
    QList<CurlTransfer *> pending; // with something to tell, in order
    QHash<QString, Platform::Proxy> proxies;
    Platform::Trust trusted; // asked once: every transfer of the session trusts the same
    bool deliveryQueued = false;
    bool delivering = false;
    bool gone = false;
};

} // namespace Net
