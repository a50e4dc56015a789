/*
 * Runs a session's transfers on one curl multi handle from the Qt event loop. curl says through
 * onSocket() which sockets to watch and through onTimer() when its next timeout falls.
 * QSocketNotifiers and the single-shot timer then call act(), which lets curl work, and collect()
 * hands finished handles back to their transfers. Transfers report through changed(), which queues
 * a single deliver() that calls notify() on each pending transfer in order. live holds every
 * transfer not yet deleted; shutDown() detaches them all and deletes the engine, later if a
 * delivery is running.
 */
#include "net/engine.h"

#include "net/curltransfer.h"

#include <QPointer>
#include <QSocketNotifier>

#include <mutex>

namespace Net {

// The two notifiers of one socket curl asked to watch.
struct Engine::Watch
{
    // curl keeps a pointer to each socket's pair with curl_multi_assign() and hands it back as
    // watchp in later onSocket() calls.
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

namespace {

void globalInit()
{
    static std::once_flag once;
    // call_once keeps curl_global_init() to one run per process, even when engines are made on
    // several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A notifier may be the one whose signal is being handled: disabled now, deleted later.
void retire(QSocketNotifier *&n)
{
    if (!n)
        return;
    n->setEnabled(false);
    n->deleteLater();
    n = nullptr;
}

} // namespace

Engine::Engine(const Options &options)
    : opts(options)
    , trusted(Platform::systemTrust())
{
    globalInit();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // HTTP/2 requests to one host share a connection as streams.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    // Enough kept-alive connections for the many small files of an update over HTTP/1.1; over
    // HTTP/2 they share one.
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    timer.setSingleShot(true);
    // On timeout, curl is called with CURL_SOCKET_TIMEOUT so that it runs whatever timeouts are
    // due.
    connect(&timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

Engine::~Engine()
{
    // Transfers are not deleted here, since their owners delete them. Detaching clears each one's
    // engine pointer, so no transfer touches this engine again.
    for (CurlTransfer *t : std::as_const(live))
        t->detach();
    curl_multi_cleanup(multi);
}

CurlTransfer *Engine::start(const Request &request)
{
    auto *t = new CurlTransfer(this, request);
    live.insert(t);
    // begin() may end the transfer at once, for example on a bad address. The owner still hears of
    // it only from the queued delivery, after start() has returned and the owner could connect its
    // signals.
    t->begin();
    return t;
}

bool Engine::busy() const
{
    // Transfers that ended but were not yet deleted stay in live and do not count.
    for (CurlTransfer *t : live)
        if (!t->ended())
            return true;
    return false;
}

void Engine::shutDown()
{
    // gone stops further adds, socket actions and deliveries. live is cleared because the detached
    // transfers no longer call forget().
    gone = true;
    for (CurlTransfer *t : std::as_const(live))
        t->detach();
    live.clear();
    pending.clear();
    // Inside deliver(), an owner's handler may end the session. The deletion then waits, and
    // deliver()'s loop sees gone and stops.
    if (delivering)
        deleteLater();
    else
        delete this;
}

Platform::Proxy Engine::systemProxy(const QUrl &url)
{
    const QString key = url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
                        + QString::number(url.port(-1));
    auto it = proxies.constFind(key);
    if (it == proxies.constEnd())
        it = proxies.insert(key, Platform::systemProxyFor(url));
    return *it;
}

void Engine::add(CurlTransfer *t)
{
    if (gone || t->inMulti)
        return;
    t->inMulti = curl_multi_add_handle(multi, t->handle()) == CURLM_OK;
    // A handle that cannot be added ends the transfer as a network failure through the usual
    // completion path.
    if (!t->inMulti)
        t->completed(CURLE_OUT_OF_MEMORY);
}

void Engine::remove(CurlTransfer *t)
{
    // Removing twice is harmless: inMulti guards the call.
    if (!t->inMulti)
        return;
    curl_multi_remove_handle(multi, t->handle());
    t->inMulti = false;
}

void Engine::forget(CurlTransfer *t)
{
    remove(t);
    live.remove(t);
    pending.removeAll(t);
}

void Engine::changed(CurlTransfer *t)
{
    if (gone)
        return;
    // A transfer appears once in pending however often it changes, and one queued deliver() serves
    // everything gathered before it runs.
    if (!pending.contains(t))
        pending.append(t);
    if (!deliveryQueued) {
        deliveryQueued = true;
        QMetaObject::invokeMethod(this, &Engine::deliver, Qt::QueuedConnection);
    }
}

int Engine::onSocket(CURL *, curl_socket_t s, int what, void *self, void *watchp)
{
    auto *engine = static_cast<Engine *>(self);
    auto *watch = static_cast<Watch *>(watchp);
    // curl is done with the socket: both notifiers are retired and the pair is unlinked from the
    // socket.
    if (what == CURL_POLL_REMOVE) {
        if (watch) {
            retire(watch->read);
            retire(watch->write);
            delete watch;
            curl_multi_assign(engine->multi, s, nullptr);
        }
        return 0;
    }
    if (!watch) {
        watch = new Watch;
        curl_multi_assign(engine->multi, s, watch);
    }
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    auto arm = [engine, s](QSocketNotifier *&n, bool want, QSocketNotifier::Type type, int flag) {
        if (!want) {
            retire(n);
            return;
        }
        // A notifier already watching is kept, so its queued activations are not lost.
        if (n)
            return;
        n = new QSocketNotifier(qintptr(s), type, engine);
        connect(n, &QSocketNotifier::activated, engine, [engine, s, flag] { engine->act(s, flag); });
    };
    arm(watch->read, wantRead, QSocketNotifier::Read, CURL_CSELECT_IN);
    arm(watch->write, wantWrite, QSocketNotifier::Write, CURL_CSELECT_OUT);
    return 0;
}

int Engine::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *engine = static_cast<Engine *>(self);
    // curl is not to be called back into from here: the timer fires from the event loop.
    if (timeoutMs < 0)
        engine->timer.stop();
    else
        engine->timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    return 0;
}

void Engine::act(curl_socket_t s, int flags)
{
    if (gone)
        return;
    int running = 0;
    curl_multi_socket_action(multi, s, flags, &running);
    collect();
}

void Engine::collect()
{
    int left = 0;
    // Only finished handles (CURLMSG_DONE) matter here; any other message is skipped.
    while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CurlTransfer *t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        const CURLcode result = msg->data.result;
        // msg is curl's until the handle is removed; nothing of it is read after.
        if (t && live.contains(t)) {
            remove(t);
            t->completed(result);
        }
    }
}

void Engine::deliver()
{
    deliveryQueued = false;
    delivering = true;
    // The owners' handlers may delete, abort or start transfers, and end the session.
    const QList<CurlTransfer *> now = pending;
    pending.clear();
    QList<QPointer<CurlTransfer>> guarded;
    for (CurlTransfer *t : now)
        guarded.append(t);
    for (const QPointer<CurlTransfer> &t : guarded) {
        if (gone)
            break;
        if (t)
            t->notify();
    }
    delivering = false;
}

} // namespace Net
