#include "platform/proxy.h"

#include <QHostAddress>
#include <QStringList>

namespace Platform {

namespace {

QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name)).trimmed();
}

// no_proxy as curl reads it: "*" for every host, else names (a leading dot optional) that match
// themselves and their subdomains, and addresses that match only themselves.
bool bypassed(const QString &host, const QString &list)
{
    const QString h = host.toLower();
    for (QString entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        if (entry.startsWith(QLatin1Char('.')))
            entry = entry.mid(1);
        if (entry.isEmpty())
            continue;
        if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']')))
            entry = entry.mid(1, entry.size() - 2);
        const QHostAddress address(entry);
        if (!address.isNull()) {
            if (address == QHostAddress(h))
                return true;
            continue;
        }
        if (h == entry || h.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

} // namespace

Proxy systemProxyFor(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    QString noProxy = env("no_proxy");
    if (noProxy.isEmpty())
        noProxy = env("NO_PROXY");
    if (bypassed(url.host(), noProxy))
        return Proxy();
    // Only the lowercase http_proxy: a CGI program's HTTP_PROXY is the request's own header.
    QString proxy = scheme == QLatin1String("https") ? env("https_proxy") : env("http_proxy");
    if (proxy.isEmpty() && scheme == QLatin1String("https"))
        proxy = env("HTTPS_PROXY");
    if (proxy.isEmpty())
        proxy = env("all_proxy");
    if (proxy.isEmpty())
        proxy = env("ALL_PROXY");
    if (!proxy.isEmpty() && !proxy.contains(QLatin1String("://")))
        proxy.prepend(QLatin1String("http://"));
    return Proxy { proxy, false };
}

Trust systemTrust()
{
    return Trust { qgetenv("SSL_CERT_FILE"), qgetenv("SSL_CERT_DIR"), false };
}

} // namespace Platform
