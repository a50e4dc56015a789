#pragma once

#include "chunkassembly.h"
#include "chunkedges.h"
#include "itemset.h"
#include "net/transfer.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <thread>

namespace Net {
class Session;
}
namespace Platform {
class SafeFolder;
}
class QTimer;

// Brings changed files that list their chunks up to date from the chunks already here, fetching
// only the missing ones from the store. What it cannot do is left to the whole-file download: a
// file either ends up assembled and verified in its download temp file, or untouched.
class DeltaUpdate final : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        QString prefix;       // the manifest's prefix; the store lies below it
        QString streamUrl;    // where files are fetched whole, and the ranges of changed chunks
        QString version;      // the version being fetched
        QString staging;      // file-API path of the folder fetched chunks are kept in
        QString downloadRoot; // file-API path nothing may be written outside of
        std::shared_ptr<Platform::SafeFolder> folder; // every file is read and written through it
        int stallSeconds = 30;
        bool verified = false; // the manifest was verified: sizes and SHA-256 are checked too
    };

    DeltaUpdate(Net::Session *network, const Settings &settings, QObject *parent = nullptr);
    ~DeltaUpdate() override;
    Q_DISABLE_COPY(DeltaUpdate)

    // Tries the candidates, indices into files; the others serve as sources of chunks when
    // current. Ends with finished().
    void start(const QList<FileItem> &files, const QList<int> &candidates);

    // The chunk-store objects fetched so far, in bytes as they travelled.
    qint64 fetchedBytes() const { return fetched; }

signals:
    void progress(qint64 done, qint64 total);
    // The candidates whose download temp file now holds the new file, verified.
    void finished(QSet<int> assembled);

private:
    struct Transfer;
    // One fetch: a chunk's object, the block list of a chunk at the edge of a change, or the
    // range of the file that such a chunk lacks.
    struct Job
    {
        enum Kind { Object, Blocks, Range } kind = Object;
        ChunkList::Piece piece;
        int edge = -1;
    };

    void fetchLists();
    void listArrived(Transfer *t);
    void indexLocal();
    void indexed();
    void fetchMissing();
    void start(const Job &job);
    void chunkArrived(Transfer *t);
    void blocksArrived(Transfer *t);
    void rangeArrived(Transfer *t);
    bool stage(const QByteArray &sha256, const QByteArray &chunk);
    void assembleAll();
    void assemblyDone();
    Transfer *get(const QString &url, qint64 cap, const Net::Headers &headers, const QByteArray &range = QByteArray());
    Transfer *getObject(const QString &path, qint64 cap);
    std::unique_ptr<Transfer> take(Transfer *t);
    void runAside(void (DeltaUpdate::*work)(), void (DeltaUpdate::*then)());
    void drop(int candidate, const char *why);
    void finish(QSet<int> made);

    Net::Session *network;
    Settings settings;
    QList<FileItem> files;
    QList<int> candidates;
    ChunkAssembly::Index index;
    std::vector<std::unique_ptr<Transfer>> transfers;
    QVector<Job> jobs; // each missing chunk once, by its object or by its edge
    int nextJob = 0;
    QVector<ChunkEdges::Edge> edges;
    QVector<ChunkEdges::Plan> plans; // by edge
    qint64 fetched = 0;
    qint64 toFetch = 0;
    QSet<int> assembled;
    std::thread aside;
    std::atomic<bool> cancel{false};
    bool done = false;
};
