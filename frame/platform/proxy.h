#pragma once

#include <QString>
#include <QUrl>

namespace Platform {

// How a request reaches its server, as the system is set up.
struct Proxy
{
    // The proxy's address (scheme://[user:password@]host:port); empty: directly.
    QString url;
    // Authenticate to the proxy as the signed-in user (NTLM/Negotiate) when it asks and the
    // address carries no user of its own.
    bool signedInUser = false;
};

// The system's proxy for url: on Linux the environment (http_proxy, https_proxy, all_proxy and
// no_proxy, as curl reads them); on Windows the user's Internet settings through WinHTTP, an
// automatic configuration script included.
Proxy systemProxyFor(const QUrl &url);

} // namespace Platform
