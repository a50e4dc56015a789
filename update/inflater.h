#pragma once

#include <QByteArray>

#include <memory>

// Undoes a gzip or zlib transfer encoding as the bytes arrive, never holding more of the result
// than the caller allows: a few kilobytes can expand a thousandfold.
class Inflater
{
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Appends what in expands to onto out; false when the data is damaged or out would grow
    // beyond cap.
    bool add(const QByteArray &in, QByteArray &out, qint64 cap);
    // True once the stream ended where it should.
    bool complete() const { return ended; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream;
    bool ended = false;
    bool broken = false;
};
