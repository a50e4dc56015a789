/*
 * Makes Linux refuse what Windows refuses for files in use. A guard gathers from /proc the device
 * and inode of every readable process's working directory, and of its executable and
 * executable-mapped files, into Busy::Set lookups. It then refuses removing a running image,
 * renaming onto one, or removing a working directory, setting ETXTBSY or EBUSY. Each of the two
 * sets is gathered at most once per guard, on the first operation that needs it.
 */
#include "fileguard.h"

#include "fileguard_posix.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Platform {

namespace Busy {

namespace {

// Read each time the images are gathered, so setting it affects only later gatherings.
std::atomic<bool> ownImagesIgnored{false};

template<typename Visit>
void forEachProcess(Visit visit)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        // Only entries whose whole name is a positive decimal number are processes; names such as
        // "self" are skipped.
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == '\0')
            visit(static_cast<pid_t>(pid));
    }
    closedir(proc);
}

bool readWhole(const char *path, std::vector<char> &text)
{
    text.clear();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr size_t chunk = 64 * 1024;
    for (;;) {
        const size_t used = text.size();
        // The size is not known beforehand, so the buffer grows by a chunk per read and is cut
        // back to the bytes actually read.
        text.resize(used + chunk);
        const ssize_t got = read(fd, text.data() + used, chunk);
        if (got <= 0) {
            text.resize(used);
            break;
        }
        text.resize(used + static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

// Lines of /proc/<pid>/maps: "start-end perms offset major:minor inode   path".
void addExecutableMappings(std::vector<char> &maps, Set &images, std::unordered_set<std::string> &paths)
{
    // The terminator lets the line loop stop at the end and lets strchr and sscanf treat the last
    // line as a string.
    maps.push_back('\0');
    char *line = maps.data();
    while (*line) {
        char *next = std::strchr(line, '\n');
        if (next)
            *next = '\0';
        // Only executable mappings are parsed: the permissions follow the first blank.
        const char *perms = std::strchr(line, ' ');
        // For "7f00-7f10 r-xp 00000000 08:01 1234 /usr/lib/x.so", perms points at the space before
        // "r-xp", so perms[3] is 'x'.
        if (perms && std::strlen(perms) > 4 && perms[3] == 'x') {
            unsigned major = 0, minor = 0;
            unsigned long long inode = 0;
            int pathAt = 0;
            // The two skipped fields are the permissions and the offset, then come the hex
            // major:minor and the inode, and %n marks where the path starts; anonymous mappings
            // carry inode 0 and are left out.
            if (std::sscanf(perms, " %*s %*s %x:%x %llu %n", &major, &minor, &inode, &pathAt) == 3 && inode != 0) {
                images.add(makedev(major, minor), static_cast<ino_t>(inode));
                // The mapping names the file on the file system below an overlay; the path names
                // the one a walk of the folder meets.
                const char *path = perms + pathAt;
                static const char deleted[] = " (deleted)";
                const size_t length = std::strlen(path);
                // A path ending in " (deleted)" no longer leads to the mapped file, so it is not
                // stat'ed later.
                if (path[0] == '/'
                    && !(length >= sizeof deleted - 1 && std::strcmp(path + length - (sizeof deleted - 1), deleted) == 0))
                    paths.emplace(path);
            }
        }
        if (!next)
            break;
        line = next + 1;
    }
}

} // namespace

void Set::add(dev_t dev, ino_t ino)
{
    ids.insert({dev, ino});
    inodes.insert(ino);
}

bool Set::holds(const struct stat &info) const
{
    // The inode-only set is a cheap first check; the pair set then tells apart equal inode numbers
    // on different devices.
    return mayHold(info.st_ino) && ids.count({info.st_dev, info.st_ino}) != 0;
}

bool Set::holdsAt(int dirFd, const char *name, ino_t entryIno) const
{
    if (!mayHold(entryIno))
        return false;
    struct stat info;
    // AT_SYMLINK_NOFOLLOW makes a link be judged as itself, never as the file it points to.
    return fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && holds(info);
}

Set workingDirs()
{
    Set dirs;
    forEachProcess([&dirs](pid_t pid) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%d/cwd", static_cast<int>(pid));
        struct stat info;
        // stat follows the cwd link to the directory itself; processes whose details cannot be
        // read fail here and are left out.
        if (stat(link, &info) == 0)
            dirs.add(info.st_dev, info.st_ino);
    });
    return dirs;
}

Set runningImages()
{
    Set images;
    const pid_t self = getpid();
    // When set, this process's executable and mappings are skipped, but its working directory
    // still counts.
    const bool skipSelf = ownImagesIgnored.load();
    std::unordered_set<std::string> paths;
    std::vector<char> maps;
    forEachProcess([&](pid_t pid) {
        if (skipSelf && pid == self)
            return;
        char file[64];
        std::snprintf(file, sizeof file, "/proc/%d/exe", static_cast<int>(pid));
        struct stat info;
        if (stat(file, &info) == 0)
            images.add(info.st_dev, info.st_ino);
        std::snprintf(file, sizeof file, "/proc/%d/maps", static_cast<int>(pid));
        if (readWhole(file, maps))
            addExecutableMappings(maps, images, paths);
    });
    // Each distinct path is stat'ed once, after all processes were read, adding the device and
    // inode a folder walk will meet.
    for (const std::string &path : paths) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0)
            images.add(info.st_dev, info.st_ino);
    }
    return images;
}

void ignoreOwnImages()
{
    ownImagesIgnored = true;
}

} // namespace Busy

// Each half is looked at on first use only: removing folders needs no look at the images.
struct FileGuard::Processes
{
    const Busy::Set &workingDirs()
    {
        // call_once makes the gathering happen at most once per guard, even when several threads
        // ask at once.
        std::call_once(dirsTaken, [this] { dirs = Busy::workingDirs(); });
        return dirs;
    }
    const Busy::Set &runningImages()
    {
        std::call_once(imagesTaken, [this] { images = Busy::runningImages(); });
        return images;
    }

private:
    std::once_flag dirsTaken;
    std::once_flag imagesTaken;
    Busy::Set dirs;
    Busy::Set images;
};

FileGuard::FileGuard()
    : d(std::make_unique<Processes>())
{
}

FileGuard::~FileGuard() = default;

bool FileGuard::removeFile(const QString &path) const
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    // lstat judges a link itself, so removing a link never looks at its target; folders are
    // refused here and belong to removeDir.
    if (lstat(name.constData(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;
    // Only regular files can be running images; the first such check takes the look at all
    // processes' images.
    if (S_ISREG(info.st_mode) && d->runningImages().holds(info)) {
        errno = ETXTBSY;
        return false;
    }
    return unlink(name.constData()) == 0;
}

bool FileGuard::renameFile(const QString &from, const QString &to) const
{
    const QByteArray target = QFile::encodeName(to);
    struct stat info;
    // Only a running image at the destination is refused; a missing destination or one that is not
    // a regular file goes straight to rename.
    if (lstat(target.constData(), &info) == 0 && S_ISREG(info.st_mode) && d->runningImages().holds(info)) {
        errno = ETXTBSY;
        return false;
    }
    return rename(QFile::encodeName(from).constData(), target.constData()) == 0;
}

bool FileGuard::runningImage(quint64 device, quint64 inode) const
{
    struct stat info;
    // Only the two fields that holds reads are filled in.
    info.st_dev = static_cast<dev_t>(device);
    info.st_ino = static_cast<ino_t>(inode);
    return d->runningImages().holds(info);
}

bool FileGuard::workingDirectory(quint64 device, quint64 inode) const
{
    struct stat info;
    info.st_dev = static_cast<dev_t>(device);
    info.st_ino = static_cast<ino_t>(inode);
    return d->workingDirs().holds(info);
}

bool FileGuard::removeDir(const QString &path) const
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // A folder that is any process's working directory, this one's included, is refused with EBUSY
    // even when it is empty.
    if (d->workingDirs().holds(info)) {
        errno = EBUSY;
        return false;
    }
    return rmdir(name.constData()) == 0;
}

} // namespace Platform
