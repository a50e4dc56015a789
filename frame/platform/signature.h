#pragma once

// Free of Qt, so that the Windows half is also built and run on its own under wine.
#include <cstddef>
#include <cstring>

namespace Platform {

// A signing key as the maker's tools print it: the DER SubjectPublicKeyInfo of a P-256 key, its
// point uncompressed. One form only, so that both systems take exactly the same keys.
constexpr std::size_t p256KeySize = 91;
// r then s, 32 big-endian bytes each: the form CNG takes, and one that has no encoding to parse.
constexpr std::size_t p256SignatureSize = 64;

inline bool isP256Key(const unsigned char *key, std::size_t size)
{
    // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 04 X Y } }
    static const unsigned char prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
    return key && size == p256KeySize && std::memcmp(key, prefix, sizeof prefix) == 0;
}

// True when signature is a valid ECDSA P-256 signature with SHA-256 over the bytes of message,
// made by key; false for anything else, a key or signature of another form included.
bool verifyP256(const unsigned char *key, std::size_t keySize, const unsigned char *message,
                std::size_t messageSize, const unsigned char *signature, std::size_t signatureSize);

} // namespace Platform
