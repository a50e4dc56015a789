#include "chunker.h"

#include "platform/digest.h"
#include "platform/paths.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <thread>

namespace Chunker {

namespace {

// 256 fixed pseudo-random words (splitmix64 from a fixed seed): any table would do, but it may
// never change once chunks were published with it.
std::array<std::uint64_t, 256> makeGear()
{
    std::array<std::uint64_t, 256> gear{};
    std::uint64_t state = 0x5643445843484e4bULL;
    for (std::uint64_t &word : gear) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        word = z ^ (z >> 31);
    }
    return gear;
}

const std::array<std::uint64_t, 256> &gear()
{
    static const std::array<std::uint64_t, 256> table = makeGear();
    return table;
}

// The high bits of the rolling value depend on the last 64 bytes; a cut needs them all zero. A
// harder mask before the average size and an easier one after it keep most chunks near it.
constexpr std::uint64_t hardMask = ~std::uint64_t(0) << (64 - 17);
constexpr std::uint64_t easyMask = ~std::uint64_t(0) << (64 - 13);

// Reads this much at a time: large enough that the two hashing threads each get many chunks.
constexpr qint64 blockSize = 8 * 1024 * 1024;

void hashAll(const char *base, qint64 baseOffset, Chunk *chunks, int from, int to)
{
    for (int i = from; i < to; ++i)
        chunks[i].sha256 = sha256(base + (chunks[i].offset - baseOffset), chunks[i].size);
}

} // namespace

qint64 cut(const char *data, qint64 size, bool final)
{
    if (size <= minSize)
        return final ? size : -1;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    const std::array<std::uint64_t, 256> &table = gear();
    const qint64 normal = std::min(size, averageSize);
    const qint64 end = std::min(size, maxSize);
    std::uint64_t hash = 0;
    qint64 i = minSize;
    for (; i < normal; ++i) {
        hash = (hash << 1) + table[bytes[i]];
        if (!(hash & hardMask))
            return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + table[bytes[i]];
        if (!(hash & easyMask))
            return i + 1;
    }
    if (end == maxSize)
        return maxSize;
    return final ? size : -1;
}

QByteArray sha256(const char *data, qint64 size)
{
    Platform::Sha256 digest;
    digest.add(data, size);
    return QByteArray::fromHex(digest.hex().toLatin1());
}

QVector<Chunk> cutBytes(const QByteArray &data)
{
    QVector<Chunk> chunks;
    qint64 at = 0;
    while (at < data.size()) {
        const qint64 length = cut(data.constData() + at, data.size() - at, true);
        chunks.append(Chunk{QByteArray(), at, length});
        at += length;
    }
    hashAll(data.constData(), 0, chunks.data(), 0, chunks.size());
    return chunks;
}

QVector<Chunk> cutFile(const QString &path, bool *ok, const QThread *watch)
{
    *ok = false;
    QFile file(Platform::nativePath(path));
    if (!file.open(QIODevice::ReadOnly))
        return QVector<Chunk>();
    return cutFile(file, ok, watch);
}

QVector<Chunk> cutFile(QIODevice &file, bool *ok, const QThread *watch)
{
    *ok = false;
    QVector<Chunk> chunks;
    // The bytes not yet cut stay at the front of the buffer; a block is read behind them.
    QByteArray buffer(blockSize + maxSize, Qt::Uninitialized);
    qint64 held = 0;        // bytes in the buffer
    qint64 heldOffset = 0;  // the file offset of the buffer's first byte
    bool atEnd = false;
    while (!atEnd || held > 0) {
        if (watch && watch->isInterruptionRequested())
            return QVector<Chunk>();
        if (!atEnd) {
            const qint64 got = file.read(buffer.data() + held, buffer.size() - held);
            if (got < 0)
                return QVector<Chunk>();
            atEnd = got == 0 || held + got < buffer.size();
            held += got;
        }
        const int first = chunks.size();
        qint64 at = 0;
        for (;;) {
            const qint64 length = cut(buffer.constData() + at, held - at, atEnd);
            if (length <= 0)
                break;
            chunks.append(Chunk{QByteArray(), heldOffset + at, length});
            at += length;
            if (at == held)
                break;
        }
        // Two cores hash a block's chunks: SHA-256 costs more than the cutting.
        const int middle = first + (chunks.size() - first) / 2;
        Chunk *listed = chunks.data();
        const int count = chunks.size();
        std::thread other([&] { hashAll(buffer.constData(), heldOffset, listed, middle, count); });
        hashAll(buffer.constData(), heldOffset, listed, first, middle);
        other.join();
        std::memmove(buffer.data(), buffer.constData() + at, held - at);
        held -= at;
        heldOffset += at;
        if (atEnd && held == 0)
            break;
    }
    *ok = true;
    return chunks;
}

} // namespace Chunker
