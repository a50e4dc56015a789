/*
 * Verifies a raw r-then-s P-256 signature with OpenSSL. It parses the DER key, re-encodes the
 * signature in the DER form OpenSSL verifies, and checks it with SHA-256 over the message.
 */
#include "signature.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace Platform {

namespace {

// Lets unique_ptr release each OpenSSL object through that object's own free function.
template<typename T, void (*Free)(T *)>
struct Freer
{
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>>;
using Ctx = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;

} // namespace

bool verifyP256(const unsigned char *key, std::size_t keySize, const unsigned char *message,
                std::size_t messageSize, const unsigned char *signature, std::size_t signatureSize)
{
    // Anything of the wrong form is refused before OpenSSL sees it; a null message is accepted
    // only when its size is zero.
    if (!isP256Key(key, keySize) || !signature || signatureSize != p256SignatureSize
        || (!message && messageSize > 0))
        return false;
    // Decoding the point also checks that it lies on the curve.
    const unsigned char *at = key;
    const Key pkey(d2i_PUBKEY(nullptr, &at, static_cast<long>(keySize)));
    // The parse must consume all 91 bytes of the key, with nothing left over.
    if (!pkey || at != key + keySize)
        return false;
    // OpenSSL verifies the DER form; r and s are carried over as numbers, and verification itself
    // refuses those outside 1..n-1.
    const Sig sig(ECDSA_SIG_new());
    BIGNUM *r = BN_bin2bn(signature, 32, nullptr);
    BIGNUM *s = BN_bin2bn(signature + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so on any failure here they
    // are freed by hand (BN_free ignores null).
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char *der = nullptr;
    // Given a null output pointer, i2d allocates the DER buffer itself; OPENSSL_free releases it
    // below.
    const int derSize = i2d_ECDSA_SIG(sig.get(), &der);
    if (derSize <= 0)
        return false;
    const Ctx ctx(EVP_MD_CTX_new());
    // Gives EVP_DigestVerify a non-null pointer even for an empty message.
    static const unsigned char nothing = 0;
    const bool valid = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1
                       && EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(derSize),
                                           message ? message : &nothing, messageSize)
                              == 1;
    OPENSSL_free(der);
    return valid;
}

} // namespace Platform
