#include "platform/proxy.h"

#include <QRegularExpression>
#include <QStringList>

#include <atomic>

#include <windows.h>
#include <winhttp.h>

namespace Platform {

namespace {

QString text(const wchar_t *s)
{
    return s ? QString::fromWCharArray(s).trimmed() : QString();
}

void release(wchar_t *s)
{
    if (s)
        GlobalFree(s);
}

// What WinHTTP hands out is ours to free, on every path.
struct IeConfig : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG
{
    IeConfig() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG() {}
    ~IeConfig()
    {
        release(lpszAutoConfigUrl);
        release(lpszProxy);
        release(lpszProxyBypass);
    }
    Q_DISABLE_COPY(IeConfig)
};

struct ProxyInfo : WINHTTP_PROXY_INFO
{
    ProxyInfo() : WINHTTP_PROXY_INFO() {}
    ~ProxyInfo()
    {
        release(lpszProxy);
        release(lpszProxyBypass);
    }
    Q_DISABLE_COPY(ProxyInfo)
};

QStringList entries(const QString &list)
{
    static const QRegularExpression separators(QStringLiteral("[;,\\s]+"));
    return list.split(separators, Qt::SkipEmptyParts);
}

bool wildcardMatch(const QString &text, const QString &pattern)
{
    QStringList parts = pattern.split(QLatin1Char('*'));
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    const QRegularExpression re(QRegularExpression::anchoredPattern(parts.join(QLatin1String(".*"))),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

// The bypass list as Internet Options keeps it: host patterns with '*', each optionally
// "scheme://" before and ":port" after, and <local> for every name without a dot.
bool bypassed(const QUrl &url, const QString &list)
{
    const QString host = url.host();
    const QString scheme = url.scheme().toLower();
    const QString hostPort = host + QLatin1Char(':')
        + QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
    for (QString pattern : entries(list)) {
        if (pattern.compare(QLatin1String("<local>"), Qt::CaseInsensitive) == 0) {
            if (!host.contains(QLatin1Char('.')) && !host.contains(QLatin1Char(':')))
                return true;
            continue;
        }
        const int schemeEnd = pattern.indexOf(QLatin1String("://"));
        if (schemeEnd >= 0) {
            if (pattern.left(schemeEnd).compare(scheme, Qt::CaseInsensitive) != 0)
                continue;
            pattern = pattern.mid(schemeEnd + 3);
        }
        if (wildcardMatch(host, pattern) || wildcardMatch(hostPort, pattern))
            return true;
    }
    return false;
}

// One proxy as Windows names it, "host[:port]" or with a scheme, into the address curl takes.
// Without a port Windows means 80, where curl would take 1080.
Proxy proxyAt(const QString &entry, bool socks)
{
    QUrl address(entry.contains(QLatin1String("://"))
            ? entry
            : (socks ? QLatin1String("socks4://") : QLatin1String("http://")) + entry);
    if (!address.isValid() || address.host().isEmpty())
        return Proxy();
    const QString scheme = address.scheme().toLower();
    const bool http = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (address.port() < 0)
        address.setPort(scheme == QLatin1String("https") ? 443 : http ? 80 : 1080);
    return Proxy { address.toString(QUrl::FullyEncoded), http };
}

// A proxy list: "host:port" for every scheme, or "scheme=host:port" entries of which the URL's
// own scheme's is taken, else a SOCKS one; no entry for the scheme means directly.
Proxy fromList(const QUrl &url, const QString &list)
{
    const QString scheme = url.scheme().toLower();
    QString any, own, socks;
    for (const QString &entry : entries(list)) {
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0) {
            if (any.isEmpty())
                any = entry;
            continue;
        }
        const QString key = entry.left(equals).toLower();
        const QString value = entry.mid(equals + 1);
        if (value.isEmpty())
            continue;
        if (key == scheme && own.isEmpty())
            own = value;
        else if (key == QLatin1String("socks") && socks.isEmpty())
            socks = value;
    }
    if (!own.isEmpty())
        return proxyAt(own, false);
    if (!any.isEmpty())
        return proxyAt(any, false);
    if (!socks.isEmpty())
        return proxyAt(socks, true);
    return Proxy();
}

// Never closed: WinHTTP keeps what it detected and downloaded with the session, and transfers of
// any thread may ask until the program ends.
HINTERNET autoProxySession()
{
    static const HINTERNET session = WinHttpOpen(L"Vantrix", WINHTTP_ACCESS_TYPE_NO_PROXY,
        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    return session;
}

// Detecting a script that is not there takes seconds (DHCP, then DNS), and an unreachable
// script as long as a connection attempt: each is tried once a run, not for every transfer.
std::atomic<bool> detectionFailed { false };
std::atomic<bool> scriptFailed { false };

bool askScript(const QUrl &url, WINHTTP_AUTOPROXY_OPTIONS options, Proxy *result)
{
    const HINTERNET session = autoProxySession();
    if (!session)
        return false;
    options.fAutoLogonIfChallenged = TRUE;
    const QString target = url.toString(QUrl::FullyEncoded);
    ProxyInfo info;
    if (!WinHttpGetProxyForUrl(session, reinterpret_cast<const wchar_t *>(target.utf16()), &options, &info))
        return false;
    *result = Proxy();
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !bypassed(url, text(info.lpszProxyBypass)))
        *result = fromList(url, text(info.lpszProxy));
    return true;
}

// The automatic configuration, as Internet Options orders it: detection, then the script's
// address. False when neither answered, and the manual settings apply.
bool automatic(const QUrl &url, const IeConfig &ie, Proxy *result)
{
    if (ie.fAutoDetect && !detectionFailed) {
        WINHTTP_AUTOPROXY_OPTIONS options = {};
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        if (askScript(url, options, result))
            return true;
        detectionFailed = true;
    }
    if (ie.lpszAutoConfigUrl && *ie.lpszAutoConfigUrl && !scriptFailed) {
        WINHTTP_AUTOPROXY_OPTIONS options = {};
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
        if (askScript(url, options, result))
            return true;
        scriptFailed = true;
    }
    return false;
}

} // namespace

Proxy systemProxyFor(const QUrl &url)
{
    IeConfig ie;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie))
        return Proxy();
    Proxy result;
    if (automatic(url, ie, &result))
        return result;
    if (bypassed(url, text(ie.lpszProxyBypass)))
        return Proxy();
    return fromList(url, text(ie.lpszProxy));
}

Trust systemTrust()
{
    // Schannel takes the system's store by itself.
    return Trust { QByteArray(), QByteArray(), true };
}

} // namespace Platform
