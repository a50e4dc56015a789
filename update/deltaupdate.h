#pragma once

#include "chunkassembly.h"
#include "itemset.h"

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

    void fetchLists();
    void listArrived(Transfer *t);
    void indexLocal();
    void indexed();
    void fetchMissing();
    void chunkArrived(Transfer *t);
    void assembleAll();
    void assemblyDone();
    Transfer *get(const QByteArray &sha256, qint64 cap);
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
    QVector<ChunkList::Piece> missing; // chunks to fetch, each once
    int nextMissing = 0;
    qint64 fetched = 0;
    qint64 toFetch = 0;
    QSet<int> assembled;
    std::thread aside;
    std::atomic<bool> cancel{false};
    bool done = false;
};
