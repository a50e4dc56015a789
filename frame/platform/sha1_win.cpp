#include "sha1.h"

#include <QByteArray>

#include <windows.h>
#include <bcrypt.h>

namespace Platform {

struct Sha1::Context
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Context()
    {
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha1::Sha1()
    : d(std::make_unique<Context>())
{
    // With no object buffer given, CNG keeps the hash state itself (Windows 7 and later).
    if (BCryptOpenAlgorithmProvider(&d->algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) >= 0)
        BCryptCreateHash(d->algorithm, &d->hash, nullptr, 0, nullptr, 0, 0);
}

Sha1::~Sha1() = default;

void Sha1::add(const char *data, qint64 size)
{
    // CNG takes at most 4 GiB a call.
    const qint64 most = 1 << 30;
    while (d->hash && size > 0) {
        const ULONG part = static_cast<ULONG>(qMin(size, most));
        BCryptHashData(d->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data)), part, 0);
        data += part;
        size -= part;
    }
}

QString Sha1::hex()
{
    unsigned char digest[20];
    // A hash that could not be set up gives no digest, and so never matches a listed one.
    if (!d->hash || BCryptFinishHash(d->hash, digest, sizeof digest, 0) < 0)
        return QString();
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

} // namespace Platform
