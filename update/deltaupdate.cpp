#include "deltaupdate.h"

#include "core/chunker.h"
#include "net/session.h"
#include "filesync.h"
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
    QByteArray sha256;
    qint64 cap = 0;
    QByteArray data;
    int candidate = -1; // for a list file: whose list it is
    qint64 size = 0;    // for a chunk: its size unpacked
    bool tooLarge = false;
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

DeltaUpdate::Transfer *DeltaUpdate::get(const QByteArray &sha256, qint64 cap)
{
    auto transfer = std::make_unique<Transfer>();
    Transfer *t = transfer.get();
    t->sha256 = sha256;
    t->cap = cap;
    // Store objects are compressed already; a second encoding would only cost.
    t->reply = network->get(QUrl(settings.prefix + ChunkList::storePath(sha256), QUrl::TolerantMode),
                            {qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity"))});
    connect(t->reply, &Net::Transfer::readyRead, this, [t] {
        const QByteArray piece = t->reply->readAll();
        if (t->data.size() + piece.size() > t->cap) {
            t->tooLarge = true;
            t->reply->abort();
            return;
        }
        t->data += piece;
    });
    transfers.push_back(std::move(transfer));
    return t;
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
        Transfer *t = get(item.chunkList, qint64(item.chunkCount) * listBytesPerChunk + 1024);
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
}

void DeltaUpdate::indexed()
{
    missing.clear();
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
        for (const ChunkList::Piece &piece : qAsConst(mine)) {
            if (!listed.contains(piece.sha256)) {
                listed.insert(piece.sha256);
                missing << piece;
                toFetch += piece.stored;
            }
        }
    }
    qCDebug(updateNet) << missing.size() << "chunks to fetch," << toFetch << "bytes";
    nextMissing = 0;
    emit progress(0, toFetch);
    fetchMissing();
}

void DeltaUpdate::fetchMissing()
{
    while (static_cast<int>(transfers.size()) < chunksInFlight && nextMissing < missing.size()) {
        const ChunkList::Piece &piece = missing.at(nextMissing++);
        Transfer *t = get(piece.sha256, ChunkList::storedBound(piece.size));
        t->size = piece.size;
        connect(t->reply, &Net::Transfer::finished, this, [this, t] { chunkArrived(t); });
    }
    if (transfers.empty() && nextMissing >= missing.size())
        runAside(&DeltaUpdate::assembleAll, &DeltaUpdate::assemblyDone);
}

void DeltaUpdate::chunkArrived(Transfer *t)
{
    const std::unique_ptr<Transfer> arrived = take(t);
    fetched += arrived->data.size();
    emit progress(fetched, toFetch);
    const QByteArray chunk = !arrived->reply->failed() && !arrived->tooLarge
                                 ? unpack(arrived->data, arrived->sha256, arrived->size)
                                 : QByteArray();
    if (chunk.size() != arrived->size) {
        // The files that need it are fetched whole; the other chunks still serve the rest.
        qCDebug(updateNet) << "chunk not fetched:" << arrived->sha256.toHex() << arrived->reply->errorString();
    } else {
        // Kept until the update ends, so that a retry fetches only what is still missing.
        const QString path = ChunkAssembly::stagedPath(settings.staging, arrived->sha256);
        const QString part = path + QStringLiteral(".part");
        QFile file;
        const bool written = settings.folder->createNew(part, file) && file.write(chunk) == chunk.size() && file.flush();
        file.close();
        if (!written || !settings.folder->rename(part, path)) {
            qCWarning(updateNet) << "cannot keep a fetched chunk in" << settings.staging
                                 << Platform::SafeFolder::lastError();
            settings.folder->remove(part);
        }
    }
    fetchMissing();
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
