/*
 * Carries one HTTP request over a curl easy handle that the Engine's multi handle drives. The
 * constructor sets the handle's fixed options once. Each attempt then runs begin(), which resets
 * the answer's state, calls setUp() for the address and proxy, and hands the handle to the engine.
 * curl's header and body callbacks only record into fields. completed() judges the attempt: it
 * ends the transfer, follows a redirect through begin() again, or arms retryTimer, which calls
 * begin() later. end() records the single outcome and asks the engine to call notify(), which
 * emits readyRead() and finished().
 */
#include "net/curltransfer.h"

#include "net/retry.h"

#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>

namespace Net {

namespace {

// Hops are counted over the whole transfer, so the sixth redirect ends it with Failure::Status.
constexpr int maxRedirects = 5;
// Far above any answer of ours; an endless header ends here instead of in memory.
constexpr int maxHeaderBytes = 64 * 1024;

// The scheme is compared without case, so "HTTPS" counts as well.
bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Only these two schemes get past begin() and followRedirect(), matching the protocols the
// constructor allows curl.
bool isWebScheme(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 || isHttps(url);
}

// These results mean the peer's certificate or pinned key was not accepted. completed() checks
// them before any retry, so they end as Failure::Certificate and are never retried.
bool certificateRefused(CURLcode result)
{
    switch (result) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return true;
    default:
        return false;
    }
}

// Worth asking again: the way broke, not the answer.
bool transient(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    // completed() retries a cut-off body only while no successful body byte has arrived, so a
    // partial file is never joined to a second copy.
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
        return true;
    default:
        return false;
    }
}

// A configured proxy wins. "direct", in any case, gives an empty string, meaning no proxy, and any
// other non-empty text is used as given. In both cases signedInUser stays false. Only when nothing
// is configured is the system asked, through the engine's per-host cache, and its signedInUser
// flag passed on.
QString proxyFor(Engine *engine, const QUrl &url, bool *signedInUser)
{
    *signedInUser = false;
    const QString &configured = engine->options().proxy;
    if (configured.compare(QLatin1String("direct"), Qt::CaseInsensitive) == 0)
        return QString();
    if (!configured.isEmpty())
        return configured;
    const Platform::Proxy system = engine->systemProxy(url);
    *signedInUser = system.signedInUser;
    return system.url;
}

// Gives the proxy's address for messages, with any user and password taken out.
QString withoutUser(const QString &proxy)
{
    QUrl url(proxy);
    url.setUserInfo(QString());
    return url.toString();
}

} // namespace

CurlTransfer::CurlTransfer(Engine *engine, const Request &request)
    : engine(engine)
    , request(request)
    , at(request.url)
{
    // The retry budget counts from construction, over all attempts and the waits between them.
    since.start();
    retryTimer.setSingleShot(true);
    // A retry is a fresh begin() from the event loop after the wait, not a call made from within
    // curl's completion.
    connect(&retryTimer, &QTimer::timeout, this, &CurlTransfer::begin);

    easy = curl_easy_init();
    // Without a handle the transfer stays unconfigured, and begin() then ends it as a network
    // failure.
    if (!easy)
        return;
    const Options &o = engine->options();
    // Lets Engine::collect() find this transfer again from the finished easy handle.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // curl writes its detailed message here. begin() clears it for each attempt, and completed()
    // prefers it over curl's generic text for the result code.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // Redirects are followed here, one hop at a time, so that each hop is judged on its own.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Connecting and slow reading share the stall budget. Fewer than 1 byte per second for
    // stallSeconds aborts with a timeout, which is transient and may be retried.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, long(o.stallSeconds));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(o.stallSeconds));
    // HTTP/2 is tried only over TLS; plain http stays on HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    const Platform::Trust &trust = engine->trust();
    // An empty trust field leaves curl's own default in place.
    if (!trust.bundle.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, trust.bundle.constData());
    if (!trust.folder.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAPATH, trust.folder.constData());
    if (trust.revocationBestEffort)
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // An empty "Expect:" keeps curl from sending "Expect: 100-continue" with a POST body and
    // waiting for that interim answer.
    headerList = curl_slist_append(headerList, "Expect:");
    for (const auto &h : request.headers)
        headerList = curl_slist_append(headerList, QByteArray(h.first + ": " + h.second).constData());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    // Only "POST" sets a body. Any other method, the empty one included, goes out as a GET.
    if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        // The size is set first so that a body holding zero bytes is copied whole. COPYPOSTFIELDS
        // keeps curl's own copy of the body.
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.constData());
    }
}

// forget() takes the handle out of the multi handle and out of live and pending, so no later
// collection or delivery reaches a freed transfer. After detach() the engine pointer is null and
// this step is skipped.
CurlTransfer::~CurlTransfer()
{
    if (engine)
        engine->forget(this);
    if (easy)
        curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
}

// Runs on every attempt, because a redirect may change the scheme and host, and with them the
// proxy and the PIPEWAIT choice.
void CurlTransfer::setUp()
{
    curl_easy_setopt(easy, CURLOPT_URL, at.toEncoded().constData());
    // Over TLS many small files share the first connection once its handshake shows it
    // multiplexes. Plain HTTP/1.1 would only learn that from the first answer, and wait for it.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, isHttps(at) ? 1L : 0L);
    bool signedInUser = false;
    proxyUrl = proxyFor(engine, at, &signedInUser);
    // An empty proxy is a direct connection, whatever the environment says: the choice is made
    // here, once, for every program the same.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.toUtf8().constData());
    // An empty exception list also overrides any no_proxy environment variable, so every host goes
    // through the proxy that was chosen.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // A user in the proxy's address is sent at once (Basic): asking the proxy first would cost
    // every transfer a refused round trip, as each is a handle of its own. Without one, the
    // signed-in user answers the proxy's challenge where the system has one.
    if (!QUrl(proxyUrl).userInfo().isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    } else if (signedInUser) {
        // An empty user and password lets curl answer NTLM or Negotiate with the signed-in user's
        // own credentials.
        curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
        curl_easy_setopt(easy, CURLOPT_PROXYAUTH, long(CURLAUTH_NTLM | CURLAUTH_NEGOTIATE));
    }
}

// Every attempt starts here: the first, a redirect's, or a retry's. A transfer that already ended,
// or whose engine went, is left alone. The previous answer's state is cleared, but received,
// redirects and retries carry over from attempt to attempt.
void CurlTransfer::begin()
{
    if (!engine || done)
        return;
    if (!easy) {
        end(Failure::Network, QStringLiteral("cannot start a transfer"));
        return;
    }
    if (!isWebScheme(at) || at.host().isEmpty()) {
        end(Failure::Status, QStringLiteral("not a web address: %1").arg(at.toString()));
        return;
    }
    code = 0;
    answer.clear();
    headerBytes = 0;
    paused = false;
    // Clearing the first byte marks the buffer empty, so completed() falls back to
    // curl_easy_strerror() when curl writes nothing.
    errorBuffer[0] = 0;
    setUp();
    // add() may fail and call completed() at once, within this call.
    engine->add(this);
}

// curl calls this for each header line, status lines included. Returning 0 instead of n makes curl
// stop the transfer with an error, which completed() reports through headersTooLarge.
size_t CurlTransfer::onHeader(char *data, size_t size, size_t count, void *self)
{
    auto *t = static_cast<CurlTransfer *>(self);
    const size_t n = size * count;
    t->headerBytes += qint64(n);
    // The total is counted before the line is kept, so an answer's header is cut off as soon as
    // its lines pass 65,536 bytes together.
    if (t->headerBytes > maxHeaderBytes) {
        t->headersTooLarge = true;
        return 0;
    }
    const QByteArray line = QByteArray(data, int(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer: after a redirect, a proxy's tunnel, or an interim 1xx. Its status is
        // curl's to tell (see onBody and completed).
        t->answer.clear();
        // The count restarts at this line's size, so each answer's header is measured on its own,
        // for example a proxy's 407 followed by the tunnelled answer.
        t->headerBytes = qint64(n);
        return n;
    }
    const int colon = line.indexOf(':');
    // Lines with nothing before a colon, or with no colon at all such as the blank line ending the
    // header, are skipped.
    if (colon > 0)
        t->answer.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    return n;
}

size_t CurlTransfer::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *t = static_cast<CurlTransfer *>(self);
    const size_t n = size * count;
    long status = 0;
    // The status is read on each chunk, since curl knows the current answer's code by the time its
    // body arrives.
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->code = int(status);
    // Only a successful answer's body is the owner's; an error page or a redirect's is dropped.
    if (status < 200 || status > 299)
        return n;
    // Once the unread body reaches readBuffer (1 MiB by default), this chunk is refused with a
    // pause. curl delivers it again after readAll() resumes, so nothing is lost. The check comes
    // before the append, so the buffer may exceed the limit by less than one chunk.
    if (t->engine && t->body.size() >= t->engine->options().readBuffer) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    t->received += qint64(n);
    t->body.append(data, int(n));
    // The owner hears of the bytes later, from the engine's queued delivery, and never inside this
    // callback.
    t->readyPending = true;
    if (t->engine)
        t->engine->changed(t);
    return n;
}

void CurlTransfer::completed(CURLcode result)
{
    long status = 0;
    long connectStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The proxy's answer to CONNECT when it tunnels the request, and 0 without a tunnel.
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    code = int(status);
    const QString curlText = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(result));
    const QString proxyName = withoutUser(proxyUrl);

    // A tunnelling proxy's 407 arrives in connectStatus, while a plain-HTTP proxy's 407 arrives as
    // the response code itself. Both end as ProxyRefused, and the message names the code that was
    // refused.
    if (connectStatus >= 400 || (usesProxy() && code == 407)) {
        end(Failure::ProxyRefused, QStringLiteral("the proxy %1 refused the request (HTTP %2)")
                                       .arg(proxyName).arg(connectStatus >= 400 ? connectStatus : code));
        return;
    }
    if (result != CURLE_OK) {
        if (headersTooLarge) {
            end(Failure::Network, QStringLiteral("the answer's header is larger than %1 bytes").arg(maxHeaderBytes));
            return;
        }
        if (certificateRefused(result)) {
            end(Failure::Certificate, curlText);
            return;
        }
        // Only the proxy is connected to when there is one.
        const bool proxyDown = result == CURLE_COULDNT_RESOLVE_PROXY || (usesProxy() && result == CURLE_COULDNT_CONNECT);
        // Only a transient failure with no body bytes yet is retried. If retryLater() declines,
        // the failure below ends the transfer.
        if (transient(result) && received == 0 && retryLater(QByteArray()))
            return;
        if (proxyDown)
            end(Failure::ProxyUnreachable, QStringLiteral("the proxy %1 could not be reached: %2").arg(proxyName, curlText));
        else
            end(Failure::Network, curlText);
        return;
    }
    // The body has already gone to the owner through onBody(), so success only records the
    // outcome.
    if (code >= 200 && code <= 299) {
        end(Failure::None, QString());
        return;
    }
    // A 3xx that followRedirect() leaves alone, because it has no Location or is a POST under 301,
    // 302 or 303, ends below as a status failure.
    if (code >= 300 && code <= 399 && followRedirect())
        return;
    // 5xx, 429 and 408 are retried, honouring Retry-After. When no retry is made they count as
    // Network failures, and every other code counts as a Status failure.
    if ((code >= 500 || code == 429 || code == 408) && retryLater(rawHeader("Retry-After")))
        return;
    end(code >= 500 || code == 429 || code == 408 ? Failure::Network : Failure::Status,
        QStringLiteral("the server answered HTTP %1").arg(code));
}

// Returns true when the answer has been dealt with, by ending the transfer or starting the next
// hop. Returns false to let completed() treat the 3xx as a final status. curl gives the Location
// already resolved against the current address.
bool CurlTransfer::followRedirect()
{
    char *location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (!location)
        return false;
    const QUrl next = QUrl::fromEncoded(QByteArray(location), QUrl::StrictMode);
    // A step from https down to http is refused, while http to https is followed. StrictMode also
    // refuses malformed encoding.
    if (!next.isValid() || !isWebScheme(next) || (isHttps(at) && !isHttps(next))) {
        end(Failure::InsecureRedirect, QStringLiteral("a redirect from %1 to %2 is not followed")
                                           .arg(at.toString(QUrl::RemoveUserInfo), next.toString(QUrl::RemoveUserInfo)));
        return true;
    }
    if (++redirects > maxRedirects) {
        end(Failure::Status, QStringLiteral("more than %1 redirects").arg(maxRedirects));
        return true;
    }
    // A redirected form is sent again only where the server asked for exactly that.
    if (request.method == "POST" && code != 307 && code != 308)
        return false;
    // The request's headers and POST body stay set on the handle, so a POST that gets a 307 or 308
    // sends the same body again.
    at = next;
    begin();
    return true;
}

bool CurlTransfer::retryLater(const QByteArray &retryAfter)
{
    // Once a body byte has reached the owner's buffer, a retry would hand it a second copy.
    if (!engine || received > 0)
        return false;
    // The budget is stallSeconds in milliseconds, measured since construction. For example, with
    // jitter 0.5 the first retry waits 125 + 125 = 250 ms and the second 250 + 250 = 500 ms,
    // unless Retry-After asks for longer.
    const qint64 wait = RetryPolicy().wait(retries, since.elapsed(), qint64(engine->options().stallSeconds) * 1000,
                                           retryAfter, QDateTime::currentDateTimeUtc(),
                                           QRandomGenerator::global()->generateDouble());
    if (wait < 0)
        return false;
    ++retries;
    retryTimer.start(int(wait));
    return true;
}

void CurlTransfer::end(Failure failure, const QString &text)
{
    // Only the first outcome counts; later calls change nothing.
    if (done)
        return;
    done = true;
    why = failure;
    message = text;
    if (engine)
        engine->changed(this);
}

// Called only from Engine::deliver(). A readyRead() handler may delete this transfer; the QPointer
// sees that, so nothing further is read or emitted on freed memory.
void CurlTransfer::notify()
{
    QPointer<CurlTransfer> self(this);
    if (readyPending) {
        readyPending = false;
        // readyRead() is skipped when the owner already took everything with readAll().
        if (!body.isEmpty()) {
            emit readyRead();
            if (!self)
                return;
        }
    }
    // When new bytes and the end are told in the same delivery, readyRead() comes first, so the
    // last bytes are read before finished().
    if (done && !finishTold) {
        finishTold = true;
        emit finished();
    }
}

QByteArray CurlTransfer::rawHeader(const QByteArray &name) const
{
    // Returns the first match, without case, among the latest answer's headers only, so after a
    // redirect only the final answer's headers are seen.
    for (const auto &h : answer)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

qint64 CurlTransfer::contentLength() const
{
    bool ok = false;
    const qint64 length = rawHeader("Content-Length").toLongLong(&ok);
    // -1 when the header is absent, not a number, or negative.
    return ok && length >= 0 ? length : -1;
}

QByteArray CurlTransfer::readAll()
{
    QByteArray out;
    // The swap hands over the whole buffer and leaves body empty.
    out.swap(body);
    if (paused && engine && inMulti) {
        paused = false;
        // Resuming may make curl deliver the held chunk within this call. onBody() only records
        // it, and the owner hears of it from a later delivery.
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    return out;
}

// Unlike every other ending, finished() is emitted directly inside this call. Once finished() has
// been told, abort() does nothing.
void CurlTransfer::abort()
{
    if (finishTold)
        return;
    retryTimer.stop();
    if (engine)
        engine->remove(this);
    // A transfer that succeeded but has not yet been told so becomes Aborted, while a recorded
    // failure keeps its own reason.
    if (!done || why == Failure::None) {
        why = Failure::Aborted;
        message = QStringLiteral("the transfer was aborted");
    }
    done = true;
    finishTold = true;
    emit finished();
}

// Called by the engine on shutDown() or destruction. The handle leaves the multi handle before the
// engine pointer is cleared, so the destructor later skips forget(). finishTold keeps a later
// notify() or abort() from emitting anything, and isFinished() reports true.
void CurlTransfer::detach()
{
    retryTimer.stop();
    if (engine)
        engine->remove(this);
    engine = nullptr;
    if (!done) {
        done = true;
        why = Failure::Aborted;
        message = QStringLiteral("the transfer ended with its session");
    }
    finishTold = true;
}

} // namespace Net
