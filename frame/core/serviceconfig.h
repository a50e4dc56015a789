#pragma once

#include <QString>
#include <QStringList>

// Product configuration from service.ini beside the program, with built-in loopback defaults.
struct ServiceConfig
{
    QString surveyBase;      // [server] bs
    QString updatePrimary;   // [update] primary
    QString updateAlternate; // [update] alternate
    int stallTimeoutSeconds = 30; // [update] stallTimeout
    QStringList updatePublicKeys; // [update] publicKeys, base64 texts; a manifest must be signed by one
    QString channelHost;     // [channel] host
    QString productUrl;      // [product] url
    QString proxy;           // [network] proxy: a proxy's URL, "direct", or empty for the system's

    static ServiceConfig load(const QString &dir);
};
