#include "chunkassembly.h"

#include "core/chunker.h"
#include "platform/digest.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <memory>
#include <thread>

namespace ChunkAssembly {

bool addCut(Index &index, const QString &path, const std::atomic<bool> &cancel)
{
    bool ok = false;
    const QVector<Chunker::Chunk> chunks = Chunker::cutFile(path, &ok);
    if (!ok || cancel)
        return false;
    for (const Chunker::Chunk &chunk : chunks)
        index.insert(chunk.sha256, Source{path, chunk.offset, chunk.size});
    return true;
}

void addListed(Index &index, const QString &path, const QVector<ChunkList::Piece> &pieces)
{
    for (const ChunkList::Piece &piece : pieces) {
        if (!index.contains(piece.sha256))
            index.insert(piece.sha256, Source{path, piece.offset, piece.size});
    }
}

void addStaged(Index &index, const QString &staging)
{
    const QDir dir(staging);
    for (const QFileInfo &file : dir.entryInfoList(QDir::Files | QDir::NoSymLinks)) {
        const QByteArray hash = QByteArray::fromHex(file.fileName().toLatin1());
        if (file.fileName().size() == 64 && hash.toHex() == file.fileName().toLatin1() && file.size() > 0
            && file.size() <= Chunker::maxSize)
            index.insert(hash, Source{file.filePath(), 0, file.size()});
    }
}

QString stagedPath(const QString &staging, const QByteArray &sha256)
{
    return staging + QLatin1Char('/') + QString::fromLatin1(sha256.toHex());
}

namespace {

// The digests the assembled file is checked against.
class Hasher
{
public:
    explicit Hasher(bool withSha256)
    {
        if (withSha256)
            sha256 = std::make_unique<Platform::Sha256>();
    }
    Platform::Sha1 sha1;
    std::unique_ptr<Platform::Sha256> sha256;

    void add(const QByteArray &bytes)
    {
        sha1.add(bytes.constData(), bytes.size());
        if (sha256)
            sha256->add(bytes.constData(), bytes.size());
    }
};

} // namespace

bool assemble(const FileItem &item, const Index &index, const QString &target, bool verified,
              const std::atomic<bool> &cancel)
{
    QFile::remove(target);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    std::map<QString, std::unique_ptr<QFile>> sources;
    Hasher hasher(verified);
    qint64 written = 0;
    bool good = true;
    // Pieces are read in runs: neighbouring chunks of one source file come in one read.
    QByteArray block;
    const auto flush = [&] {
        if (block.isEmpty())
            return true;
        hasher.add(block);
        const bool whole = out.write(block) == block.size();
        written += block.size();
        block.clear();
        return whole;
    };
    for (const ChunkList::Piece &piece : item.chunks) {
        if (cancel) {
            good = false;
            break;
        }
        const auto found = index.constFind(piece.sha256);
        if (found == index.constEnd() || found->size != piece.size) {
            good = false;
            break;
        }
        std::unique_ptr<QFile> &source = sources[found->path];
        if (!source) {
            source = std::make_unique<QFile>(found->path);
            if (!source->open(QIODevice::ReadOnly)) {
                good = false;
                break;
            }
        }
        const int at = block.size();
        block.resize(at + static_cast<int>(piece.size));
        if (!source->seek(found->offset) || source->read(block.data() + at, piece.size) != piece.size) {
            good = false;
            break;
        }
        if (block.size() >= 4 * 1024 * 1024 && !flush()) {
            good = false;
            break;
        }
    }
    good = good && flush() && out.flush();
    out.close();
    if (good) {
        good = hasher.sha1.hex() == item.hashCode;
        if (good && verified)
            good = written == item.size && hasher.sha256->hex() == item.sha256;
    }
    if (!good)
        QFile::remove(target);
    return good;
}

} // namespace ChunkAssembly
