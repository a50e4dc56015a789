/*
 * Inflates arriving bytes in 64 KiB steps through one zlib stream, refusing any output past cap
 * and any input after the stream's end.
 */
#include "inflater.h"

#include <zlib.h>

struct Inflater::Stream
{
    z_stream z{};
};

Inflater::Inflater()
    : stream(std::make_unique<Stream>())
{
    // 32 added to the window bits: a gzip or a zlib header, whichever the server sent.
    broken = inflateInit2(&stream->z, MAX_WBITS + 32) != Z_OK;
}

Inflater::~Inflater()
{
    if (!broken)
        inflateEnd(&stream->z);
}

bool Inflater::add(const QByteArray &in, QByteArray &out, qint64 cap)
{
    if (broken)
        return false;
    if (in.isEmpty())
        return true;
    if (ended)
        return false; // bytes after the end are no part of the document
    z_stream &z = stream->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = static_cast<uInt>(in.size());
    char buffer[64 * 1024];
    while (z.avail_in > 0 && !ended) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return false;
        const qint64 made = static_cast<qint64>(sizeof buffer - z.avail_out);
        // The cap is checked before appending: with out at 1000 bytes, cap 1024 and 100 bytes
        // made, add() fails and out stays at 1000.
        if (out.size() + made > cap)
            return false;
        out.append(buffer, static_cast<int>(made));
        ended = status == Z_STREAM_END;
        // Z_BUF_ERROR with no output means zlib needs more input; the loop stops and waits for the
        // next add().
        if (status == Z_BUF_ERROR && made == 0)
            break;
    }
    // Input left over after the end of the stream is a failure.
    return !(ended && z.avail_in > 0);
}
