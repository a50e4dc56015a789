#include "chunkstore.h"

#include "toolkit.h"

#include "core/chunkblocks.h"
#include "core/chunker.h"
#include "objectform.h"
#include "platform/durable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstdio>
#include <thread>
#include <zlib.h>
#include <zstd.h>

using Toolkit::fail;
using ChunkList::Piece;

namespace StoreObject {

QByteArray deflate(const QByteArray &bytes)
{
    uLongf length = compressBound(uLong(bytes.size()));
    QByteArray stream(int(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(stream.data()), &length, reinterpret_cast<const Bytef *>(bytes.constData()),
                  uLong(bytes.size()), Z_DEFAULT_COMPRESSION)
        != Z_OK)
        return QByteArray();
    stream.resize(int(length));
    return stream;
}

QByteArray zstd(const QByteArray &bytes)
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    QByteArray frame(int(ZSTD_compressBound(size_t(bytes.size()))), Qt::Uninitialized);
    // No checksum of its own: the name is the SHA-256 of the content, and the updater checks that.
    // The window is level 3's own for large inputs, whatever the level, and within what the
    // updater accepts.
    constexpr int windowLog = 21;
    static_assert(windowLog <= ObjectForm::zstdWindowLog, "a window the updater refuses");
    const bool set = context && !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, zstdLevel))
                     && !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0))
                     && !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog));
    const size_t length = set ? ZSTD_compress2(context, frame.data(), size_t(frame.size()), bytes.constData(), size_t(bytes.size()))
                              : 0;
    ZSTD_freeCCtx(context);
    if (!set || ZSTD_isError(length))
        return QByteArray();
    frame.resize(int(length));
    return frame;
}

QByteArray pack(const QByteArray &bytes, bool zlibOnly)
{
    QByteArray stream = deflate(bytes);
    if (zlibOnly)
        return stream;
    const QByteArray frame = zstd(bytes);
    // zlib unless zstd is smaller: then a store that gains nothing from zstd stays readable by
    // updaters that know only zlib.
    if (!frame.isEmpty() && (stream.isEmpty() || frame.size() < stream.size()))
        return frame;
    return stream;
}

QByteArray inflate(const QByteArray &stream, qint64 limit, bool *ok)
{
    *ok = false;
    if (ObjectForm::isZstd(stream))
        return ObjectForm::unzstd(stream, limit, ok);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return QByteArray();
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
    z.avail_in = uInt(stream.size());
    QByteArray bytes;
    int status = Z_OK;
    while (status == Z_OK) {
        // One byte beyond the limit tells a stream that is too long from one that just fits.
        const qint64 room = qMin<qint64>(64 * 1024, limit + 1 - bytes.size());
        if (room <= 0)
            break;
        const int had = bytes.size();
        bytes.resize(had + int(room));
        z.next_out = reinterpret_cast<Bytef *>(bytes.data() + had);
        z.avail_out = uInt(room);
        status = ::inflate(&z, Z_NO_FLUSH);
        bytes.resize(had + int(room - z.avail_out));
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END || z.avail_in != 0 || bytes.size() > limit)
        return QByteArray();
    *ok = true;
    return bytes;
}

} // namespace StoreObject

namespace {

QString temporaryName(const QString &final)
{
    return final + QStringLiteral(".partial-%1").arg(QCoreApplication::applicationPid());
}

// Writes stream under the object's temporary name; the error text when it cannot.
QString writeTemporary(const QString &final, const QByteArray &stream)
{
    QFile out(temporaryName(final));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(stream) != stream.size() || !out.flush()) {
        out.remove();
        return QStringLiteral("cannot write \"%1\"").arg(out.fileName());
    }
    out.close();
    return QString();
}

} // namespace

ChunkStore::ChunkStore(const QString &folder, bool zlibOnly)
    : root(folder), zlibOnly(zlibOnly)
{
}

QString ChunkStore::objectPath(const QByteArray &sha256) const
{
    // storePath names "chunks/<2 hex>/<hex>" below the base; root is that "chunks" folder.
    return root + ChunkList::storePath(sha256).mid(6);
}

QString ChunkStore::blocksPath(const QByteArray &sha256) const
{
    return root + ChunkBlocks::storePath(sha256).mid(6);
}

qint64 ChunkStore::existing(const QByteArray &sha256, qint64 size) const
{
    // Trusted by its name, but not when its size no stored form of the content could have: an
    // empty or cut object, as a copy that broke off or a power loss may leave, is written afresh.
    const QFileInfo info(objectPath(sha256));
    if (!info.isFile() || info.size() < 8 || info.size() > ChunkList::storedBound(size))
        return -1;
    return info.size();
}

void ChunkStore::commit(const QStringList &temporary, const QStringList &final)
{
    const auto dropAll = [&](int from) {
        for (int i = from; i < temporary.size(); ++i)
            QFile::remove(temporary.at(i));
    };
    if (!temporary.isEmpty() && !Platform::DurableWrites().commit(root)) {
        dropAll(0);
        fail(QStringLiteral("cannot flush the chunk store \"%1\" to disk").arg(root));
    }
    for (int i = 0; i < temporary.size(); ++i) {
        // rename(2) replaces an unsound object in one step; a reader sees the old one or the new.
        if (std::rename(QFile::encodeName(temporary.at(i)).constData(), QFile::encodeName(final.at(i)).constData()) != 0) {
            dropAll(i);
            fail(QStringLiteral("cannot move \"%1\" into place").arg(temporary.at(i)));
        }
    }
}

QVector<Piece> ChunkStore::add(const QString &file)
{
    bool ok = false;
    const QVector<Chunker::Chunk> chunks = Chunker::cutFile(file, &ok);
    if (!ok)
        fail(QStringLiteral("cannot read \"%1\"").arg(file));
    QVector<Piece> pieces(chunks.size());
    QHash<QByteArray, int> first;
    // What each chunk the store lacks in full needs: its object, its block list, or both. A store
    // from before block lists gains them as its chunks turn up again.
    struct Todo
    {
        int piece;
        bool object;
        bool blocks;
    };
    QVector<Todo> todo;
    for (int i = 0; i < chunks.size(); ++i) {
        const Chunker::Chunk &chunk = chunks.at(i);
        pieces[i] = Piece{chunk.sha256, chunk.offset, chunk.size, 0};
        if (first.contains(chunk.sha256))
            continue;
        first.insert(chunk.sha256, i);
        const qint64 stored = existing(chunk.sha256, chunk.size);
        if (stored > 0)
            pieces[i].stored = stored;
        const bool blocks = QFileInfo(blocksPath(chunk.sha256)).size() != ChunkBlocks::listSize(chunk.size);
        if (stored <= 0 || blocks)
            todo << Todo{i, stored <= 0, blocks};
    }
    for (const Todo &t : todo) {
        const QString folder = QFileInfo(objectPath(pieces.at(t.piece).sha256)).path();
        if (!QDir().mkpath(folder))
            fail(QStringLiteral("cannot create the folder \"%1\"").arg(folder));
    }

    // Compressing costs the most; two threads take every other chunk.
    struct Share
    {
        QString error;
        QStringList temporary;
        QStringList final;
    };
    Share shares[2];
    Piece *listed = pieces.data();
    const auto put = [](Share &share, const QString &final, const QByteArray &bytes) {
        share.error = writeTemporary(final, bytes);
        if (!share.error.isEmpty())
            return false;
        share.temporary << temporaryName(final);
        share.final << final;
        return true;
    };
    const auto compress = [&](int which) {
        Share &share = shares[which];
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) {
            share.error = QStringLiteral("cannot read \"%1\"").arg(file);
            return;
        }
        for (int k = which; k < todo.size(); k += 2) {
            Piece &piece = listed[todo.at(k).piece];
            const QByteArray bytes = in.seek(piece.offset) ? in.read(piece.size) : QByteArray();
            // Never an object under a name its bytes do not have: the file changed since it was cut.
            if (bytes.size() != piece.size || Chunker::sha256(bytes.constData(), bytes.size()) != piece.sha256) {
                share.error = QStringLiteral("\"%1\" changed while it was published").arg(file);
                return;
            }
            if (todo.at(k).blocks
                && !put(share, blocksPath(piece.sha256), ChunkBlocks::listOf(bytes.constData(), bytes.size())))
                return;
            if (!todo.at(k).object)
                continue;
            const QByteArray stream = StoreObject::pack(bytes, zlibOnly);
            if (stream.isEmpty()) {
                share.error = QStringLiteral("cannot compress a chunk of \"%1\"").arg(file);
                return;
            }
            if (!put(share, objectPath(piece.sha256), stream))
                return;
            piece.stored = stream.size();
        }
    };
    std::thread other(compress, 1);
    compress(0);
    other.join();
    const QStringList temporary = shares[0].temporary + shares[1].temporary;
    for (const Share &share : shares) {
        if (!share.error.isEmpty()) {
            for (const QString &name : temporary)
                QFile::remove(name);
            fail(share.error);
        }
    }
    commit(temporary, shares[0].final + shares[1].final);

    for (const Todo &t : todo) {
        if (t.object) {
            writtenStored += pieces.at(t.piece).stored;
            ++writtenObjects;
        }
    }
    for (Piece &piece : pieces) {
        if (piece.stored == 0)
            piece.stored = pieces.at(first.value(piece.sha256)).stored;
    }
    return pieces;
}

QByteArray ChunkStore::addList(const QVector<Piece> &pieces)
{
    const QByteArray bytes = ChunkList::listDocument(pieces);
    const QByteArray sha256 = Chunker::sha256(bytes.constData(), bytes.size());
    if (existing(sha256, bytes.size()) > 0)
        return sha256;
    const QString final = objectPath(sha256);
    if (!QDir().mkpath(QFileInfo(final).path()))
        fail(QStringLiteral("cannot create the folder \"%1\"").arg(QFileInfo(final).path()));
    const QByteArray stream = StoreObject::pack(bytes, zlibOnly);
    const QString error = stream.isEmpty() ? QStringLiteral("cannot compress a chunk list") : writeTemporary(final, stream);
    if (!error.isEmpty())
        fail(error);
    commit({temporaryName(final)}, {final});
    ++writtenObjects;
    writtenStored += stream.size();
    return sha256;
}

QByteArray ChunkStore::blockList(const QByteArray &sha256) const
{
    QFile in(blocksPath(sha256));
    // No list is longer than that of the largest chunk.
    return in.open(QIODevice::ReadOnly) ? in.read(ChunkBlocks::listSize(Chunker::maxSize)) : QByteArray();
}

QByteArray ChunkStore::read(const QByteArray &sha256, qint64 limit, bool *ok) const
{
    *ok = false;
    QFile in(objectPath(sha256));
    if (!in.open(QIODevice::ReadOnly) || in.size() > ChunkList::storedBound(limit))
        return QByteArray();
    const QByteArray bytes = StoreObject::inflate(in.readAll(), limit, ok);
    if (*ok && Chunker::sha256(bytes.constData(), bytes.size()) != sha256)
        *ok = false;
    return *ok ? bytes : QByteArray();
}
