#include "signature.h"

#include <windows.h>
#include <bcrypt.h>

namespace Platform {

namespace {

struct Provider
{
    BCRYPT_ALG_HANDLE handle = nullptr;
    explicit Provider(LPCWSTR algorithm)
    {
        if (BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0) != 0)
            handle = nullptr;
    }
    ~Provider()
    {
        if (handle)
            BCryptCloseAlgorithmProvider(handle, 0);
    }
    Provider(const Provider &) = delete;
    Provider &operator=(const Provider &) = delete;
};

// SHA-256 of the whole message: CNG's signature check takes the digest, not the bytes.
bool sha256(const unsigned char *message, std::size_t size, unsigned char (&digest)[32])
{
    const Provider provider(BCRYPT_SHA256_ALGORITHM);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!provider.handle || BCryptCreateHash(provider.handle, &hash, nullptr, 0, nullptr, 0, 0) != 0)
        return false;
    bool ok = true;
    // CNG takes at most 4 GiB a call.
    const std::size_t most = std::size_t(1) << 30;
    while (ok && size > 0) {
        const ULONG part = static_cast<ULONG>(size < most ? size : most);
        ok = BCryptHashData(hash, const_cast<PUCHAR>(message), part, 0) == 0;
        message += part;
        size -= part;
    }
    ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    BCryptDestroyHash(hash);
    return ok;
}

} // namespace

bool verifyP256(const unsigned char *key, std::size_t keySize, const unsigned char *message,
                std::size_t messageSize, const unsigned char *signature, std::size_t signatureSize)
{
    if (!isP256Key(key, keySize) || !signature || signatureSize != p256SignatureSize
        || (!message && messageSize > 0))
        return false;
    unsigned char digest[32];
    if (!sha256(message, messageSize, digest))
        return false;
    // The point of the key as CNG imports it: its header, then X and Y.
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof header);
    std::memcpy(blob + sizeof header, key + keySize - 64, 64);
    const Provider ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!ecdsa.handle
        || BCryptImportKeyPair(ecdsa.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob, sizeof blob, 0) != 0)
        return false;
    // Exactly success: other codes that are not errors must not pass either.
    const bool valid = BCryptVerifySignature(handle, nullptr, digest, sizeof digest,
                                             const_cast<PUCHAR>(signature), static_cast<ULONG>(signatureSize), 0)
                       == 0;
    BCryptDestroyKey(handle);
    return valid;
}

} // namespace Platform
