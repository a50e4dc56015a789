#include "updatework.h"

#include "deltaupdate.h"
#include "filesync.h"
#include "manifestfetch.h"
#include "manifest.h"
#include "streamedfile.h"
#include "core/editiongate.h"
#include "platform/durable.h"
#include "platform/fileguard.h"
#include "platform/paths.h"
#include "platform/safefolder.h"
#include "updateglobals.h"
#include "net/session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(updateNet, "update.net")

namespace {

// Small files cost their round trips more than their bytes: many requests in flight (sent ahead
// on a few connections) keep the server, the network and the disk busy. Large ones hold buffers
// of megabytes each and gain nothing from company, so only a few of them run at once.
constexpr int parallelDownloads = 32;
constexpr int parallelLarge = 2;
constexpr qint64 largeFrom = 4 * 1024 * 1024;

// Downloads from this size on are written past the file cache (see StreamedFile). Smaller ones
// keep the usual writing: a thread and 8 MiB of buffers per file do not pay for a few megabytes.
constexpr qint64 streamedFrom = 32 * 1024 * 1024;

// Beside a kept partial download: the validator of the answer it came from, so that the rest is
// asked for only if the file on the server is still that one (If-Range). Swept like the partial.
QString validatorPath(const QString &partial)
{
    return partial + QStringLiteral("_RANGE_VX_DELETE");
}

// What If-Range may carry: a strong entity tag or a date; a weak tag never matches a range.
QByteArray validatorOf(const Net::Transfer &answer)
{
    const QByteArray tag = answer.rawHeader("ETag").trimmed();
    if (!tag.isEmpty() && !tag.startsWith("W/"))
        return tag;
    return answer.rawHeader("Last-Modified").trimmed();
}

QString localKey(const QString &composed)
{
    return QDir::cleanPath(Platform::nativePath(composed));
}

} // namespace

struct UpdateWork::Download
{
    int item = -1;
    QString path; // file-API path of the temporary file
    Net::Transfer *reply = nullptr;
    QFile file;
    std::unique_ptr<StreamedFile> streamed; // instead of file, for a large download
    std::unique_ptr<FileSync::Sha1> sha = std::make_unique<FileSync::Sha1>();
    std::unique_ptr<Platform::Sha256> sha256; // when the manifest was verified
    qint64 received = 0;
    RateWatch rate;
    bool writeFailed = false;
    bool tooLarge = false; // more arrived than the verified manifest lists
    qint64 resumeFrom = 0;  // bytes of an earlier cut-off download asked to be skipped
    bool answerSeen = false; // the status of the reply was looked at
    bool lengthCounted = false; // an unlisted size was taken from the reply into the total
    QByteArray validator;   // the answer's strong ETag, else its Last-Modified

    // A download that did not end whole leaves nothing behind.
    void discard(const Platform::SafeFolder &folder)
    {
        streamed.reset();
        file.close();
        folder.remove(path);
        folder.remove(validatorPath(path));
    }
};

UpdateWork::UpdateWork(const ServiceConfig &config, QObject *parent)
    : QObject(parent)
    , config(config)
    , useChunks(qEnvironmentVariable("VX_UPDATE_CHUNKS") != QLatin1String("0"))
{
}

// Where fetched chunks wait for the files they belong to; kept when an attempt fails, so that the
// next one fetches only what is still missing.
static QString stagingFolder()
{
    return Platform::nativePath(downloadRoot + QStringLiteral("/_VX_CHUNKS"));
}

// Only what the chunk fetch put there: hex-named chunks and their partial writes.
static void removeStaging(const Platform::SafeFolder *folder)
{
    const QString staging = stagingFolder();
    if (!folder || folder->look(staging).type != Platform::SafeFolder::Entry::Folder)
        return;
    for (const Platform::SafeFolder::Named &entry : folder->entries(staging)) {
        const QString name = entry.name.section(QLatin1Char('.'), 0, 0);
        if (entry.type != Platform::SafeFolder::Entry::Folder && name.size() == 64
            && QByteArray::fromHex(name.toLatin1()).toHex() == name.toLatin1())
            folder->remove(staging + QLatin1Char('/') + entry.name);
    }
    folder->removeFolder(staging);
}

UpdateWork::~UpdateWork()
{
    manifest.reset();
    // All are deaf to their ends before any is aborted: an abort must not run a handler.
    for (const std::unique_ptr<Download> &d : active)
        d->reply->disconnect(this);
    for (const std::unique_ptr<Download> &d : active)
        delete d->reply;
    active.clear();
    delta.reset();
    delete watchdog;
    network.reset();
}

void UpdateWork::start(bool isEn, QString edition)
{
    if (network)
        return;
    third = edition;
    const QString url = Manifest::manifestUrl(config, isEn, third, requestedVersion);
    qCDebug(updateNet) << url;
    network = std::make_unique<Net::Session>(Net::optionsFor(config));
    manifest = std::make_unique<ManifestFetch>(network.get(), config.updatePublicKeys);
    verifying = manifest->verifying();
    connect(manifest.get(), &ManifestFetch::arrived, this, &UpdateWork::useManifest);
    connect(manifest.get(), &ManifestFetch::failed, this, [this](FailureCause::Cause why, bool unverified) {
        refusedUnverified = unverified;
        fail(-1, why);
    });
    manifest->start(url);
    watchdog = new QTimer;
    watchdog->setInterval(1000);
    connect(watchdog, &QTimer::timeout, this, &UpdateWork::watchTransfers);
    watchdog->start();
}

void UpdateWork::watchTransfers()
{
    const int window = config.stallTimeoutSeconds;
    if (manifest) {
        manifest->watch(window);
        if (ended)
            return;
    }
    QList<Net::Transfer *> slow;
    for (const std::unique_ptr<Download> &d : active) {
        if (d->rate.stalled(window))
            slow << d->reply;
    }
    // Each abort ends its download at once (downloadDone), which changes the list of active ones.
    for (Net::Transfer *r : qAsConst(slow)) {
        const bool stillActive = std::any_of(active.begin(), active.end(),
                                             [r](const std::unique_ptr<Download> &d) { return d->reply == r; });
        if (!stillActive)
            continue;
        qCWarning(updateNet) << "download stalled: less than" << minBytesPerSecond << "bytes a second for"
                             << window << "s:" << r->url().toString();
        r->abort();
    }
}

void UpdateWork::refuseUnverified(const QString &why)
{
    if (ended)
        return;
    qCWarning(updateNet).noquote() << "manifest not verified:" << why;
    refusedUnverified = true;
    fail(-1, FailureCause::Unverified);
}

void UpdateWork::useManifest(const QByteArray &bytes)
{
    manifest.release()->deleteLater(); // this is its signal
    emit pro(10);
    const Manifest::Result manifest = Manifest::parse(bytes, requestedVersion, third, installRoot, downloadRoot);
    if (!manifest.wellFormed) {
        qCDebug(updateNet) << "manifest is no XML";
        fail(-1);
        return;
    }
    qCDebug(updateNet) << "version" << manifest.version;
    if (verifying) {
        const QString refusal = ManifestTrust::contentRefusal(manifest, requestedVersion,
                                                              EditionGate::clientKey(third),
                                                              QDateTime::currentDateTimeUtc());
        if (!refusal.isEmpty()) {
            refuseUnverified(refusal);
            return;
        }
    }
    remote = manifest.items;
    streamUrl = manifest.streamUrl;
    chunkPrefix = manifest.prefix;
    for (const QString &note : manifest.notes)
        emit content(note);
    if (!manifest.unsafe.isEmpty()) {
        // Checked before anything is fetched or written: the run touches no file then.
        qCWarning(updateNet) << "entries outside the installation:" << manifest.unsafe;
        fail(-1);
        return;
    }
    checkFile();
}

void UpdateWork::checkFile()
{
    emit pro(20);
    if (remote.files.isEmpty()) {
        // The server answered for the version with nothing in it.
        fail(-1, FailureCause::NotOnServer);
        return;
    }
    qCDebug(updateNet) << remote.files.size() << "files";
    folder = Platform::SafeFolder::open(Platform::nativePath(downloadRoot));
    if (!folder) {
        qCWarning(updateNet) << "the installation folder cannot be opened:" << Platform::SafeFolder::lastError();
        fail(-2, FailureCause::ofWriteFailure(Platform::nativePath(downloadRoot)));
        return;
    }
    // Each file is opened once, through the folder: one that is missing, no plain file, or (the
    // verified manifest lists sizes) of another size hashes to nothing and is not current.
    QStringList installed;
    QVector<qint64> sizes;
    for (const FileItem &item : qAsConst(remote.files)) {
        installed << Platform::nativePath(item.localPath);
        sizes << (verifying ? item.size : -1);
    }
    const QStringList hashes = FileSync::fileHashes(installed, QThread::currentThread(), folder.get(), sizes);
    if (stopAsked())
        return;
    pending = ItemSet();
    pending.files = remote.files;
    for (int i = 0; i < pending.files.size(); ++i) {
        FileItem &item = pending.files[i];
        if (!hashes.at(i).isEmpty() && hashes.at(i) == item.hashCode)
            item.current = item.localPath;
    }
    emit pro(30);
    pending.regs = remote.regs;
    pending.bats = remote.bats;
    downFile();
}

void UpdateWork::downFile()
{
    emit pro(40);
    nextItem = 0;
    current = 0;
    failedAt = -1;
    fetched.clear();
    assembled.clear();
    bytesDone = 0;
    bytesTotal = 0;
    bytesShown.start();
    tryChunks();
}

void UpdateWork::tryChunks()
{
    QList<int> candidates;
    QSet<QString> seen;
    wholeBytes = 0;
    for (int i = 0; i < pending.files.size(); ++i) {
        const FileItem &item = pending.files.at(i);
        if (!item.current.isEmpty() || seen.contains(localKey(item.downPath)))
            continue;
        seen << localKey(item.downPath);
        if (useChunks && item.listsChunks() && item.size > 0)
            candidates << i;
        else if (item.size > 0)
            wholeBytes += item.size;
    }
    if (candidates.isEmpty()) {
        fetchWhole();
        return;
    }
    DeltaUpdate::Settings settings;
    settings.prefix = chunkPrefix;
    settings.streamUrl = streamUrl;
    settings.version = requestedVersion;
    settings.staging = stagingFolder();
    settings.downloadRoot = Platform::nativePath(downloadRoot);
    settings.folder = folder;
    settings.stallSeconds = config.stallTimeoutSeconds;
    settings.verified = verifying;
    delta = std::make_unique<DeltaUpdate>(network.get(), settings);
    connect(delta.get(), &DeltaUpdate::progress, this, [this](qint64 done, qint64 total) {
        bytesDone = done;
        bytesTotal = total + wholeBytes;
        reportBytes(false);
    });
    connect(delta.get(), &DeltaUpdate::finished, this, &UpdateWork::chunksDone, Qt::QueuedConnection);
    delta->start(pending.files, candidates);
}

void UpdateWork::chunksDone(const QSet<int> &made)
{
    if (ended)
        return;
    assembled = made;
    const qint64 chunkBytes = delta ? delta->fetchedBytes() : 0;
    delta.reset();
    qCDebug(updateNet) << assembled.size() << "files made from chunks," << chunkBytes << "bytes of chunks fetched";
    bytesDone = chunkBytes;
    bytesTotal = chunkBytes;
    fetchWhole();
}

void UpdateWork::fetchWhole()
{
    QSet<QString> counted;
    for (int i = 0; i < pending.files.size(); ++i) {
        const FileItem &item = pending.files.at(i);
        if (item.current.isEmpty() && item.size > 0 && !assembled.contains(i)
            && !counted.contains(localKey(item.downPath))) {
            counted << localKey(item.downPath);
            bytesTotal += item.size;
        }
    }
    reportBytes(true);
    fetchNext();
}

QString UpdateWork::fileHash(const QString &path)
{
    return FileSync::fileHash(path);
}

void UpdateWork::fetchNext()
{
    while (failedAt < 0 && static_cast<int>(active.size()) < parallelDownloads
           && nextItem < pending.files.size()) {
        const FileItem &next = pending.files.at(nextItem);
        const bool large = next.current.isEmpty() && (next.size < 0 || next.size >= largeFrom);
        if (large && std::count_if(active.begin(), active.end(), [this](const std::unique_ptr<Download> &d) {
                         const qint64 size = pending.files.at(d->item).size;
                         return size < 0 || size >= largeFrom;
                     }) >= parallelLarge)
            break;
        const int index = nextItem++;
        const FileItem &item = pending.files.at(index);
        // Current files are only counted: a line each would cost more than checking them.
        if (!item.current.isEmpty()) {
            ++current;
            continue;
        }
        const QString url = Manifest::fileUrl(streamUrl, item, requestedVersion);
        const QString temp = item.downPath + FileSync::tempSuffix();
        qCDebug(updateNet) << url << temp;
        // A manifest naming one file twice gets it once.
        const QString key = localKey(item.downPath);
        if (fetched.contains(key))
            continue;
        fetched << key;
        if (assembled.contains(index))
            continue;
        // A verified download left by an interrupted run need not travel again. (A link planted on
        // the way makes the download fail when its file is created: the folder follows none.)
        const Platform::SafeFolder::Entry left = folder->look(Platform::nativePath(temp));
        if (leftoverVerified(item, temp, left)) {
            if (item.size > 0)
                bytesTotal -= item.size;
            continue;
        }
        downloadItem = index;
        // A download cut off earlier goes on where it ended, where the server allows that.
        downloadFrom = restarted.contains(index) ? 0 : partialLength(item, left);
        if (!downUrl(url, temp))
            return;
    }
    if (!active.empty())
        return; // goes on when a download ends
    if (failedAt >= 0) {
        fail(-2, failedAtCause);
        return;
    }
    qCDebug(updateNet) << current << "files current";
    reportBytes(true);
    if (held) {
        parked = true;
        return;
    }
    emit pro(70);
    swapAndSweep();
}

void UpdateWork::resume()
{
    held = false;
    if (!parked || ended)
        return;
    parked = false;
    emit pro(70);
    swapAndSweep();
}

// Every request of this run ends here, whichever way the run ends.
void UpdateWork::endTransfers()
{
    if (watchdog)
        watchdog->stop();
    if (manifest)
        manifest.release()->deleteLater(); // its signal may be what ends the run
    abortDownloads();
}

void UpdateWork::stop()
{
    if (ended)
        return;
    ended = true;
    qCWarning(updateNet) << "update stopped; its downloads are discarded";
    endTransfers();
    delta.reset();
    // Only the temporary names of this run's own files: nothing installed has been touched yet.
    for (const FileItem &item : qAsConst(pending.files)) {
        if (item.current.isEmpty() && folder)
            folder->remove(Platform::nativePath(item.downPath + FileSync::tempSuffix()));
    }
    removeStaging(folder.get());
    emit stopped();
}

void UpdateWork::reportBytes(bool final)
{
    if (!final && bytesShown.isValid() && bytesShown.elapsed() < 50)
        return;
    bytesShown.restart();
    emit bytes(std::min(bytesDone, std::max<qint64>(bytesTotal, 0)), std::max<qint64>(bytesTotal, 0));
}

bool UpdateWork::leftoverVerified(const FileItem &item, const QString &temp, const Platform::SafeFolder::Entry &file) const
{
    // A file of another length than listed is a cut-off download, not worth hashing. One that is
    // not this program's alone may be another user's, to be changed after it was checked.
    if (file.type != Platform::SafeFolder::Entry::File || !file.ownedAlone || (item.size > 0 && file.size != item.size))
        return false;
    if (!verifying)
        return FileSync::fileHash(*folder, temp) == item.hashCode;
    return file.size == item.size && FileSync::fileHash(*folder, temp) == item.hashCode
           && FileSync::fileSha256(*folder, temp) == item.sha256;
}

bool UpdateWork::downUrl(const QString &url, const QString &path)
{
    const QUrl target(url, QUrl::TolerantMode);
    const QString scheme = target.scheme().toLower();
    // The manifest names the download host; it must not make us read local files.
    if (!network || !target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qCDebug(updateNet) << "no download from" << url;
        fail(-2);
        return false;
    }
    auto download = std::make_unique<Download>();
    Download *d = download.get();
    d->item = downloadItem;
    if (verifying)
        d->sha256 = std::make_unique<Platform::Sha256>();
    d->path = Platform::nativePath(path);
    Net::Headers headers;
    d->resumeFrom = std::exchange(downloadFrom, 0);
    if (d->resumeFrom > 0 && takeOverPartial(d)) {
        headers << qMakePair(QByteArray("Range"), "bytes=" + QByteArray::number(d->resumeFrom) + '-');
        d->validator = keptValidator(d->path);
        if (!d->validator.isEmpty())
            headers << qMakePair(QByteArray("If-Range"), d->validator);
        bytesTotal -= d->resumeFrom;
        qCDebug(updateNet) << "resuming at" << d->resumeFrom << url;
    } else {
        d->resumeFrom = 0;
    }
    d->reply = network->get(target, headers);
    connect(d->reply, &Net::Transfer::readyRead, this, [this, d] { downloadData(d); });
    connect(d->reply, &Net::Transfer::finished, this, [this, d] { downloadDone(d); });
    active.push_back(std::move(download));
    return true;
}

bool UpdateWork::openDownloadFile(Download *d)
{
    // A resumed download is open since its kept part was read.
    if (d->file.isOpen() || d->streamed)
        return true;
    // Created anew, never opened through what another user may have left at the name.
    const qint64 length = d->reply->contentLength();
    if (length >= streamedFrom) {
        d->streamed = StreamedFile::create(*folder, d->path);
        if (d->streamed)
            return true;
    }
    if (folder->createNew(d->path, d->file))
        return true;
    qCWarning(updateNet) << Platform::SafeFolder::lastError();
    return false;
}

bool UpdateWork::writeDownload(Download *d, const QByteArray &chunk)
{
    if (!openDownloadFile(d))
        return false;
    if (d->streamed)
        return d->streamed->append(chunk.constData(), chunk.size());
    return d->file.write(chunk) == chunk.size();
}

bool UpdateWork::finishDownloadFile(Download *d)
{
    if (!openDownloadFile(d))
        return false;
    if (d->streamed) {
        const bool whole = d->streamed->finish();
        d->streamed.reset();
        return whole;
    }
    const bool flushed = d->file.flush();
    durable.closing(d->file);
    d->file.close();
    return flushed;
}

void UpdateWork::downloadData(Download *d)
{
    const QByteArray chunk = d->reply->readAll();
    const int status = d->reply->status();
    // An error page is no part of the file.
    if (d->writeFailed || d->tooLarge || chunk.isEmpty() || d->reply->failed()
        || status < 200 || status >= 300)
        return;
    if (!d->answerSeen && !rangeAnswered(d))
        return; // d is gone
    d->rate.add(chunk.size());
    // A server that sends more than the verified size is cut off before the excess reaches the disk.
    if (verifying && d->received + chunk.size() > pending.files.at(d->item).size) {
        qCWarning(updateNet) << "download larger than its listed size of" << pending.files.at(d->item).size
                             << "bytes:" << d->reply->url().toString();
        d->tooLarge = true;
        d->reply->abort(); // ends this download at once, in downloadDone; d is gone then
        return;
    }
    if (!d->lengthCounted && pending.files.at(d->item).size <= 0) {
        d->lengthCounted = true;
        bytesTotal += std::max<qint64>(0, d->reply->contentLength());
    }
    d->received += chunk.size();
    bytesDone += chunk.size();
    reportBytes(false);
    if (!writeDownload(d, chunk)) {
        // A full disk stays full: reading on would only fill it further.
        qCWarning(updateNet) << "cannot write" << d->path << d->file.errorString();
        d->writeFailed = true;
        d->reply->abort(); // ends this download at once, in downloadDone; d is gone then
        return;
    }
    // Hashed on the way to disk: the file need not be read back to be verified.
    d->sha->add(chunk.constData(), chunk.size());
    if (d->sha256)
        d->sha256->add(chunk.constData(), chunk.size());
}

void UpdateWork::downloadDone(Download *d)
{
    std::unique_ptr<Download> done = takeDownload(d);
    done->reply->disconnect(this);
    done->reply->deleteLater();
    bool good = !done->reply->failed();
    if (good) {
        downloadData(done.get());
        if (!done->writeFailed && !done->tooLarge && !finishDownloadFile(done.get()))
            done->writeFailed = true;
    } else {
        qCDebug(updateNet) << "download:" << done->reply->errorString();
        // What arrived before a cut and still waits in the reply belongs to the kept part too.
        const QByteArray rest = done->reply->readAll();
        const qint64 listed = pending.files.at(done->item).size;
        if (done->answerSeen && !done->writeFailed && !done->tooLarge && (done->file.isOpen() || done->streamed)
            && !rest.isEmpty() && done->received + rest.size() < listed && writeDownload(done.get(), rest))
            done->received += rest.size();
    }
    done->streamed.reset();
    done->file.close();
    if (good) {
        const FileItem &item = pending.files.at(done->item);
        const QString hash = done->sha->hex();
        good = !done->writeFailed && !done->tooLarge && hash == item.hashCode;
        if (!good)
            qCDebug(updateNet) << "bad download" << done->path << hash << item.hashCode;
        if (good && done->sha256) {
            const QString sha256 = done->sha256->hex();
            good = done->received == item.size && sha256 == item.sha256;
            if (!good)
                qCWarning(updateNet) << "download differs from the verified manifest's size or SHA-256:"
                                     << done->path << done->received << item.size << sha256
                                     << item.sha256;
        }
    }
    if (!good && done->resumeFrom > 0 && !done->reply->failed() && !done->writeFailed
        && !restarted.contains(done->item)) {
        // What an earlier run left did not belong to this file after all: once more, whole.
        qCWarning(updateNet) << "resumed download does not verify; fetching it whole:" << done->path;
        done->discard(*folder);
        restarted << done->item;
        const FileItem &item = pending.files.at(done->item);
        bytesTotal += item.size;
        downloadItem = done->item;
        if (downUrl(Manifest::fileUrl(streamUrl, item, requestedVersion), item.downPath + FileSync::tempSuffix()))
            fetchNext();
        return;
    }
    if (!good && (failedAt < 0 || done->item < failedAt))
        failedAtCause = failureOf(*done);
    if (!good && !keepPartial(done.get(), pending.files.at(done->item)))
        done->discard(*folder);
    if (!good && (failedAt < 0 || done->item < failedAt)) {
        // Files before the failed one still arrive whole; those after it are not waited for.
        failedAt = done->item;
        std::vector<std::unique_ptr<Download>> later;
        for (auto it = active.begin(); it != active.end();) {
            if ((*it)->item > failedAt) {
                (*it)->reply->disconnect(this);
                later.push_back(std::move(*it));
                it = active.erase(it);
            } else {
                ++it;
            }
        }
        for (const std::unique_ptr<Download> &d : later) {
            d->reply->abort();
            d->reply->deleteLater();
            d->discard(*folder);
        }
    }
    fetchNext();
}

qint64 UpdateWork::partialLength(const FileItem &item, const Platform::SafeFolder::Entry &file)
{
    if (item.size <= 0 || file.type != Platform::SafeFolder::Entry::File || !file.ownedAlone || file.size <= 0
        || file.size >= item.size)
        return 0;
    return file.size;
}

// The kept part is opened once, as this program's file alone, and the rest is written through
// that same descriptor: whatever is put at the name meanwhile is never written through. The
// digests must cover the bytes already there before the rest arrives.
bool UpdateWork::takeOverPartial(Download *d)
{
    if (!folder->openOwn(d->path, d->file)) {
        qCWarning(updateNet) << "the kept part of a download is not taken over; fetched whole:"
                             << Platform::SafeFolder::lastError();
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 left = d->resumeFrom;
    while (left > 0) {
        const qint64 got = d->file.read(block.data(), std::min<qint64>(left, block.size()));
        if (got <= 0) {
            d->file.close();
            return false;
        }
        d->sha->add(block.constData(), got);
        if (d->sha256)
            d->sha256->add(block.constData(), got);
        left -= got;
    }
    if (!d->file.resize(d->resumeFrom) || !d->file.seek(d->resumeFrom)) {
        d->file.close();
        return false;
    }
    d->received = d->resumeFrom;
    return true;
}

// A resumed download goes on only when the server sent the rest, from where it was asked to;
// a server that sends the whole file instead has it written from the start.
QByteArray UpdateWork::keptValidator(const QString &partial) const
{
    QFile file;
    if (!folder->openOwn(validatorPath(partial), file))
        return QByteArray();
    const QByteArray text = file.read(1024).trimmed();
    // Sent back as a header: a line of visible characters, nothing else.
    for (char c : text)
        if (c < 0x20 || c > 0x7e)
            return QByteArray();
    return text;
}

bool UpdateWork::rangeAnswered(Download *d)
{
    d->answerSeen = true;
    d->validator = validatorOf(*d->reply);
    if (d->resumeFrom == 0)
        return true;
    const int status = d->reply->status();
    const QByteArray range = d->reply->rawHeader("Content-Range").trimmed();
    if (status == 206 && range.startsWith("bytes " + QByteArray::number(d->resumeFrom) + '-'))
        return true;
    if (status == 206) {
        qCWarning(updateNet) << "the server sent another range than asked:" << range;
        d->reply->abort(); // ends this download at once, in downloadDone; d is gone then
        return false;
    }
    qCDebug(updateNet) << "the server sends the whole file again:" << d->reply->url().toString();
    d->file.close(); // made anew at the first write
    bytesTotal += d->resumeFrom;
    d->resumeFrom = 0;
    d->received = 0;
    d->sha = std::make_unique<FileSync::Sha1>();
    if (d->sha256)
        d->sha256 = std::make_unique<Platform::Sha256>();
    return true;
}

// A transfer cut off keeps what arrived, so that the next attempt asks only for the rest; a
// file that arrived wrong or could not be written is of no use to it.
bool UpdateWork::keepPartial(Download *d, const FileItem &item)
{
    if (!d->reply->failed() || d->writeFailed || d->tooLarge || item.size <= 0
        || d->received <= 0 || d->received >= item.size || stopAsked())
        return false;
    d->streamed.reset();
    if (d->file.isOpen()) {
        d->file.flush();
        d->file.close();
    }
    if (folder->look(d->path).size <= 0)
        return false;
    // Made anew (which replaces an earlier one), or none: a stale validator must not vouch for it.
    const QString sidecar = validatorPath(d->path);
    QFile kept;
    if (d->validator.isEmpty())
        folder->remove(sidecar);
    else if (folder->createNew(sidecar, kept))
        kept.write(d->validator);
    return true;
}

FailureCause::Cause UpdateWork::failureOf(const Download &d) const
{
    if (d.writeFailed)
        return FailureCause::ofWriteFailure(QFileInfo(d.path).absolutePath());
    if (d.tooLarge)
        return FailureCause::Unverified;
    if (!d.reply->failed())
        return FailureCause::Unverified; // arrived whole with another hash or size
    return causeOf(*d.reply);
}

std::unique_ptr<UpdateWork::Download> UpdateWork::takeDownload(Download *d)
{
    for (auto it = active.begin(); it != active.end(); ++it) {
        if (it->get() == d) {
            std::unique_ptr<Download> taken = std::move(*it);
            active.erase(it);
            return taken;
        }
    }
    return nullptr;
}

void UpdateWork::abortDownloads()
{
    const std::vector<std::unique_ptr<Download>> ending = std::exchange(active, {});
    for (const std::unique_ptr<Download> &d : ending)
        d->reply->disconnect(this);
    for (const std::unique_ptr<Download> &d : ending) {
        d->reply->abort();
        d->reply->deleteLater();
        d->discard(*folder);
    }
}

void UpdateWork::swapAndSweep()
{
    // Renamed into place only once on disk: a power loss must not leave an empty file behind.
    // An installation found current has nothing to flush.
    const bool downloaded = std::any_of(pending.files.cbegin(), pending.files.cend(),
                                        [](const FileItem &item) { return item.current.isEmpty(); });
    QElapsedTimer took;
    took.start();
    if (downloaded && !durable.commit(Platform::nativePath(downloadRoot))) {
        qCWarning(updateNet) << "downloads could not be flushed to disk";
        fail(-2, FailureCause::ofWriteFailure(Platform::nativePath(downloadRoot)));
        return;
    }
    qCDebug(updateNet) << "downloads on disk in" << took.restart() << "ms";
    bool allIn = true;
    QSet<QString> swapped;
    const Platform::FileGuard guard;
    for (const FileItem &item : qAsConst(pending.files)) {
        if (!item.current.isEmpty() || swapped.contains(localKey(item.downPath)))
            continue;
        swapped << localKey(item.downPath);
        if (!FileSync::swapIn(*folder, item.downPath + FileSync::tempSuffix(), item.downPath, guard)) {
            qCWarning(updateNet) << "not swapped:" << item.downPath;
            allIn = false;
        }
    }
    // A file that kept its old version is a failed update, not a finished one; the sweep waits for
    // a run that gets every file in, so nothing it might still need is taken away.
    if (!allIn) {
        fail(-3);
        return;
    }
    qCDebug(updateNet) << "swapped in" << took.restart() << "ms";
    FileSync::sweep(*folder, downloadRoot);
    removeStaging(folder.get());
    qCDebug(updateNet) << "leftovers swept in" << took.elapsed() << "ms";
    // Every file is in: from here on a stop has nothing left to undo.
    ended = true;
    if (watchdog)
        watchdog->stop();
    emit pro(100);
}

void UpdateWork::fail(int code, FailureCause::Cause why)
{
    if (ended)
        return;
    ended = true;
    failCause = why;
    endTransfers();
    delta.reset();
    emit error(code);
}

bool UpdateWork::stopAsked() const
{
    return QThread::currentThread()->isInterruptionRequested();
}
