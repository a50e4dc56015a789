#pragma once

#include <QString>

#include <memory>

namespace Platform {

// Incremental digests from the system's own crypto (OpenSSL's libcrypto on Linux, which uses the
// CPU's SHA instructions where there are some; CNG on Windows), so that nothing ships beside the
// updater for them.
class Digest
{
public:
    enum Algorithm { Sha1Algorithm, Sha256Algorithm };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Q_DISABLE_COPY(Digest)
    void add(const char *data, qint64 size);
    // Lower-case hex digest; the object is spent afterwards. Empty when the system refused the
    // algorithm, so that it never matches a listed one.
    QString hex();

private:
    struct Context;
    std::unique_ptr<Context> d;
};

class Sha1 : public Digest
{
public:
    Sha1()
        : Digest(Sha1Algorithm)
    {
    }
};

class Sha256 : public Digest
{
public:
    Sha256()
        : Digest(Sha256Algorithm)
    {
    }
};

} // namespace Platform
