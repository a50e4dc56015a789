#pragma once

#include "core/failurecause.h"
#include "core/serviceconfig.h"
#include "itemset.h"
#include "platform/durable.h"
#include "platform/safefolder.h"

#include <QObject>
#include <QElapsedTimer>
#include <QSet>
#include <QString>

#include <atomic>

#include <memory>
#include <vector>

class QTimer;
class ManifestFetch;
class DeltaUpdate;

namespace Platform {
class Sha1;
}
namespace Net {
class Session;
class Transfer;
}

// One update attempt: manifest, check, download, swap, sweep. Lives on its own thread and knows
// no widget: start() in, error/pro/content out.
class UpdateWork final : public QObject
{
    Q_OBJECT
public:
    explicit UpdateWork(const ServiceConfig &config, QObject *parent = nullptr);
    ~UpdateWork() override;
    Q_DISABLE_COPY(UpdateWork)

    Q_INVOKABLE void start(bool isEn, QString third);

    void checkFile();
    void downFile();
    static QString fileHash(const QString &path);
    // Starts fetching url into path, a few at a time; each outcome arrives at downloadDone. When
    // the request cannot be made it emits error(-2) itself and returns false.
    bool downUrl(const QString &url, const QString &path);

    // True once the run ended with -1 because its manifest could not be verified against the
    // pinned keys; read after error(-1) arrived.
    bool unverified() const { return refusedUnverified; }
    // Why the run failed, as far as it tells the user what to do; read after error() arrived.
    FailureCause::Cause cause() const { return failCause; }

    // Ends the run and discards what it downloaded; the installed files stay as they were. Emits
    // stopped() unless the run had already ended (failed, or every file swapped in).
    Q_INVOKABLE void stop();
    // While held, a run whose downloads are all in waits before it replaces any installed file,
    // so that a stop still finds them untouched. Set from any thread; resume() goes on.
    void hold() { held = true; }
    Q_INVOKABLE void resume();

signals:
    void error(int err);
    void pro(int pro);
    void content(QString note);
    void stopped();
    // Bytes downloaded so far of those this run fetches; at most every 50 ms, and once at the end.
    void bytes(qint64 done, qint64 total);

private:
    struct Download;

    void watchTransfers();
    void useManifest(const QByteArray &bytes);
    void refuseUnverified(const QString &why);
    // Both judge what an earlier run left at temp, as found there.
    bool leftoverVerified(const FileItem &item, const QString &temp, const Platform::SafeFolder::Entry &left) const;
    static qint64 partialLength(const FileItem &item, const Platform::SafeFolder::Entry &left);
    bool takeOverPartial(Download *d);
    bool rangeAnswered(Download *d);
    QByteArray keptValidator(const QString &partial) const;
    bool keepPartial(Download *d, const FileItem &item);
    void tryChunks();
    void chunksDone(const QSet<int> &made);
    void fetchWhole();
    void fetchNext();
    void downloadData(Download *d);
    void downloadDone(Download *d);
    bool openDownloadFile(Download *d);
    bool writeDownload(Download *d, const QByteArray &chunk);
    bool finishDownloadFile(Download *d);
    std::unique_ptr<Download> takeDownload(Download *d);
    void abortDownloads();
    void endTransfers();
    void swapAndSweep();
    void fail(int code, FailureCause::Cause why = FailureCause::Unknown);
    FailureCause::Cause failureOf(const Download &d) const;
    void reportBytes(bool final);
    bool stopAsked() const;

    std::unique_ptr<Net::Session> network; // every request of the run
    ItemSet remote;
    ItemSet pending;
    QString streamUrl;

    ServiceConfig config;
    bool ended = false;
    std::unique_ptr<ManifestFetch> manifest; // until it arrived
    QString third;                  // the edition asked for
    bool verifying = false;         // service.ini pins keys: the manifest must be signed by one
    bool refusedUnverified = false;
    QTimer *watchdog = nullptr;     // looks for stalled transfers once a second
    Platform::DurableWrites durable;
    // The installation folder, open to every user: every file below it is read and written
    // through this, opened once the manifest is in.
    std::shared_ptr<Platform::SafeFolder> folder;
    int nextItem = 0;               // next item of pending.files to look at
    int current = 0;                // files found current, for the log
    int downloadItem = -1;          // the item downUrl fetches
    qint64 downloadFrom = 0;        // and the length of its cut-off download to go on from
    QSet<int> restarted;            // items whose resumed download failed and went again whole
    int failedAt = -1;              // the first item whose download failed
    QSet<QString> fetched;          // local files this run downloads, each once
    std::vector<std::unique_ptr<Download>> active;
    FailureCause::Cause failCause = FailureCause::Unknown;
    FailureCause::Cause failedAtCause = FailureCause::Unknown; // of the item at failedAt
    std::atomic<bool> held { false };
    bool parked = false;      // held with every download in, before the swap
    qint64 bytesTotal = 0;    // of the files this run fetches, as far as known
    qint64 bytesDone = 0;
    QElapsedTimer bytesShown;
    // Files that list their chunks are first put together from what is here (see DeltaUpdate);
    // the switch is for checking that the plain path still updates from the same tree.
    bool useChunks = true;
    QString chunkPrefix;            // the manifest's prefix: the chunk store lies below it
    std::unique_ptr<DeltaUpdate> delta;
    QSet<int> assembled;            // items whose download temp file the chunks made
    qint64 wholeBytes = 0;          // of the changed files fetched whole
};
