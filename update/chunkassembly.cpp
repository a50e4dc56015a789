/*
 * Builds an index from raw SHA-256 to byte ranges already on disk, then writes a new file from
 * those ranges. The add functions differ in precedence: addCut and addStaged replace an entry for
 * the same hash, while addListed keeps whichever came first, so the order in which they run
 * decides which copy is read. sharesAny is a cheap sampling test that lets a caller skip cutting a
 * large file. assemble looks up every listed chunk, copies it into the target and verifies the
 * whole result, removing the target on any failure.
 */
#include "chunkassembly.h"

#include "core/chunker.h"
#include "platform/digest.h"
#include "platform/paths.h"
#include "platform/safefolder.h"
#include "streamedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <memory>
#include <thread>

namespace ChunkAssembly {

// The whole file is cut before cancel is checked, so a cancel only discards the result. Nothing is
// inserted when the cut failed or was cancelled, and an entry already present under the same hash
// is replaced by this file's range.
bool addCut(Index &index, const Platform::SafeFolder &folder, const QString &path, const std::atomic<bool> &cancel)
{
    bool ok = false;
    QFile file;
    if (!folder.openRead(path, file))
        return false;
    const QVector<Chunker::Chunk> chunks = Chunker::cutFile(file, &ok);
    if (!ok || cancel)
        return false;
    for (const Chunker::Chunk &chunk : chunks)
        index.insert(chunk.sha256, Source{path, chunk.offset, chunk.size});
    return true;
}

bool sharesAny(const Platform::SafeFolder &folder, const QString &path, const QSet<QByteArray> &wanted)
{
    QFile file;
    if (!folder.openRead(path, file))
        return false;
    // Cutting from anywhere falls into step with the publisher's cuts after a chunk or two, so a
    // window a few chunks long shows whether the regions around it were kept.
    constexpr qint64 window = 2 * 1024 * 1024;
    constexpr int windows = 16;
    const qint64 size = file.size();
    // Files no larger than sixteen windows (32 MiB) are reported as sharing, so they are always
    // cut whole.
    if (size <= window * windows)
        return true;
    QByteArray bytes(static_cast<int>(window), Qt::Uninitialized);
    for (int w = 0; w < windows; ++w) {
        // Windows are spread evenly: w = 0 starts at byte 0 and w = 15 ends at the last byte. For
        // a 62 MiB file, they start every 4 MiB.
        const qint64 start = (size - window) * w / (windows - 1);
        // A failed seek or a short read gives no evidence, so the file is treated as sharing and
        // is cut in full.
        if (!file.seek(start) || file.read(bytes.data(), window) != window)
            return true;
        qint64 at = 0;
        for (int n = 0;; ++n) {
            const qint64 length = Chunker::cut(bytes.constData() + at, window - at, false);
            if (length <= 0)
                break;
            // The first cut of a window is rarely one of the publisher's.
            if (n > 0 && wanted.contains(Chunker::sha256(bytes.constData() + at, length)))
                return true;
            at += length;
        }
    }
    return false;
}

void addListed(Index &index, const QString &path, const QVector<ChunkList::Piece> &pieces)
{
    // Only fills gaps: a hash already indexed keeps its earlier source.
    for (const ChunkList::Piece &piece : pieces) {
        if (!index.contains(piece.sha256))
            index.insert(piece.sha256, Source{path, piece.offset, piece.size});
    }
}

void addStaged(Index &index, const Platform::SafeFolder &folder, const QString &staging)
{
    for (const Platform::SafeFolder::Named &entry : folder.entries(staging)) {
        const QByteArray hash = QByteArray::fromHex(entry.name.toLatin1());
        // Only names of exactly 64 lowercase hex digits pass. fromHex skips characters it does not
        // know, so the round trip through toHex rejects anything else, and the length test rejects
        // the .part files.
        if (entry.type != Platform::SafeFolder::Entry::File || entry.name.size() != 64
            || hash.toHex() != entry.name.toLatin1())
            continue;
        const QString path = staging + QLatin1Char('/') + entry.name;
        const qint64 size = folder.look(path).size;
        // An empty file, or one beyond the largest chunk size, cannot be a staged chunk. An
        // accepted file replaces any entry for its hash.
        if (size > 0 && size <= Chunker::maxSize)
            index.insert(hash, Source{path, 0, size});
    }
}

QString stagedPath(const QString &staging, const QByteArray &sha256)
{
    return staging + QLatin1Char('/') + QString::fromLatin1(sha256.toHex());
}

namespace {

// Blocks handed to the writer and the hashing thread at a time.
constexpr int blockSize = 4 * 1024 * 1024;
// From this size on the file is written past the file cache, as large downloads are.
constexpr qint64 streamedFrom = 32 * 1024 * 1024;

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

bool assemble(const Platform::SafeFolder &folder, const FileItem &item, const Index &index, const QString &target,
              bool verified, const std::atomic<bool> &cancel)
{
    // Large files go past the file cache as downloads do; the rest the usual way.
    std::unique_ptr<StreamedFile> streamed =
        item.size >= streamedFrom ? StreamedFile::create(folder, target) : nullptr;
    QFile out;
    // When StreamedFile::create gives nothing, an ordinary file is created instead.
    if (!streamed && !folder.createNew(target, out))
        return false;
    std::map<QString, std::unique_ptr<QFile>> sources;
    Hasher hasher(verified);
    qint64 written = 0;
    bool good = true;
    bool writeFailed = false;
    // Neighbouring chunks are gathered into blocks; a block is hashed on a second thread while
    // the next one is read.
    QByteArray blocks[2];
    int filling = 0;
    std::thread hashing;
    // Joining the previous hashing thread before starting the next keeps only one hasher running,
    // so the digests see the blocks in file order. The join also ensures that the buffer cleared
    // below is no longer being read.
    const auto flush = [&] {
        QByteArray &block = blocks[filling];
        if (block.isEmpty())
            return;
        if (hashing.joinable())
            hashing.join();
        const bool whole = streamed ? streamed->append(block.constData(), block.size())
                                    : out.write(block) == block.size();
        writeFailed = writeFailed || !whole;
        written += block.size();
        hashing = std::thread([&hasher, &block] { hasher.add(block); });
        filling = 1 - filling;
        blocks[filling].clear();
    };
    for (const ChunkList::Piece &piece : item.chunks) {
        const auto found = index.constFind(piece.sha256);
        // Stops on cancel, on an earlier write failure, or when the chunk is not indexed or its
        // indexed range has a different size from the listed one.
        if (cancel || writeFailed || found == index.constEnd() || found->size != piece.size) {
            good = false;
            break;
        }
        std::unique_ptr<QFile> &source = sources[found->path];
        if (!source) {
            source = std::make_unique<QFile>();
            if (!folder.openRead(found->path, *source)) {
                good = false;
                break;
            }
        }
        QByteArray &block = blocks[filling];
        const int at = block.size();
        block.resize(at + static_cast<int>(piece.size));
        if (!source->seek(found->offset) || source->read(block.data() + at, piece.size) != piece.size) {
            good = false;
            break;
        }
        // A block can grow past blockSize by up to one chunk before it is handed on.
        if (block.size() >= blockSize)
            flush();
    }
    if (good)
        flush();
    // This join must happen on every path, because destroying a joinable std::thread terminates
    // the program.
    if (hashing.joinable())
        hashing.join();
    good = good && !writeFailed;
    if (streamed)
        good = streamed->finish() && good;
    else
        good = out.flush() && good;
    // Both outputs are closed before the digests are compared, so that remove below acts on a file
    // no longer held open.
    streamed.reset();
    out.close();
    if (good) {
        good = hasher.sha1.hex() == item.hashCode;
        // SHA-1 is always checked. Size and SHA-256 are checked only when verified is set, the
        // only case in which the hasher computes SHA-256.
        if (good && verified)
            good = written == item.size && hasher.sha256->hex() == item.sha256;
    }
    if (!good)
        folder.remove(target);
    return good;
}

} // namespace ChunkAssembly
