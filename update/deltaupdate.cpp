#include "deltaupdate.h"

#include "core/chunkblocks.h"
#include "core/chunker.h"
#include "net/session.h"
#include "filesync.h"
#include "manifest.h"
#include "objectform.h"
#include "platform/paths.h"
#include "platform/safefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

Q_DECLARE_LOGGING_CATEGORY(updateNet)

namespace {

// Chunks are small: many in flight keep the connection busy, and each holds at most a chunk's
// compressed bytes, so memory stays within a few megabytes.
constexpr int chunksInFlight = 16;

// A changed file of which more than this share is missing here is fetched whole: one transfer
// beats thousands of small ones when little can be reused.
constexpr int wholeAbovePercent = 50;

// A list file's line is some 150 bytes; anything beyond this per chunk is not a list.
constexpr qint64 listBytesPerChunk = 256;

} // namespace

struct DeltaUpdate::Transfer
{
    Net::Transfer *reply = nullptr;
    qint64 cap = 0;
    QByteArray data;
    int candidate = -1; // for a list file: whose list it is
    Job job;            // for anything else: what it fetches
    QByteArray range;   // for a range: how the answer's Content-Range must begin
    bool tooLarge = false; // or otherwise not what was asked for
};

DeltaUpdate::DeltaUpdate(Net::Session *network, const Settings &settings, QObject *parent)
    : QObject(parent)
    , network(network)
    , settings(settings)
{
}

DeltaUpdate::~DeltaUpdate()
{
    cancel = true;
    for (const std::unique_ptr<Transfer> &t : transfers)
        t->reply->disconnect(this);
    for (const std::unique_ptr<Transfer> &t : transfers) {
        t->reply->abort();
        t->reply->deleteLater();
    }
    if (aside.joinable())
        aside.join();
}

void DeltaUpdate::start(const QList<FileItem> &all, const QList<int> &tried)
{
    files = all;
    candidates = tried;
    const QUrl base(settings.prefix, QUrl::TolerantMode);
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qCDebug(updateNet) << "no chunk store below" << settings.prefix;
        finish({});
        return;
    }
    // The staging folder is written by an elevated program in a folder open to everyone: made and
    // used through the safe folder only.
    if (!settings.folder || !settings.folder->makeFolders(settings.staging)) {
        qCWarning(updateNet) << "no staging folder for chunks at" << settings.staging
                             << Platform::SafeFolder::lastError();
        finish({});
        return;
    }
    fetchLists();
}

DeltaUpdate::Transfer *DeltaUpdate::get(const QString &url, qint64 cap, const Net::Headers &headers,
                                        const QByteArray &range)
{
    auto transfer = std::make_unique<Transfer>();
    Transfer *t = transfer.get();
    t->cap = cap;
    t->range = range;
    t->reply = network->get(QUrl(url, QUrl::TolerantMode), headers);
    connect(t->reply, &Net::Transfer::readyRead, this, [t] {
        // A server that ignores a range would send the whole file: an answer that is not the
        // range asked for ends at its first bytes. (Aborting finishes t at once: nothing after.)
        const bool otherRange = !t->range.isEmpty()
                                && (t->reply->status() != 206
                                    || !t->reply->rawHeader("Content-Range").trimmed().startsWith(t->range));
        const QByteArray piece = otherRange ? QByteArray() : t->reply->readAll();
        if (otherRange || t->data.size() + piece.size() > t->cap) {
            t->tooLarge = true;
            t->reply->abort();
            return;
        }
        t->data += piece;
    });
    transfers.push_back(std::move(transfer));
    return t;
}

DeltaUpdate::Transfer *DeltaUpdate::getObject(const QString &path, qint64 cap)
{
    // Store objects are compressed already, or are hashes; a second encoding would only cost.
    return get(settings.prefix + path, cap, {qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity"))});
}

void DeltaUpdate::fetchLists()
{
    int waiting = 0;
    for (int i = 0; i < candidates.size(); ++i) {
        const FileItem &item = files.at(candidates.at(i));
        if (item.chunkList.isEmpty())
            continue;
        // Every chunk but the last is at least the smallest size: a longer list is no list of
        // this file, and asking for it would let a server fill memory.
        if (item.chunkCount > item.size / Chunker::minSize + 1) {
            drop(i, "its chunk list names more chunks than the file can have");
            continue;
        }
        Transfer *t = getObject(ChunkList::storePath(item.chunkList), qint64(item.chunkCount) * listBytesPerChunk + 1024);
        t->candidate = i;
        connect(t->reply, &Net::Transfer::finished, this, [this, t] { listArrived(t); });
        ++waiting;
    }
    if (waiting == 0)
        runAside(&DeltaUpdate::indexLocal, &DeltaUpdate::indexed);
}

namespace {

// The store object's bytes, or empty when they are damaged or not what their name says.
QByteArray unpack(const QByteArray &stored, const QByteArray &sha256, qint64 cap)
{
    bool ok = false;
    const QByteArray out = ObjectForm::decode(stored, cap, &ok);
    if (!ok || Chunker::sha256(out.constData(), out.size()) != sha256)
        return QByteArray();
    return out;
}

} // namespace

std::unique_ptr<DeltaUpdate::Transfer> DeltaUpdate::take(Transfer *t)
{
    std::unique_ptr<Transfer> taken;
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->get() == t) {
            taken = std::move(*it);
            transfers.erase(it);
            break;
        }
    }
    taken->reply->disconnect(this);
    taken->reply->deleteLater();
    if (!taken->reply->failed() && !taken->tooLarge) {
        const QByteArray rest = taken->reply->readAll();
        taken->tooLarge = taken->data.size() + rest.size() > taken->cap;
        taken->data += rest;
    }
    return taken;
}

void DeltaUpdate::listArrived(Transfer *t)
{
    const std::unique_ptr<Transfer> arrived = take(t);
    const int candidate = arrived->candidate;
    FileItem &item = files[candidates.at(candidate)];
    bool ok = false;
    if (!arrived->reply->failed() && !arrived->tooLarge) {
        const QByteArray list = unpack(arrived->data, item.chunkList, arrived->cap);
        if (!list.isEmpty()) {
            item.chunks = ChunkList::parseDocument(list, &ok);
            ok = ok && item.chunks.size() == item.chunkCount;
        }
    }
    if (!ok) {
        item.chunks.clear();
        drop(candidate, "its chunk list could not be fetched or is damaged");
    }
    const bool listsPending = std::any_of(transfers.begin(), transfers.end(),
                                          [](const std::unique_ptr<Transfer> &p) { return p->candidate >= 0; });
    if (!listsPending)
        runAside(&DeltaUpdate::indexLocal, &DeltaUpdate::indexed);
}

void DeltaUpdate::drop(int candidate, const char *why)
{
    if (candidates.at(candidate) < 0)
        return;
    qCDebug(updateNet).noquote() << "fetched whole:" << files.at(candidates.at(candidate)).name << "-" << why;
    candidates[candidate] = -1;
}

// Runs work on a thread of its own and then, back on this object's thread, then.
void DeltaUpdate::runAside(void (DeltaUpdate::*work)(), void (DeltaUpdate::*then)())
{
    if (aside.joinable())
        aside.join();
    aside = std::thread([this, work, then] {
        (this->*work)();
        QMetaObject::invokeMethod(this, [this, then] {
            if (aside.joinable())
                aside.join();
            if (!cancel)
                (this->*then)();
        }, Qt::QueuedConnection);
    });
}

void DeltaUpdate::indexLocal()
{
    for (int i = 0; i < candidates.size() && !cancel; ++i) {
        if (candidates.at(i) < 0)
            continue;
        FileItem &item = files[candidates.at(i)];
        if (!ChunkList::covers(item.chunks, item.size)) {
            item.chunks.clear();
            candidates[i] = -1;
            continue;
        }
        const QString old = Platform::nativePath(item.localPath);
        QSet<QByteArray> wanted;
        for (const ChunkList::Piece &piece : qAsConst(item.chunks))
            wanted.insert(piece.sha256);
        const Platform::SafeFolder &folder = *settings.folder;
        if (folder.look(old).type == Platform::SafeFolder::Entry::File && ChunkAssembly::sharesAny(folder, old, wanted))
            ChunkAssembly::addCut(index, folder, old, cancel);
    }
    // Files found current hold their listed chunks, and need not be read to know it.
    for (const FileItem &item : qAsConst(files)) {
        if (!item.current.isEmpty() && ChunkList::covers(item.chunks, item.size))
            ChunkAssembly::addListed(index, Platform::nativePath(item.localPath), item.chunks);
    }
    ChunkAssembly::addStaged(index, *settings.folder, settings.staging);
    for (int i = 0; i < candidates.size() && !cancel; ++i) {
        if (candidates.at(i) >= 0)
            ChunkEdges::addAnchored(index, *settings.folder, files.at(candidates.at(i)).chunks, cancel);
    }
}

void DeltaUpdate::indexed()
{
    jobs.clear();
    edges.clear();
    QSet<QByteArray> listed;
    toFetch = 0;
    for (int i = 0; i < candidates.size(); ++i) {
        if (candidates.at(i) < 0)
            continue;
        const FileItem &item = files.at(candidates.at(i));
        qint64 absent = 0;
        QVector<ChunkList::Piece> mine;
        QSet<QByteArray> seen;
        for (const ChunkList::Piece &piece : item.chunks) {
            if (!index.contains(piece.sha256) && !seen.contains(piece.sha256)) {
                seen.insert(piece.sha256);
                mine << piece;
                absent += piece.size;
            }
        }
        if (absent * 100 > item.size * wholeAbovePercent) {
            drop(i, "too little of it is here already");
            continue;
        }
        // The chunks next to kept bytes first: their block lists are small, and whether each is
        // fetched as a range or as its object is known only once those have come.
        for (ChunkEdges::Edge &edge : ChunkEdges::find(item.chunks, index)) {
            if (!listed.contains(edge.piece.sha256)) {
                listed.insert(edge.piece.sha256);
                edge.item = candidates.at(i);
                jobs << Job{Job::Blocks, edge.piece, edges.size()};
                edges << edge;
                toFetch += ChunkBlocks::listSize(edge.piece.size) + edge.piece.stored;
            }
        }
        for (const ChunkList::Piece &piece : qAsConst(mine)) {
            if (!listed.contains(piece.sha256)) {
                listed.insert(piece.sha256);
                jobs << Job{Job::Object, piece, -1};
                toFetch += piece.stored;
            }
        }
    }
    plans = QVector<ChunkEdges::Plan>(edges.size());
    qCDebug(updateNet) << jobs.size() << "chunks to fetch," << edges.size() << "of them next to kept bytes," << toFetch
                       << "bytes at most";
    nextJob = 0;
    emit progress(0, toFetch);
    fetchMissing();
}

void DeltaUpdate::fetchMissing()
{
    while (static_cast<int>(transfers.size()) < chunksInFlight && nextJob < jobs.size())
        start(jobs.at(nextJob++));
    if (transfers.empty() && nextJob >= jobs.size())
        runAside(&DeltaUpdate::assembleAll, &DeltaUpdate::assemblyDone);
}

void DeltaUpdate::start(const Job &job)
{
    Transfer *t = nullptr;
    switch (job.kind) {
    case Job::Object:
        t = getObject(ChunkList::storePath(job.piece.sha256), ChunkList::storedBound(job.piece.size));
        connect(t->reply, &Net::Transfer::finished, this, [this, t] { chunkArrived(t); });
        break;
    case Job::Blocks:
        t = getObject(ChunkBlocks::storePath(job.piece.sha256), ChunkBlocks::listSize(job.piece.size));
        connect(t->reply, &Net::Transfer::finished, this, [this, t] { blocksArrived(t); });
        break;
    case Job::Range: {
        const ChunkEdges::Plan &plan = plans.at(job.edge);
        const qint64 first = job.piece.offset + plan.from;
        const QByteArray bytes = QByteArray::number(first) + '-' + QByteArray::number(job.piece.offset + plan.to - 1);
        t = get(Manifest::fileUrl(settings.streamUrl, files.at(edges.at(job.edge).item), settings.version),
                plan.to - plan.from,
                {qMakePair(QByteArray("Range"), "bytes=" + bytes), qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity"))},
                "bytes " + bytes + '/');
        connect(t->reply, &Net::Transfer::finished, this, [this, t] { rangeArrived(t); });
        break;
    }
    }
    t->job = job;
}

void DeltaUpdate::chunkArrived(Transfer *t)
{
    const std::unique_ptr<Transfer> arrived = take(t);
    fetched += arrived->data.size();
    emit progress(fetched, toFetch);
    const ChunkList::Piece &piece = arrived->job.piece;
    const QByteArray chunk = !arrived->reply->failed() && !arrived->tooLarge
                                 ? unpack(arrived->data, piece.sha256, piece.size)
                                 : QByteArray();
    if (chunk.size() != piece.size)
        // The files that need it are fetched whole; the other chunks still serve the rest.
        qCDebug(updateNet) << "chunk not fetched:" << piece.sha256.toHex() << arrived->reply->errorString();
    else
        stage(piece.sha256, chunk);
    fetchMissing();
}

void DeltaUpdate::blocksArrived(Transfer *t)
{
    const std::unique_ptr<Transfer> arrived = take(t);
    fetched += arrived->data.size();
    // The list counted on may not have come: a store from before block lists has none.
    toFetch += arrived->data.size() - ChunkBlocks::listSize(arrived->job.piece.size);
    // Planned at once, from old bytes the cutting has just read: the other transfers go on
    // meanwhile. Without a sound list the chunk's object is fetched instead.
    const int e = arrived->job.edge;
    const ChunkEdges::Edge &edge = edges.at(e);
    ChunkEdges::Plan &plan = plans[e];
    const bool planned = !arrived->reply->failed() && !arrived->tooLarge
                         && ChunkEdges::plan(*settings.folder, edge, arrived->data, &plan);
    bool made = false;
    if (planned && plan.to == plan.from) {
        const QByteArray chunk = ChunkEdges::build(*settings.folder, edge, plan, QByteArray());
        made = !chunk.isEmpty() && stage(edge.piece.sha256, chunk);
    }
    if (made) {
        toFetch -= edge.piece.stored;
    } else if (planned && ChunkEdges::byRange(plan, edge.piece)) {
        toFetch -= edge.piece.stored - (plan.to - plan.from);
        jobs << Job{Job::Range, edge.piece, e};
    } else {
        jobs << Job{Job::Object, edge.piece, e};
    }
    emit progress(fetched, toFetch);
    fetchMissing();
}

void DeltaUpdate::rangeArrived(Transfer *t)
{
    const std::unique_ptr<Transfer> arrived = take(t);
    fetched += arrived->data.size();
    const int e = arrived->job.edge;
    const QByteArray chunk = !arrived->reply->failed() && !arrived->tooLarge
                                 ? ChunkEdges::build(*settings.folder, edges.at(e), plans.at(e), arrived->data)
                                 : QByteArray();
    if (chunk.isEmpty() || !stage(edges.at(e).piece.sha256, chunk)) {
        qCDebug(updateNet) << "range of a chunk not fetched, its object instead:" << arrived->job.piece.sha256.toHex()
                           << arrived->reply->errorString();
        toFetch += edges.at(e).piece.stored;
        jobs << Job{Job::Object, edges.at(e).piece, e};
    }
    emit progress(fetched, toFetch);
    fetchMissing();
}

// Kept until the update ends, so that a retry fetches only what is still missing.
bool DeltaUpdate::stage(const QByteArray &sha256, const QByteArray &chunk)
{
    const QString path = ChunkAssembly::stagedPath(settings.staging, sha256);
    const QString part = path + QStringLiteral(".part");
    QFile file;
    const bool written = settings.folder->createNew(part, file) && file.write(chunk) == chunk.size() && file.flush();
    file.close();
    if (!written || !settings.folder->rename(part, path)) {
        qCWarning(updateNet) << "cannot keep a fetched chunk in" << settings.staging << Platform::SafeFolder::lastError();
        settings.folder->remove(part);
        return false;
    }
    return true;
}

void DeltaUpdate::assembleAll()
{
    ChunkAssembly::addStaged(index, *settings.folder, settings.staging);
    for (int i = 0; i < candidates.size() && !cancel; ++i) {
        if (candidates.at(i) < 0)
            continue;
        const FileItem &item = files.at(candidates.at(i));
        const QString target = Platform::nativePath(item.downPath + FileSync::tempSuffix());
        if (ChunkAssembly::assemble(*settings.folder, item, index, target, settings.verified, cancel))
            assembled.insert(candidates.at(i));
        else
            qCDebug(updateNet) << "not assembled, fetched whole:" << item.name;
    }
}

void DeltaUpdate::assemblyDone()
{
    finish(assembled);
}

void DeltaUpdate::finish(QSet<int> made)
{
    if (done)
        return;
    done = true;
    emit finished(made);
}
