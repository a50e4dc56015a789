// Prints signature cases made with OpenSSL, fresh keys each run, one a line:
//   name <TAB> 1|0 (valid or not) <TAB> key <TAB> message <TAB> signature    (bytes in hex)
// The Linux test and the Windows test under wine check the same lines, so that both halves of
// the platform's verification take and refuse exactly the same.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each OpenSSL failure ends the run with exit 1 and a message on stderr instead of printing a
// wrong line.
[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "vx_sigvectors: %s\n", what);
    std::exit(1);
}

EVP_PKEY *newKey(const char *curve)
{
    // A fresh key pair each run makes the hex fields differ from run to run; only each case's name
    // and validity column stay fixed.
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
    if (!key)
        die("no key");
    return key;
}

// i2d_PUBKEY writes the DER SubjectPublicKeyInfo; the conversion format set first decides whether
// the point inside is uncompressed (0x04, X, Y: 65 bytes on P-256) or compressed.
Bytes publicKey(EVP_PKEY *key, const char *form = "uncompressed")
{
    if (EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, form) != 1)
        die("no point form");
    unsigned char *der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    if (size <= 0)
        die("no public key");
    Bytes out(der, der + size);
    OPENSSL_free(der);
    return out;
}

// EVP_DigestSign runs twice: with a null buffer it gives the largest possible size, then it signs
// with SHA-256; the actual DER is often shorter, so the vector is resized.
Bytes derSignature(EVP_PKEY *key, const Bytes &message)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t size = 0;
    if (!ctx || EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) != 1
        || EVP_DigestSign(ctx, nullptr, &size, message.data(), message.size()) != 1)
        die("cannot sign");
    Bytes der(size);
    if (EVP_DigestSign(ctx, der.data(), &size, message.data(), message.size()) != 1)
        die("cannot sign");
    der.resize(size);
    EVP_MD_CTX_free(ctx);
    return der;
}

// r and s, 32 bytes each.
Bytes rawSignature(const Bytes &der)
{
    const unsigned char *at = der.data();
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size()));
    if (!sig)
        die("unreadable signature");
    // BN_bn2binpad left-pads with zeros, so an r or s with leading zero bytes still fills its
    // 32-byte half; it returns -1 when the value does not fit.
    Bytes raw(64);
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32) != 32
        || BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32) != 32)
        die("signature too long");
    ECDSA_SIG_free(sig);
    return raw;
}

Bytes curveOrder()
{
    // prime256v1 is P-256, whose order n bounds valid r and s: both must lie in 1 to n - 1.
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    Bytes n(32);
    if (!group || BN_bn2binpad(EC_GROUP_get0_order(group), n.data(), 32) != 32)
        die("no curve order");
    EC_GROUP_free(group);
    return n;
}

// n - s: the other signature that verifies for the same message.
Bytes negatedS(const Bytes &raw)
{
    // (r, n - s) verifies for the same message as (r, s), and the line is marked valid, so both
    // verifiers must also accept the high-s form.
    const Bytes n = curveOrder();
    BIGNUM *order = BN_bin2bn(n.data(), 32, nullptr);
    BIGNUM *s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    if (!order || !s || BN_sub(s, order, s) != 1)
        die("cannot negate");
    Bytes out = raw;
    BN_bn2binpad(s, out.data() + 32, 32);
    BN_free(order);
    BN_free(s);
    return out;
}

std::string hex(const Bytes &bytes)
{
    // Lower-case, two digits per byte, high nibble first; an empty vector gives an empty field.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void line(const char *name, bool valid, const Bytes &key, const Bytes &message, const Bytes &signature)
{
    // One tab-separated line per case, validity written as 1 or 0.
    std::printf("%s\t%d\t%s\t%s\t%s\n", name, valid ? 1 : 0, hex(key).c_str(), hex(message).c_str(),
                hex(signature).c_str());
}

} // namespace

int main()
{
    // stranger gives a well-formed signature by the wrong key; larger, on P-384, gives a key of
    // another curve.
    EVP_PKEY *maker = newKey("P-256");
    EVP_PKEY *stranger = newKey("P-256");
    EVP_PKEY *larger = newKey("P-384");
    // Every case not about the key is checked against maker's uncompressed public key.
    const Bytes key = publicKey(maker);

    // The message mixes \r\n and \n line ends, so a verifier that changed line ends before hashing
    // would refuse the valid case.
    const std::string text = "<?xml version=\"1.0\"?>\n<versionInfo version=\"3.0.2\" client=\"\" "
                             "expires=\"2031-01-01T00:00:00Z\">\r\n</versionInfo>\n";
    const Bytes message(text.begin(), text.end());
    const Bytes signature = rawSignature(derSignature(maker, message));
    line("signed message", true, key, message, signature);

    const Bytes empty;
    line("empty message", true, key, empty, rawSignature(derSignature(maker, empty)));
    Bytes binary(70000);
    // Since 7 is odd, i * 7 runs through all 256 byte values in each block of 256, and i >> 8
    // shifts the pattern from one block to the next.
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    line("70000 bytes with every byte value", true, key, binary, rawSignature(derSignature(maker, binary)));
    line("s replaced by n - s", true, key, message, negatedS(signature));

    Bytes changed = message;
    // Flips the lowest bit of the middle byte; the signature stays the one made over the original
    // message.
    changed[changed.size() / 2] ^= 0x01;
    line("message with one bit changed", false, key, changed, signature);
    Bytes longer = message;
    longer.push_back('\n');
    line("message with a byte appended", false, key, longer, signature);
    Bytes shorter(message.begin(), message.end() - 1);
    line("message without its last byte", false, key, shorter, signature);
    line("signed by another key", false, key, message, rawSignature(derSignature(stranger, message)));

    // s followed by r: both halves are in range, yet the pair must fail.
    Bytes swapped(signature.begin() + 32, signature.end());
    swapped.insert(swapped.end(), signature.begin(), signature.begin() + 32);
    line("r and s swapped", false, key, message, swapped);
    Bytes zeroR = signature;
    std::fill(zeroR.begin(), zeroR.begin() + 32, 0);
    line("r is zero", false, key, message, zeroR);
    Bytes zeroS = signature;
    std::fill(zeroS.begin() + 32, zeroS.end(), 0);
    line("s is zero", false, key, message, zeroS);
    // r or s equal to n is out of range although it fits in 32 bytes, so it must be refused and
    // not reduced to zero.
    Bytes orderR = signature;
    const Bytes n = curveOrder();
    std::copy(n.begin(), n.end(), orderR.begin());
    line("r is the curve order", false, key, message, orderR);
    Bytes orderS = signature;
    std::copy(n.begin(), n.end(), orderS.begin() + 32);
    line("s is the curve order", false, key, message, orderS);
    line("all zero", false, key, message, Bytes(64, 0));
    line("all ones", false, key, message, Bytes(64, 0xff));
    // A raw signature must be exactly 64 bytes; one byte fewer or one zero byte more is refused.
    line("signature one byte short", false, key, message, Bytes(signature.begin(), signature.end() - 1));
    Bytes padded = signature;
    padded.push_back(0);
    line("signature one byte long", false, key, message, padded);
    // The same signature as DER is refused: verifiers take only the raw 64-byte r and s.
    line("signature in DER form", false, key, message, derSignature(maker, message));
    line("no signature", false, key, message, empty);

    // The compressed encoding of the signing key itself is refused, so the verifiers take only the
    // uncompressed form.
    line("key with its point compressed", false, publicKey(maker, "compressed"), message, signature);
    Bytes offCurve = key;
    // Flips the lowest bit of the last byte of the point's Y coordinate.
    offCurve.back() ^= 0x01;
    line("key whose point is off the curve", false, offCurve, message, signature);
    line("key of another curve", false, publicKey(larger), message, signature);
    line("key one byte short", false, Bytes(key.begin(), key.end() - 1), message, signature);
    // The last 65 bytes of the DER are the bare point 0x04, X, Y; without its SubjectPublicKeyInfo
    // wrapping it must be refused.
    line("key point alone", false, Bytes(key.end() - 65, key.end()), message, signature);
    line("no key", false, empty, message, signature);

    EVP_PKEY_free(maker);
    EVP_PKEY_free(stranger);
    EVP_PKEY_free(larger);
    return 0;
}
