#include "filesync.h"

#include "platform/fileguard.h"
#include "platform/paths.h"
#include "platform/testpause.h"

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

QString digestOf(const QString &path, const QThread *watch, Platform::Digest::Algorithm algorithm)
{
    QFile file(Platform::nativePath(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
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
    return digestOf(path, watch, Platform::Digest::Sha1Algorithm);
}

QString fileSha256(const QString &path)
{
    return digestOf(path, nullptr, Platform::Digest::Sha256Algorithm);
}

QStringList fileHashes(const QStringList &paths, const QThread *watch)
{
    std::vector<QString> results(static_cast<size_t>(paths.size()));
    std::atomic<int> next{0};
    auto work = [&]() {
        for (int i = next++; i < paths.size(); i = next++)
            results[static_cast<size_t>(i)] = fileHash(paths.at(i), watch);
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

bool replaceFile(const QString &from, const QString &to)
{
    return Platform::renameFile(Platform::nativePath(from), Platform::nativePath(to));
}

bool swapIn(const QString &temp, const QString &target)
{
    return swapIn(temp, target, Platform::FileGuard());
}

bool swapIn(const QString &temp, const QString &target, const Platform::FileGuard &guard)
{
    const QString targetPath = Platform::nativePath(target);
    const QFileInfo old(targetPath);
    if (old.isDir())
        return false; // a folder is not ours to move away for a file
    const QString tempPath = Platform::nativePath(temp);
    // The new version keeps the old file's access rights (an executable stays executable); never
    // through a link, which would change the modes of whatever it points at.
    if (old.exists() && !old.isSymLink() && !Platform::isLink(tempPath)) {
        Platform::pauseBefore("chmod", tempPath);
        QFile::setPermissions(tempPath, old.permissions());
    }
    Platform::pauseBefore("rename", tempPath);
    if (guard.renameFile(tempPath, targetPath))
        return true;
    if (!QFileInfo::exists(tempPath))
        return false;
    // Refused while the file is in use: a file in use can still be renamed, which frees its name.
    const QString aside = targetPath + QString::number(QDateTime::currentMSecsSinceEpoch())
                          + QStringLiteral("_VX_DELETE");
    if (!QFile::rename(targetPath, aside)) {
        qDebug() << "cannot replace" << target;
        return false;
    }
    if (QFile::rename(tempPath, targetPath))
        return true;
    if (!QFile::rename(aside, targetPath))
        qWarning() << "old file left only at" << aside;
    return false;
}

bool linkFreeBelow(const QString &root, const QString &path)
{
    const QString base = QDir::cleanPath(Platform::nativePath(root));
    const QString file = QDir::cleanPath(Platform::nativePath(path));
    if (!file.startsWith(base + QLatin1Char('/')))
        return false;
    for (QString at = QFileInfo(file).path();; at = QFileInfo(at).path()) {
        if (Platform::isLink(at))
            return false;
        if (at.size() <= base.size())
            return true;
    }
}

void sweep(const QString &root)
{
    QStringList leftovers;
    const Platform::FileGuard guard;
    QDirIterator it(Platform::nativePath(root), {QStringLiteral("*_VX_DELETE")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        leftovers << it.next();
    for (const QString &file : qAsConst(leftovers)) {
        if (!Platform::isLink(file))
            QFile::setPermissions(file, QFile::permissions(file) | QFile::WriteOwner);
        if (!guard.removeFile(file))
            qDebug() << "leftover stays:" << file;
    }
}

} // namespace FileSync
