#pragma once

#include <QByteArray>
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

// Which certificates vouch for a server, as the system is set up.
struct Trust
{
    QByteArray bundle;  // a file of certificates instead of the default store; empty: the default
    QByteArray folder;  // a folder of them beside it; empty: none
    bool revocationBestEffort = false; // a revocation list out of reach does not fail a connection
};

// On Linux OpenSSL's default store, or what SSL_CERT_FILE and SSL_CERT_DIR name, as for every
// OpenSSL program; on Windows the system's store, revocation checked where it can be.
Trust systemTrust();

} // namespace Platform
