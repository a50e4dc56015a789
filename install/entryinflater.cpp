/*
 * Decodes a zip entry's raw deflate data from the archive, choosing the way by size. Small entries
 * are read and inflated in one libdeflate call. Larger ones go through a zlib stream in bounded
 * pieces. Both ways check the length and the CRC-32 and pass the output to the caller's sink,
 * which can stop the work. State keeps the decompressor and buffers that are reused from one entry
 * to the next. Without libdeflate, takes refuses every entry.
 */
#include "entryinflater.h"

#include <QIODevice>

#ifdef VX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#include <zlib.h>
#endif

#include <algorithm>
#include <vector>

namespace
{

#ifdef VX_HAVE_LIBDEFLATE
// At least the archive window's size, so that streamed reads go straight to the file.
constexpr quint64 StreamIn = 1024 * 1024;
// The output room given to each zlib call, so it is also the largest piece the streamed path hands
// to the sink at once.
constexpr quint64 StreamOut = 256 * 1024;
// The pieces handed to the sink: what a streamed entry's writes were.
constexpr quint64 Piece = 256 * 1024;

// Loops because a device may return fewer bytes than asked. A zero or negative read ends it with
// false, and the caller then reports the entry as Corrupt.
bool readExactly(QIODevice &device, char *into, quint64 length)
{
    quint64 got = 0;
    while (got < length) {
        const qint64 n = device.read(into + got, qint64(length - got));
        if (n <= 0)
            return false;
        got += quint64(n);
    }
    return true;
}
#endif

} // namespace

struct EntryInflater::State {
#ifdef VX_HAVE_LIBDEFLATE
    // Can be null if allocation fails. takes checks it, so no entry is accepted without it.
    libdeflate_decompressor *decompressor = libdeflate_alloc_decompressor();
    ~State() { libdeflate_free_decompressor(decompressor); }
    // Grown, never shrunk: after a few entries no allocation remains per file.
    std::vector<char> in;
    std::vector<char> out;
    Outcome whole(QIODevice &archive, quint64 packed, quint64 size, quint32 crc,
        const std::function<bool(const char *, qint64)> &sink);
    Outcome streamed(QIODevice &archive, quint64 packed, quint64 size, quint32 crc,
        const std::function<bool(const char *, qint64)> &sink);
#endif
};

EntryInflater::EntryInflater()
    : state(new State)
{
}

EntryInflater::~EntryInflater() = default;

bool EntryInflater::takes(int method, int flags) const
{
#ifdef VX_HAVE_LIBDEFLATE
    constexpr int Deflated = 8;
    // Method 8 is deflate, and bit 0 of the general-purpose flags marks an encrypted entry.
    return state->decompressor && method == Deflated && !(flags & 1);
#else
    Q_UNUSED(method)
    Q_UNUSED(flags)
    return false;
#endif
}

EntryInflater::Outcome EntryInflater::inflate(QIODevice &archive, qint64 offset, quint64 packed, quint64 size,
    quint32 crc, const std::function<bool(const char *, qint64)> &sink)
{
#ifdef VX_HAVE_LIBDEFLATE
    if (offset < 0 || !archive.seek(offset))
        return Outcome::Corrupt;
    // Example: a 5 MiB entry that packs to 2 MiB goes whole, while a 20 MiB entry streams, so
    // memory stays bounded.
    if (packed <= WholeLimit && size <= WholeLimit)
        return state->whole(archive, packed, size, crc, sink);
    return state->streamed(archive, packed, size, crc, sink);
#else
    Q_UNUSED(archive)
    Q_UNUSED(offset)
    Q_UNUSED(packed)
    Q_UNUSED(size)
    Q_UNUSED(crc)
    Q_UNUSED(sink)
    return Outcome::Corrupt;
#endif
}

#ifdef VX_HAVE_LIBDEFLATE
EntryInflater::Outcome EntryInflater::State::whole(QIODevice &archive, quint64 packed, quint64 size, quint32 crc,
    const std::function<bool(const char *, qint64)> &sink)
{
    in.resize(std::max<std::size_t>(in.size(), packed));
    // Sized to at least one byte, so that data() points at real storage even for an empty entry.
    out.resize(std::max<std::size_t>(out.size(), std::max<quint64>(size, 1)));
    size_t actual = 0;
    // The output room passed is exactly size, so a stream that yields more than the header claims
    // fails inside libdeflate instead of growing.
    if (!readExactly(archive, in.data(), packed)
        || libdeflate_deflate_decompress(decompressor, in.data(), packed, out.data(), size, &actual)
            != LIBDEFLATE_SUCCESS
        || actual != size || libdeflate_crc32(0, out.data(), size) != crc)
        return Outcome::Corrupt;
    // Example: 600 KiB goes out as pieces of 256, 256 and 88 KiB, and an empty entry calls the
    // sink zero times.
    for (quint64 at = 0; at < size; at += Piece) {
        if (!sink(out.data() + at, qint64(std::min(Piece, size - at))))
            return Outcome::Stopped;
    }
    return Outcome::Done;
}

EntryInflater::Outcome EntryInflater::State::streamed(QIODevice &archive, quint64 packed, quint64 size,
    quint32 crc, const std::function<bool(const char *, qint64)> &sink)
{
    in.resize(std::max<std::size_t>(in.size(), StreamIn));
    out.resize(std::max<std::size_t>(out.size(), StreamOut));
    z_stream z {};
    // Negative window bits select raw deflate, because zip entries carry no zlib header.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return Outcome::Corrupt;
    quint64 left = packed;
    quint64 produced = 0;
    quint32 sum = 0;
    Outcome outcome = Outcome::Corrupt;
    for (;;) {
        if (z.avail_in == 0) {
            if (left == 0)
                break; // the stream wants more than the entry holds
            const quint64 n = std::min(left, StreamIn);
            if (!readExactly(archive, in.data(), n))
                break;
            left -= n;
            z.next_in = reinterpret_cast<Bytef *>(in.data());
            z.avail_in = uInt(n);
        }
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(StreamOut);
        const int ret = ::inflate(&z, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
            break;
        const quint64 got = StreamOut - z.avail_out;
        if (ret == Z_BUF_ERROR && got == 0 && z.avail_in > 0)
            break; // no progress with input and room: never ends otherwise
        produced += got;
        // Output beyond the header's size is cut off at the first piece that exceeds it.
        if (produced > size)
            break;
        sum = libdeflate_crc32(sum, out.data(), got);
        if (got > 0 && !sink(out.data(), qint64(got))) {
            outcome = Outcome::Stopped;
            break;
        }
        if (ret == Z_STREAM_END) {
            // A stream that ends short or with a wrong CRC stays Corrupt, even though its pieces
            // have already gone to the sink.
            if (produced == size && sum == crc)
                outcome = Outcome::Done;
            break;
        }
    }
    inflateEnd(&z);
    return outcome;
}
#endif
