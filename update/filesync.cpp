#include "filesync.h"

#include "platform/fileguard.h"
#include "platform/paths.h"
#include "platform/safefolder.h"

#include <QDateTime>
#include <QDir>
#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace FileSync {

namespace {

// Measured on 400 MB of files from the page cache: 64 KiB blocks cost about 10% more than
// 256 KiB; beyond that nothing is gained and each hashing thread holds the block.
constexpr qint64 readBlock = 256 * 1024;

bool stopAsked(const QThread *watch)
{
    return watch && watch->isInterruptionRequested();
}

QString digestOf(const Platform::SafeFolder *folder, const QString &path, const QThread *watch,
                 Platform::Digest::Algorithm algorithm, qint64 size = -1)
{
    QFile file;
    if (folder) {
        if (!folder->openRead(Platform::nativePath(path), file))
            return QString();
    } else {
        file.setFileName(Platform::nativePath(path));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return QString();
    }
    if (size >= 0 && file.size() != size)
        return QString();
    // One block per thread for all its files: allocating (and clearing) it per file cost more
    // than hashing a small file.
    thread_local std::vector<char> block(readBlock);
    Platform::Digest sha(algorithm);
    for (;;) {
        const qint64 got = file.read(block.data(), readBlock);
        if (got < 0)
            return QString();
        if (got == 0)
            break;
        sha.add(block.data(), got);
        if (stopAsked(watch))
            return QString();
    }
    return sha.hex();
}

} // namespace

QString fileHash(const QString &path, const QThread *watch)
{
    return digestOf(nullptr, path, watch, Platform::Digest::Sha1Algorithm);
}

QString fileSha256(const QString &path)
{
    return digestOf(nullptr, path, nullptr, Platform::Digest::Sha256Algorithm);
}

QString fileHash(const Platform::SafeFolder &folder, const QString &path, const QThread *watch)
{
    return digestOf(&folder, path, watch, Platform::Digest::Sha1Algorithm);
}

QString fileSha256(const Platform::SafeFolder &folder, const QString &path)
{
    return digestOf(&folder, path, nullptr, Platform::Digest::Sha256Algorithm);
}

QStringList fileHashes(const QStringList &paths, const QThread *watch, const Platform::SafeFolder *folder,
                       const QVector<qint64> &sizes)
{
    std::vector<QString> results(static_cast<size_t>(paths.size()));
    std::atomic<int> next{0};
    auto work = [&]() {
        for (int i = next++; i < paths.size(); i = next++)
            results[static_cast<size_t>(i)] =
                digestOf(folder, paths.at(i), watch, Platform::Digest::Sha1Algorithm, sizes.value(i, -1));
    };
    // Hashing from the page cache is bound by the CPU, so each core takes files from one queue.
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 4);
    std::vector<std::thread> helpers;
    for (int t = 1; t < std::min(threads, static_cast<int>(paths.size())); ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
    QStringList list;
    list.reserve(paths.size());
    for (QString &hash : results)
        list << std::move(hash);
    return list;
}

bool swapIn(const Platform::SafeFolder &folder, const QString &temp, const QString &target,
            const Platform::FileGuard &guard)
{
    const QString targetPath = Platform::nativePath(target);
    const QString tempPath = Platform::nativePath(temp);
    // Only the file this program wrote goes into place, with the old file's access rights (an
    // executable stays executable), and what the move put in place is looked at again: a file
    // another user swapped in at the last moment fails the update instead of passing for it.
    if (folder.replace(tempPath, targetPath, &guard))
        return true;
    const QString why = Platform::SafeFolder::lastError();
    if (folder.look(targetPath).type == Platform::SafeFolder::Entry::Folder)
        return false; // a folder is not ours to move away for a file
    const Platform::SafeFolder::Entry written = folder.look(tempPath);
    if (!written.ownedAlone) {
        qWarning() << "not swapped:" << why;
        return false;
    }
    // Refused while the file is in use: a file in use can still be renamed, which frees its name.
    const QString aside = targetPath + QString::number(QDateTime::currentMSecsSinceEpoch())
                          + QStringLiteral("_VX_DELETE");
    if (!folder.rename(targetPath, aside)) {
        qDebug() << "cannot replace" << target << Platform::SafeFolder::lastError();
        return false;
    }
    // The name is free now; the move is checked as the first one was.
    if (folder.replace(tempPath, targetPath))
        return true;
    qWarning() << "not swapped:" << Platform::SafeFolder::lastError();
    if (!folder.rename(aside, targetPath))
        qWarning() << "old file left only at" << aside;
    return false;
}

namespace {

void collectLeftovers(const Platform::SafeFolder &folder, const QString &dir, QStringList &leftovers)
{
    for (const Platform::SafeFolder::Named &entry : folder.entries(dir)) {
        const QString path = dir + QLatin1Char('/') + entry.name;
        if (entry.type == Platform::SafeFolder::Entry::Folder)
            collectLeftovers(folder, path, leftovers);
        else if (entry.name.endsWith(QLatin1String("_VX_DELETE"), Qt::CaseInsensitive)
                 && entry.type != Platform::SafeFolder::Entry::Other)
            leftovers << path;
    }
}

} // namespace

void sweep(const Platform::SafeFolder &folder, const QString &root)
{
    QStringList leftovers;
    collectLeftovers(folder, QDir::cleanPath(Platform::nativePath(root)), leftovers);
    const Platform::FileGuard guard;
    for (const QString &file : qAsConst(leftovers)) {
        const Platform::SafeFolder::Entry entry = folder.look(file);
        if (entry.type == Platform::SafeFolder::Entry::File && !(entry.permissions & QFile::WriteOwner))
            folder.setPermissions(file, entry.permissions | QFile::WriteOwner);
        if (!folder.remove(file, &guard))
            qDebug() << "leftover stays:" << file;
    }
}

} // namespace FileSync
