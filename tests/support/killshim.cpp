// Preloaded into a program under test (LD_PRELOAD), it numbers the calls that put a finished file
// in place and can end the program with SIGKILL at one of them. Those are the renames, and the
// links by which Qt names a file it wrote unnamed (O_TMPFILE): a registry hive written for the
// first time, a copied file. On request the calls that remove a file or a folder count too.
//
//   VX_KILL_AT=<n>:before|after   SIGKILL just before or just after the n-th such call (from 1)
//   VX_KILL_PATH=<path>           VX_KILL_AT counts only the calls that place or remove this
//                                 absolute path: a point that threads removing side by side
//                                 cannot move
//   VX_KILL_REMOVALS=1            unlink, unlinkat, rmdir and remove are numbered as well, logged
//                                 as "unlink|rmdir|remove <TAB> n <TAB> 0 or errno <TAB> path
//                                 <TAB> path"
//   VX_KILL_LOG=<file>            one line per call, appended:
//                                 "rename|link <TAB> n <TAB> 0 or errno <TAB> from <TAB> to",
//                                 "kill <TAB> n <TAB> before|after <TAB> from <TAB> to" as the
//                                 kill is sent, and "sync <TAB> n" for a flush of a whole file
//                                 system (syncfs) after n such calls
//
// Only the process it was preloaded into is affected: the variables and the preload are taken out
// of the environment its own children inherit.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>

#include "unpreload.h"
#include <fcntl.h>
#include <unistd.h>

namespace
{

using RenameFn = int (*)(const char *, const char *);
using RenameAtFn = int (*)(int, const char *, int, const char *);
using RenameAt2Fn = int (*)(int, const char *, int, const char *, unsigned int);
using LinkAtFn = int (*)(int, const char *, int, const char *, int);
using SyncFsFn = int (*)(int);

using UnlinkFn = int (*)(const char *);
using UnlinkAtFn = int (*)(int, const char *, int);

std::atomic<long> calls { 0 };
std::atomic<long> callsOnPath { 0 };
long killAt = 0;
bool killBefore = false;
bool countRemovals = false;
char logPath[PATH_MAX] = {};
char killPath[PATH_MAX] = {};

template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// An absolute path, so that the log compares with the paths the test knows.
std::string absolute(int dirFd, const char *path)
{
    if (!path || path[0] == '/')
        return path ? path : "";
    char base[PATH_MAX] = {};
    if (dirFd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return path;
    } else {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
        const ssize_t n = readlink(link, base, sizeof base - 1);
        if (n <= 0)
            return path;
        base[n] = '\0';
    }
    return std::string(base) + "/" + path;
}

// One write per line, appended, so that lines of threads renaming at once stay whole.
void logLine(const std::string &line)
{
    if (!logPath[0])
        return;
    const int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

[[noreturn]] void die(long n, const char *side, const std::string &paths)
{
    logLine("kill\t" + std::to_string(n) + "\t" + side + "\t" + paths + "\n");
    kill(getpid(), SIGKILL);
    for (;;)
        pause();
}

template <typename Call>
int counted(const char *kind, int fromDir, const char *from, int toDir, const char *to, Call call)
{
    const long n = ++calls;
    const std::string target = absolute(toDir, to);
    const std::string paths = absolute(fromDir, from) + "\t" + target;
    const bool hit = killPath[0] ? target == killPath && ++callsOnPath == killAt : n == killAt;
    if (hit && killBefore)
        die(n, "before", paths);
    const int result = call();
    const int error = result == 0 ? 0 : errno;
    logLine(kind + ("\t" + std::to_string(n)) + "\t" + std::to_string(error) + "\t" + paths + "\n");
    if (hit && !killBefore)
        die(n, "after", paths);
    errno = error;
    return result;
}

__attribute__((constructor)) void configure()
{
    if (const char *at = std::getenv("VX_KILL_AT")) {
        char *end = nullptr;
        killAt = std::strtol(at, &end, 10);
        killBefore = end && std::strcmp(end, ":before") == 0;
        if (!end || (!killBefore && std::strcmp(end, ":after") != 0))
            killAt = 0;
    }
    if (const char *log = std::getenv("VX_KILL_LOG"))
        std::snprintf(logPath, sizeof logPath, "%s", log);
    if (const char *path = std::getenv("VX_KILL_PATH"))
        std::snprintf(killPath, sizeof killPath, "%s", path);
    const char *removals = std::getenv("VX_KILL_REMOVALS");
    countRemovals = removals && std::strcmp(removals, "1") == 0;
    unsetenv("VX_KILL_AT");
    unsetenv("VX_KILL_LOG");
    unsetenv("VX_KILL_PATH");
    unsetenv("VX_KILL_REMOVALS");
    unpreloadSelf();
}

} // namespace

extern "C" {

int rename(const char *from, const char *to) noexcept
{
    static const RenameFn real = next<RenameFn>("rename");
    return counted("rename", AT_FDCWD, from, AT_FDCWD, to, [&] { return real(from, to); });
}

int renameat(int fromDir, const char *from, int toDir, const char *to) noexcept
{
    static const RenameAtFn real = next<RenameAtFn>("renameat");
    return counted("rename", fromDir, from, toDir, to, [&] { return real(fromDir, from, toDir, to); });
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) noexcept
{
    static const RenameAt2Fn real = next<RenameAt2Fn>("renameat2");
    return counted("rename", fromDir, from, toDir, to, [&] {
        if (!real) {
            errno = ENOSYS;
            return -1;
        }
        return real(fromDir, from, toDir, to, flags);
    });
}

int link(const char *from, const char *to) noexcept
{
    static const RenameFn real = next<RenameFn>("link");
    return counted("link", AT_FDCWD, from, AT_FDCWD, to, [&] { return real(from, to); });
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) noexcept
{
    static const LinkAtFn real = next<LinkAtFn>("linkat");
    return counted("link", fromDir, from, toDir, to, [&] { return real(fromDir, from, toDir, to, flags); });
}

int unlink(const char *path) noexcept
{
    static const UnlinkFn real = next<UnlinkFn>("unlink");
    if (!countRemovals)
        return real(path);
    return counted("unlink", AT_FDCWD, path, AT_FDCWD, path, [&] { return real(path); });
}

int unlinkat(int dir, const char *path, int flags) noexcept
{
    static const UnlinkAtFn real = next<UnlinkAtFn>("unlinkat");
    if (!countRemovals)
        return real(dir, path, flags);
    return counted((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dir, path, dir, path,
        [&] { return real(dir, path, flags); });
}

int rmdir(const char *path) noexcept
{
    static const UnlinkFn real = next<UnlinkFn>("rmdir");
    if (!countRemovals)
        return real(path);
    return counted("rmdir", AT_FDCWD, path, AT_FDCWD, path, [&] { return real(path); });
}

// C's remove() reaches unlink and rmdir inside the C library, past the wrappers above.
int remove(const char *path) noexcept
{
    static const UnlinkFn real = next<UnlinkFn>("remove");
    if (!countRemovals)
        return real(path);
    return counted("remove", AT_FDCWD, path, AT_FDCWD, path, [&] { return real(path); });
}

// Not a point of its own: logged so a test can tell what was on the disk before a rename.
int syncfs(int fd) noexcept
{
    static const SyncFsFn real = next<SyncFsFn>("syncfs");
    const int result = real ? real(fd) : -1;
    logLine("sync\t" + std::to_string(calls.load()) + "\n");
    return result;
}

} // extern "C"
