// Cuts one file into the chunks the maker's tool stores and prints, as one JSON line, the bytes of
// the store as zlib streams alone and as the tool stores it (zstd where smaller), and the seconds
// the updater's decoder takes over each.
// Usage: vx_bench_storeform <file>
#include "chunkstore.h"
#include "core/chunker.h"
#include "objectform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

// Seconds to decode every object, or -1 when one does not give back its chunk.
double decodeAll(const QVector<QByteArray> &objects, const QVector<QByteArray> &chunks)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < objects.size(); ++i) {
        bool ok = false;
        if (ObjectForm::decode(objects.at(i), chunks.at(i).size(), &ok) != chunks.at(i) || !ok)
            return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: vx_bench_storeform <file>\n");
        return 2;
    }
    QFile file(app.arguments().at(1));
    bool ok = false;
    const QVector<Chunker::Chunk> cuts = Chunker::cutFile(file.fileName(), &ok);
    if (!ok || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        return 1;
    }
    QVector<QByteArray> chunks, zlib, stored;
    qint64 zlibBytes = 0, storedBytes = 0;
    for (const Chunker::Chunk &c : cuts) {
        file.seek(c.offset);
        chunks << file.read(c.size);
        zlib << StoreObject::deflate(chunks.last());
        stored << StoreObject::pack(chunks.last());
        zlibBytes += zlib.last().size();
        storedBytes += stored.last().size();
    }
    const double zlibSeconds = decodeAll(zlib, chunks);
    const double storedSeconds = decodeAll(stored, chunks);
    if (zlibSeconds < 0 || storedSeconds < 0) {
        std::fprintf(stderr, "an object did not decode to its chunk\n");
        return 1;
    }
    std::printf("{\"chunks\": %d, \"zlib_bytes\": %lld, \"stored_bytes\": %lld, \"zlib_decode\": %.4f, "
                "\"stored_decode\": %.4f}\n",
                int(cuts.size()), zlibBytes, storedBytes, zlibSeconds, storedSeconds);
    return 0;
}
