#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The maker's update signing key: ECDSA P-256 with SHA-256, the form the updater verifies.
namespace Signing {

// Makes a key pair, writes the private key as PEM into a new file at pemPath that only its owner
// may read, and returns the public key as one base64 line (DER SubjectPublicKeyInfo). Fails (exit
// code 2) when the file exists: a new key would leave every installation pinning the old one.
QString generate(const QString &pemPath);

// True when text is the base64 of a P-256 public key in the one form the updater takes.
bool isPublicKey(const QString &text);

class Signer
{
public:
    // Fails (exit code 2) when pemPath holds no P-256 private key.
    explicit Signer(const QString &pemPath);
    ~Signer();
    Signer(const Signer &) = delete;
    Signer &operator=(const Signer &) = delete;

    QString publicKey() const { return publicText; }
    // The signature over the exact bytes as the server hands it out: base64 of r and s, one line.
    QByteArray sign(const QByteArray &bytes) const;

private:
    struct Key;
    std::unique_ptr<Key> key;
    QString publicText;
};

} // namespace Signing
