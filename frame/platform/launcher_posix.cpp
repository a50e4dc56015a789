#include "launcher.h"

#include "fileguard.h"
#include "fileguard_posix.h"
#include "paths.h"
#include "removal.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextCodec>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace Platform {

bool startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(nativePath(program), arguments);
}

bool openDetached(const QString &path)
{
    return startDetached(path);
}

namespace {

constexpr char batchRole[] = "--vx-run-batch";

// "rd F /s /q": what can go goes, the rest stays, as cmd's rd does with files in use and
// folders that are some process's working directory.
void removeFolder(const QString &folder)
{
    removeTreeContents(folder, [](const QString &, bool) {});
    FileGuard().removeDir(folder);
}

bool exists(const QByteArray &path)
{
    struct stat info;
    return lstat(path.constData(), &info) == 0;
}

// The batch as cmd would carry it out: attempts of the folder removal, each after the pause,
// until the folder is gone; then the batch file itself.
[[noreturn]] void runBatch(const char *folder, const char *attempts, const char *pauseMs, const char *batch)
{
    // Qt takes file names in the locale's encoding, which only the application object would set.
    setlocale(LC_ALL, "");
    Busy::ignoreOwnImages();
    const QByteArray path(folder);
    const int tries = std::max(1, std::atoi(attempts));
    const long pause = std::max(0L, std::atol(pauseMs));
    for (int i = 0; i < tries && !path.isEmpty(); ++i) {
        if (pause > 0) {
            const timespec wait{pause / 1000, (pause % 1000) * 1000000L};
            nanosleep(&wait, nullptr);
        }
        removeFolder(QFile::decodeName(path));
        if (!exists(path))
            break;
    }
    unlink(batch);
    _exit(0);
}

// The spawned copy of this program takes the batch's role before anything of the program runs:
// glibc hands every initialiser the program's arguments.
__attribute__((constructor)) void takeBatchRole(int argc, char **argv, char **)
{
    if (argc == 6 && std::strcmp(argv[1], batchRole) == 0)
        runBatch(argv[2], argv[3], argv[4], argv[5]);
}

} // namespace

// Stands in for cmd running the batch: reads from it the folder of the "rd" line, how often the
// removal is tried ("if %tries% lss N" after the count went up: N times; once without the line)
// and the pause before
// each try (ping -n K waits K - 1 seconds), and carries that out in a process that outlives us.
//
// The process is this program again, not a shell: rm would take files in use and working
// directories that Windows keeps, and the refusals live in this layer. It plays cmd, so its own
// image does not count as in use; like cmd as Windows starts it, it works in the root of the system
// drive and does not wait for us beyond the batch's own pause and tries.
bool runBatchDetached(const QString &batchPath)
{
    const QString batch = nativePath(batchPath);
    QFile file(batch);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QTextCodec::codecForLocale()->toUnicode(file.readAll()).remove(QLatin1Char('\r'));
    file.close();

    static const QRegularExpression rdLine(QStringLiteral("^rd \"([^\"]+)\" /s /q$"),
                                           QRegularExpression::MultilineOption);
    static const QRegularExpression pingLine(QStringLiteral("^ping -n (\\d+) "), QRegularExpression::MultilineOption);
    static const QRegularExpression retryLine(QStringLiteral(" if %tries% lss (\\d+) "));
    QString folder;
    const QRegularExpressionMatch rd = rdLine.match(text);
    if (rd.hasMatch())
        folder = nativePath(rd.captured(1));
    // cmd would remove whatever the line names; the stand-in keeps the machine's own folders.
    if (!folder.isEmpty() && isProtectedFolder(folder))
        folder.clear();
    const QRegularExpressionMatch ping = pingLine.match(text);
    const int pings = ping.hasMatch() ? ping.captured(1).toInt() : 1;
    const QRegularExpressionMatch retry = retryLine.match(text);
    const int attempts = retry.hasMatch() ? std::max(1, retry.captured(1).toInt()) : 1;

    const QByteArray driveRoot = QFile::encodeName(nativePath(systemDriveRoot()));
    const QList<QByteArray> args{"vx-batch", batchRole, QFile::encodeName(folder), QByteArray::number(attempts),
                                 QByteArray::number(std::max(pings - 1, 0) * 1000), QFile::encodeName(batch)};
    std::vector<char *> argv;
    for (const QByteArray &arg : args)
        argv.push_back(const_cast<char *>(arg.constData()));
    argv.push_back(nullptr);

    // Spawned rather than forked: a fork copies this whole process only to replace it, which
    // cost a fast uninstallation a tenth of its time. Like cmd in its own console, the batch
    // holds none of the caller's output open and lives on in a session of its own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, driveRoot.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0;
}

namespace {

// Opens what the folder holds under `name` without following a link; -1 for a link or anything
// but a file or folder. The mode is then changed on the descriptor, so a link planted between a
// look and the change cannot carry it elsewhere.
int openOwn(int dirFd, const char *name, bool folder)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    return openat(dirFd, name, flags);
}

void grantOn(int fd, struct stat &info)
{
    mode_t mode = info.st_mode | S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    if (S_ISDIR(info.st_mode) || (info.st_mode & S_IXUSR))
        mode |= S_IXUSR | S_IXGRP | S_IXOTH;
    if (mode != info.st_mode)
        fchmod(fd, mode & 07777);
}

// Relative to each folder's descriptor, as removal does: a lookup per file from the root cost
// more than the changes themselves.
void grantBelow(int dirFd, const QElapsedTimer &clock)
{
    const int listFd = dup(dirFd);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        return;
    }
    while (dirent *entry = readdir(dir)) {
        if (clock.elapsed() >= 30000)
            break;
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_DIR && entry->d_type != DT_REG)
            continue;
        const int fd = openOwn(dirFd, name, entry->d_type == DT_DIR);
        if (fd < 0)
            continue;
        struct stat info;
        if (fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
            grantOn(fd, info);
            if (S_ISDIR(info.st_mode))
                grantBelow(fd, clock);
        }
        close(fd);
    }
    closedir(dir);
}

} // namespace

void grantEveryoneFullAccess(const QString &dir)
{
    const int fd = openat(AT_FDCWD, QFile::encodeName(nativePath(dir)).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return; // missing, not a folder, or a link: it may lead anywhere on the machine
    QElapsedTimer clock;
    clock.start();
    struct stat info;
    if (fstat(fd, &info) == 0) {
        grantOn(fd, info);
        grantBelow(fd, clock);
    }
    close(fd);
}

bool createShortcut(const QString &target, const QString &linkPath)
{
    return QFile::link(nativePath(target), nativePath(linkPath));
}

} // namespace Platform
