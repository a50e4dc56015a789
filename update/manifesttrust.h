#pragma once

#include "manifest.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What makes a manifest trusted when service.ini pins signing keys: a signature by one of them
// over the bytes as served, and signed content that fits this request.
namespace ManifestTrust {

struct Keys
{
    QList<QByteArray> keys;  // decoded, each a P-256 key in the one form taken
    QStringList unreadable;  // configured texts that are no such key
};

// The pinned keys from service.ini's texts.
Keys decodeKeys(const QStringList &configured);

// The signature from the reply to the signature request: one base64 line of 64 bytes, nothing
// else. Empty when the reply is anything other.
QByteArray signatureFrom(const QByteArray &reply);

// The position among keys of the one that signed manifest, or -1.
int signer(const QList<QByteArray> &keys, const QByteArray &manifest, const QByteArray &signature);

// Why a signed manifest does not fit the request, naming the check; empty when it fits. Every
// kept file must list its size and SHA-256.
QString contentRefusal(const Manifest::Result &manifest, const QString &version, const QString &clientKey,
                       const QDateTime &nowUtc);

} // namespace ManifestTrust
