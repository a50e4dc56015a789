#pragma once

#include "net/engine.h"
#include "net/transfer.h"

#include <QElapsedTimer>
#include <QTimer>

#include <curl/curl.h>

namespace Net {

class CurlTransfer final : public Transfer
{
    Q_OBJECT
public:
    CurlTransfer(Engine *engine, const Request &request);
    ~CurlTransfer() override;

    int status() const override { return code; }
    QByteArray rawHeader(const QByteArray &name) const override;
    qint64 contentLength() const override;
    QByteArray readAll() override;
    Failure failure() const override { return why; }
    bool isFinished() const override { return finishTold; }
    QString errorString() const override { return message; }
    void abort() override;
    QUrl url() const override { return request.url; }

    // For the engine.
    CURL *handle() const { return easy; }
    void begin();                 // sets the current attempt up and hands it to the engine
    void completed(CURLcode result); // curl is done with the attempt; it is out of the multi handle
    void detach();                // the engine goes: ends without a signal
    bool inMulti = false;
    bool ended() const { return done; }
    void notify();                // tells the owner what it is still to hear

private:
    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    void setUp();
    void end(Failure failure, const QString &text);
    bool followRedirect();
    bool retryLater(const QByteArray &retryAfter);
    bool usesProxy() const { return !proxyUrl.isEmpty(); }

    Engine *engine;
    Request request;
    QUrl at;                  // the address of this attempt, after redirects
    CURL *easy = nullptr;
    curl_slist *headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QString proxyUrl;         // of this attempt; empty when direct

    int code = 0;
    Headers answer;           // of the latest response
    QByteArray body;
    qint64 received = 0;      // body bytes of successful answers, over every attempt
    qint64 headerBytes = 0;   // of the latest answer's header
    bool headersTooLarge = false;
    bool paused = false;

    int redirects = 0;
    int retries = 0;
    QElapsedTimer since;      // the first attempt's start
    QTimer retryTimer;

    bool done = false;
    bool finishTold = false;
    bool readyPending = false;
    Failure why = Failure::None;
    QString message;
};

} // namespace Net
