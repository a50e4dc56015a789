/*
 * Wraps one OpenSSL digest context that the constructor sets up for SHA-1, add feeds, and hex
 * finalizes once.
 */
#include "sha1.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace Platform {

struct Sha1::Context
{
    // Allocated along with the Context and freed in its destructor, so the digest context lives as
    // long as the Sha1 object.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha1::Sha1()
    : d(std::make_unique<Context>())
{
    EVP_DigestInit_ex(d->ctx, EVP_sha1(), nullptr);
}

Sha1::~Sha1() = default;

void Sha1::add(const char *data, qint64 size)
{
    if (size > 0)
        EVP_DigestUpdate(d->ctx, data, static_cast<size_t>(size));
}

QString Sha1::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(d->ctx, digest, &length);
    // SHA-1 gives 20 digest bytes, so the result is 40 lower-case hex characters; toHex copies
    // them out before the stack buffer goes away.
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}

} // namespace Platform
