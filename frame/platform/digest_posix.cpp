/*
 * Computes SHA-1 or SHA-256 through OpenSSL's EVP interface. ready turns false on the first failed
 * step; after that, add does nothing and hex returns an empty string.
 */
#include "digest.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace Platform {

struct Digest::Context
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ready = false;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Algorithm algorithm)
    : d(std::make_unique<Context>())
{
    const EVP_MD *md = algorithm == Sha256Algorithm ? EVP_sha256() : EVP_sha1();
    d->ready = d->ctx && EVP_DigestInit_ex(d->ctx, md, nullptr) == 1;
}

Digest::~Digest() = default;

void Digest::add(const char *data, qint64 size)
{
    if (d->ready && size > 0)
        d->ready = EVP_DigestUpdate(d->ctx, data, static_cast<size_t>(size)) == 1;
}

QString Digest::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!d->ready || EVP_DigestFinal_ex(d->ctx, digest, &length) != 1)
        return QString();
    // Finalising spends the context, so ready is cleared and a second hex call yields an empty
    // string.
    d->ready = false;
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}

} // namespace Platform
