#include "digest.h"

#include <QByteArray>

#include <windows.h>
#include <bcrypt.h>

namespace Platform {

struct Digest::Context
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ULONG length = 0;
    ~Context()
    {
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Digest::Digest(Algorithm algorithm)
    : d(std::make_unique<Context>())
{
    const bool sha256 = algorithm == Sha256Algorithm;
    d->length = sha256 ? 32 : 20;
    // With no object buffer given, CNG keeps the hash state itself (Windows 7 and later).
    if (BCryptOpenAlgorithmProvider(&d->algorithm, sha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA1_ALGORITHM,
                                    nullptr, 0)
        >= 0)
        BCryptCreateHash(d->algorithm, &d->hash, nullptr, 0, nullptr, 0, 0);
}

Digest::~Digest() = default;

void Digest::add(const char *data, qint64 size)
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

QString Digest::hex()
{
    unsigned char digest[32];
    // A hash that could not be set up gives no digest, and so never matches a listed one.
    if (!d->hash || BCryptFinishHash(d->hash, digest, d->length, 0) < 0)
        return QString();
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(digest), static_cast<int>(d->length)).toHex());
}

} // namespace Platform
