#include "removal.h"

#include "fileguard_posix.h"
#include "testpause.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

using Report = std::function<void(const QString &, bool)>;

// What Windows would not let go of, looked at once per removal: a stat of every file to compare
// it with the running images would cost as much as the deletions.
struct Walk
{
    const Report &each;
    Busy::Set workingDirs;
    Busy::Set runningImages;
};

struct Subdir
{
    QByteArray name;
    ino_t ino;
};

bool isDirectory(int dirFd, const dirent *entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat info;
    return fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

bool isDotEntry(const char *name)
{
    return qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0;
}

// Deletes the files below dirFd and collects its subdirectories, or with `subdirs` null empties
// and removes those too. Works relative to each directory's descriptor, as rm -r does: a path
// lookup per file from the root cost as much as the deletions themselves in large trees.
void removeBelow(const Walk &walk, int dirFd, const QByteArray &path, std::vector<Subdir> *subdirs = nullptr);

void removeSubdir(const Walk &walk, int parentFd, const QByteArray &parentPath, const Subdir &sub)
{
    const int subFd = openat(parentFd, sub.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (subFd >= 0) {
        removeBelow(walk, subFd, parentPath + '/' + sub.name);
        close(subFd);
    }
    if (!walk.workingDirs.holdsAt(parentFd, sub.name.constData(), sub.ino))
        unlinkat(parentFd, sub.name.constData(), AT_REMOVEDIR);
}

void removeBelow(const Walk &walk, int dirFd, const QByteArray &path, std::vector<Subdir> *subdirs)
{
    const int listFd = dup(dirFd);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        return;
    }
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (isDotEntry(name))
            continue;
        if (!isDirectory(dirFd, entry)) {
            if (pauseArmed())
                pauseBefore("remove", QFile::decodeName(path + '/' + name));
            const bool ok = !walk.runningImages.holdsAt(dirFd, name, entry->d_ino) && unlinkat(dirFd, name, 0) == 0;
            walk.each(QFile::decodeName(path + '/' + name), ok);
        } else if (subdirs) {
            subdirs->push_back({name, entry->d_ino});
        } else {
            removeSubdir(walk, dirFd, path, {name, entry->d_ino});
        }
    }
    closedir(dir);
}

} // namespace

void removeTreeContents(const QString &dir, const Report &each)
{
    const QByteArray path = QFile::encodeName(dir);
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    const Walk walk{each, Busy::workingDirs(), Busy::runningImages()};
    // The folders below the top are emptied side by side: a deletion spends most of its time in
    // the file system, which takes two at once on different folders about a third faster.
    std::vector<Subdir> subdirs;
    removeBelow(walk, fd, path, &subdirs);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < subdirs.size(); i = next++)
            removeSubdir(walk, fd, path, subdirs[i]);
    };
    const size_t workers = std::min<size_t>(std::clamp(QThread::idealThreadCount(), 1, 4), subdirs.size());
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < workers; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
    close(fd);
}

} // namespace Platform
