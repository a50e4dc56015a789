#include "net/session.h"

#include "net/curltransfer.h"
#include "net/engine.h"
#include "core/serviceconfig.h"

namespace Net {

class SessionPrivate
{
public:
    explicit SessionPrivate(const Options &options)
        : engine(new Engine(options))
    {
    }
    ~SessionPrivate() { engine->shutDown(); }

    // Deleted later: a transfer deleted after the session still reaches its engine.
    Engine *engine;
};

Options optionsFor(const ServiceConfig &config)
{
    Options options;
    options.stallSeconds = config.stallTimeoutSeconds;
    options.proxy = config.proxy;
    return options;
}

Session::Session(const Options &options)
    : d(std::make_unique<SessionPrivate>(options))
{
}

Session::~Session() = default;

Transfer *Session::get(const QUrl &url, const Headers &headers)
{
    return d->engine->start(Request { url, headers, QByteArray(), QByteArray() });
}

Transfer *Session::post(const QUrl &url, const QByteArray &body, const QByteArray &contentType)
{
    Headers headers { { QByteArrayLiteral("Content-Type"), contentType } };
    return d->engine->start(Request { url, headers, QByteArrayLiteral("POST"), body });
}

bool Session::busy() const
{
    return d->engine->busy();
}

} // namespace Net
