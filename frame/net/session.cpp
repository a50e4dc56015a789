/*
 * Builds a Session's engine, starts GET and POST requests through it, and on destruction asks the
 * engine to shut itself down.
 */
#include "net/session.h"

#include "net/curltransfer.h"
#include "net/engine.h"
#include "core/serviceconfig.h"

namespace Net {

Options optionsFor(const ServiceConfig &config)
{
    Options options;
    options.stallSeconds = config.stallTimeoutSeconds;
    options.proxy = config.proxy;
    return options;
}

Session::Session(const Options &options)
    : engine(new Engine(options))
{
}

Session::~Session()
{
    // The engine goes itself, once no delivery of it is under way.
    engine->shutDown();
}

Transfer *Session::get(const QUrl &url, const Headers &headers)
{
    // The empty method sends a GET with no body.
    return engine->start(Request { url, headers, QByteArray(), QByteArray() });
}

Transfer *Session::post(const QUrl &url, const QByteArray &body, const QByteArray &contentType)
{
    Headers headers { { QByteArrayLiteral("Content-Type"), contentType } };
    // The content type is the only header a POST carries.
    return engine->start(Request { url, headers, QByteArrayLiteral("POST"), body });
}

bool Session::busy() const
{
    return engine->busy();
}

} // namespace Net
