#pragma once

// A signing key made afresh for a test, with OpenSSL: the public key as service.ini pins it,
// signatures as the update server serves them, the private key as vx-publish reads it. P-256
// unless another curve is asked for.
#include <QByteArray>
#include <QString>

#include <openssl/ec.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace TestSupport {

class TestKey
{
public:
    explicit TestKey(const char *curve = "P-256")
        : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve))
    {
        if (!key)
            throw std::runtime_error("no test key");
    }
    ~TestKey() { EVP_PKEY_free(key); }
    TestKey(const TestKey &) = delete;
    TestKey &operator=(const TestKey &) = delete;

    // Base64 of the DER SubjectPublicKeyInfo.
    QString publicBase64() const
    {
        unsigned char *der = nullptr;
        const int size = i2d_PUBKEY(key, &der);
        const QByteArray bytes(reinterpret_cast<const char *>(der), size);
        OPENSSL_free(der);
        return QString::fromLatin1(bytes.toBase64());
    }

    QByteArray privatePem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char *text = nullptr;
        const long size = BIO_get_mem_data(bio, &text);
        const QByteArray pem(text, int(size));
        BIO_free(bio);
        return pem;
    }

    // One base64 line of r and s over the exact bytes.
    QByteArray sign(const QByteArray &message) const
    {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        size_t size = 0;
        const auto *data = reinterpret_cast<const unsigned char *>(message.constData());
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(ctx, nullptr, &size, data, size_t(message.size()));
        QByteArray der(int(size), Qt::Uninitialized);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(der.data()), &size, data, size_t(message.size()));
        EVP_MD_CTX_free(ctx);
        const unsigned char *at = reinterpret_cast<const unsigned char *>(der.constData());
        ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &at, long(size));
        QByteArray raw(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char *>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char *>(raw.data()) + 32, 32);
        ECDSA_SIG_free(sig);
        return raw.toBase64() + '\n';
    }

private:
    EVP_PKEY *key;
};

} // namespace TestSupport
