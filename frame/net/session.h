#pragma once

#include "net/transfer.h"

#include <QString>

struct ServiceConfig;

namespace Net {

struct Options
{
    // No byte for this long (connecting included) fails a transfer; retries stay within it.
    int stallSeconds = 30;
    // service.ini [network] proxy: empty for the system's setting, "direct", or a proxy's URL.
    QString proxy;
    // A body received and not yet read beyond this pauses the transfer until it is read.
    qint64 readBuffer = 1024 * 1024;
};

// The settings service.ini gives every program: its stall timeout and its proxy.
Options optionsFor(const ServiceConfig &config);

class Engine;

// The transfers of one thread, on one connection pool: HTTP/2 with the requests multiplexed
// where the server offers it over TLS, kept-alive HTTP/1.1 connections otherwise. Lives and is
// used on the thread that made it. Transfers still running when it goes end without a signal and
// may be deleted later. Owners hear of their transfers only from the event loop (see Engine).
class Session
{
public:
    explicit Session(const Options &options = Options());
    ~Session();
    Q_DISABLE_COPY(Session)

    // The caller owns the result.
    Transfer *get(const QUrl &url, const Headers &headers = Headers());
    Transfer *post(const QUrl &url, const QByteArray &body, const QByteArray &contentType);

    // Whether any transfer is still running; for a program about to end.
    bool busy() const;

private:
    Engine *engine;
};

} // namespace Net
