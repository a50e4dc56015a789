#pragma once

#include <QString>

#include <memory>

namespace Platform {

// Incremental SHA-1 from the system's own crypto (OpenSSL's libcrypto on Linux, which uses the
// CPU's SHA instructions where there are some; CNG on Windows), so that nothing ships beside the
// updater for it.
class Sha1
{
public:
    Sha1();
    ~Sha1();
    Q_DISABLE_COPY(Sha1)
    void add(const char *data, qint64 size);
    // Lower-case hex digest; the object is spent afterwards.
    QString hex();

private:
    struct Context;
    std::unique_ptr<Context> d;
};

} // namespace Platform
