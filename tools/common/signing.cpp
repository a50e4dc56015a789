/*
 * Makes, loads and uses the ECDSA P-256 key that signs updates, all through OpenSSL. generate
 * creates a pair, stores the private half as PEM in a fresh owner-only file and returns the public
 * half. Signer loads such a PEM and signs byte strings. Both paths pass the key through publicDer,
 * so the public key they give out is always base64 of a DER form that Platform::isP256Key accepts.
 * sign turns OpenSSL's DER signature into fixed-width r and s and checks it with
 * Platform::verifyP256 before returning it, and any failure ends the tool through Toolkit::fail.
 */
#include "signing.h"

#include "platform/signature.h"
#include "toolkit.h"

#include <QFile>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Toolkit::fail;

namespace Signing {

namespace {

const unsigned char *bytesOf(const QByteArray &bytes)
{
    // QByteArray holds char while OpenSSL and Platform take unsigned char, so every byte buffer
    // here goes through this cast without being copied.
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// The public half in the one form the updater takes; empty for a key of another kind.
QByteArray publicDer(EVP_PKEY *pkey)
{
    // Fixes the point encoding at uncompressed before encoding; a key that lacks this EC parameter
    // refuses it, which yields an empty result.
    if (EVP_PKEY_set_utf8_string_param(pkey, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed") != 1)
        return QByteArray();
    unsigned char *der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer itself; it is copied into out and freed at
    // once.
    const int size = i2d_PUBKEY(pkey, &der);
    if (size <= 0)
        return QByteArray();
    const QByteArray out(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    // Only what Platform::isP256Key accepts is returned, so callers need to check only for empty.
    return Platform::isP256Key(bytesOf(out), static_cast<std::size_t>(out.size())) ? out : QByteArray();
}

} // namespace

// Owns the OpenSSL key behind the header's forward declaration; the destructor frees it, and
// EVP_PKEY_free does nothing when a failed load left it null.
struct Signer::Key
{
    EVP_PKEY *pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

QString generate(const QString &pemPath)
{
    // No cipher or password is given to the PEM writer, so the private key is stored unencrypted
    // and only the file's mode protects it.
    EVP_PKEY *pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    BIO *pem = BIO_new(BIO_s_mem());
    if (!pkey || !pem || PEM_write_bio_PrivateKey(pem, pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail(QStringLiteral("cannot make a key pair"));
    const QByteArray publicKey = publicDer(pkey);
    char *text = nullptr;
    // text points into the BIO's own memory, so it is copied into privateText before BIO_free
    // releases it.
    const long size = BIO_get_mem_data(pem, &text);
    const QByteArray privateText(text, static_cast<int>(size));
    BIO_free(pem);
    EVP_PKEY_free(pkey);
    if (publicKey.isEmpty())
        fail(QStringLiteral("cannot make a key pair"));

    // Created anew with the owner's rights only, so that the key is never readable by others.
    const QByteArray path = QFile::encodeName(pemPath);
    // O_EXCL makes the create fail with EEXIST when anything already exists at the path, so an
    // existing key is never overwritten.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            fail(QStringLiteral("\"%1\" already exists; a new key would leave every installation pinning the old "
                                "one unable to update")
                     .arg(pemPath));
        fail(QStringLiteral("cannot create \"%1\": %2").arg(pemPath, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // The mode given to open is reduced by the umask, and fchmod sets exactly 0600. The && chain
    // stops at the first failed step, and fsync makes the key reach the disk before the public
    // half is returned.
    const bool written = ::fchmod(fd, 0600) == 0
                         && ::write(fd, privateText.constData(), static_cast<size_t>(privateText.size()))
                                == privateText.size()
                         && ::fsync(fd) == 0;
    // close runs even when writing failed, and a half-written key file is unlinked so that a later
    // run can create it again.
    if (::close(fd) != 0 || !written) {
        ::unlink(path.constData());
        fail(QStringLiteral("cannot write \"%1\"").arg(pemPath));
    }
    // Base64 of the DER has no line breaks, so the caller gets a single line.
    return QString::fromLatin1(publicKey.toBase64());
}

bool isPublicKey(const QString &text)
{
    const QByteArray der = QByteArray::fromBase64(text.toLatin1());
    // Only what decodes back to the same text: a decoder skips what it does not know.
    if (der.toBase64() != text.toLatin1() || !Platform::isP256Key(bytesOf(der), static_cast<std::size_t>(der.size())))
        return false;
    // d2i_PUBKEY advances the pointer it is given, so it gets a copy of the start; the parsed key
    // is freed at once because only whether it parsed matters.
    const unsigned char *at = bytesOf(der);
    EVP_PKEY *pkey = d2i_PUBKEY(nullptr, &at, der.size());
    EVP_PKEY_free(pkey);
    return pkey != nullptr;
}

Signer::Signer(const QString &pemPath)
    : key(std::make_unique<Key>())
{
    QFile file(pemPath);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the signing key \"%1\"").arg(pemPath));
    // Only the first 64 KiB of the file are read.
    const QByteArray text = file.read(64 * 1024);
    BIO *pem = BIO_new_mem_buf(text.constData(), text.size());
    // pem is null only when the BIO could not be made; then pkey stays null and the check below
    // ends the tool.
    key->pkey = pem ? PEM_read_bio_PrivateKey(pem, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(pem);
    if (!key->pkey)
        fail(QStringLiteral("\"%1\" holds no private key in PEM form").arg(pemPath));
    // A key of another type or curve passes PEM parsing but not publicDer, and it is refused here.
    const QByteArray publicKey = publicDer(key->pkey);
    if (publicKey.isEmpty())
        fail(QStringLiteral("\"%1\" is no P-256 key; make one with vx-publish keygen").arg(pemPath));
    publicText = QString::fromLatin1(publicKey.toBase64());
}

Signer::~Signer() = default;

QByteArray Signer::sign(const QByteArray &bytes) const
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t size = 0;
    QByteArray der;
    // The first EVP_DigestSign, with no output buffer, only reports the largest size a signature
    // may take.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key->pkey) == 1
              && EVP_DigestSign(ctx, nullptr, &size, bytesOf(bytes), static_cast<size_t>(bytes.size())) == 1;
    if (ok) {
        der.resize(static_cast<int>(size));
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(der.data()), &size, bytesOf(bytes),
                            static_cast<size_t>(bytes.size()))
             == 1;
        // The second call stores the real length in size; DER signatures vary by a few bytes, so
        // der is shrunk to that length.
        der.resize(static_cast<int>(size));
    }
    EVP_MD_CTX_free(ctx);
    // The updater takes r and s as two 32-byte numbers, not OpenSSL's DER.
    QByteArray raw(static_cast<int>(Platform::p256SignatureSize), '\0');
    const unsigned char *at = bytesOf(der);
    // When signing failed, der stays empty and sig null, and the checks below turn this into ok
    // being false.
    ECDSA_SIG *sig = ok ? d2i_ECDSA_SIG(nullptr, &at, der.size()) : nullptr;
    auto *out = reinterpret_cast<unsigned char *>(raw.data());
    // BN_bn2binpad left-pads each number with zeros to exactly 32 bytes, so a 31-byte r still
    // fills out[0..31]; it returns -1 when a number does not fit.
    ok = sig && BN_bn2binpad(ECDSA_SIG_get0_r(sig), out, 32) == 32
         && BN_bn2binpad(ECDSA_SIG_get0_s(sig), out + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    // Checked here as the updater will: a signature it refuses must not be published.
    const QByteArray publicKey = QByteArray::fromBase64(publicText.toLatin1());
    if (!ok
        || !Platform::verifyP256(bytesOf(publicKey), static_cast<std::size_t>(publicKey.size()), bytesOf(bytes),
                                 static_cast<std::size_t>(bytes.size()), out, static_cast<std::size_t>(raw.size())))
        fail(QStringLiteral("cannot sign with the signing key"));
    // The newline ends the single line that the header promises.
    return raw.toBase64() + '\n';
}

} // namespace Signing
