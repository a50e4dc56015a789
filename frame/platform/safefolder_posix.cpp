/*
 * Carries out SafeFolder's operations on POSIX systems relative to a descriptor of the root
 * folder, held open from open until the SafeFolder is destroyed. Each call turns its path into a
 * relative one with relative and splits it into parts. locate then opens the folder holding the
 * last part through openFolder: with openat2 confined beneath the root and refusing symlinks where
 * the kernel offers it, and otherwise one part at a time with O_NOFOLLOW. The last part is acted
 * on with the *at calls against that folder's descriptor, never by a name walked from the top, and
 * a file that is opened passes through adopt before a QFile gets it. Every failure goes through
 * failed, which records the reason for lastError and leaves errno set.
 */
#include "safefolder.h"

#include "fileguard.h"
#include "safefolderfailure.h"
#include "testpause.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define VX_HAVE_OPENAT2 1
#endif

namespace Platform {

// Owns the root folder's descriptor for the SafeFolder's lifetime; every walk starts from it, so a
// later rename of the root's path does not redirect the walks.
struct SafeFolder::Handle
{
    explicit Handle(int fd)
        : fd(fd)
    {
    }
    ~Handle() { ::close(fd); }
    int fd;
};

namespace {

// Records the reason for lastError and leaves errno set to error afterwards, so callers can still
// test errno after a false result; always returns false, so a failure is a single return
// statement.
bool failed(const QString &what, const QString &path, int error)
{
    SafeFolderFailure::keep(what, path, error);
    errno = error;
    return false;
}

// Owns one descriptor, -1 meaning none, and closes it on scope exit. It is move-only, so the early
// returns below neither leak a descriptor nor close one twice.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : fd(fd)
    {
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept
        : fd(other.release())
    {
    }
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            if (fd >= 0)
                ::close(fd);
            fd = other.release();
        }
        return *this;
    }
    int get() const { return fd; }
    // Gives the descriptor up without closing it, for when a QFile or a DIR stream takes
    // ownership.
    int release() { return std::exchange(fd, -1); }
    explicit operator bool() const { return fd >= 0; }

private:
    int fd;
};

// The folder parts of a relative path and its last part; "", "." and ".." are refused, since a
// part that climbs could leave the folder whatever the walk does.
bool split(const QString &rel, QList<QByteArray> &parts)
{
    parts.clear();
    // An empty relative path means the root itself and yields no parts; locate treats no parts as
    // an error, while makeFolders and entries act on the root.
    if (rel.isEmpty())
        return true;
    for (const QString &part : rel.split(QLatin1Char('/'))) {
        // A path such as "../x" survives cleanPath unchanged and is refused here.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        parts << QFile::encodeName(part);
    }
    return true;
}

// Kernels before 5.6 have no openat2; VX_SAFEFOLDER_WALK=1 takes the walk they take, for tests.
std::atomic<bool> noOpenat2{qEnvironmentVariable("VX_SAFEFOLDER_WALK") == QLatin1String("1")};

// Opens the folder made of the first count parts below dirFd, following no link on the way. The
// kernel does it in one call where it offers openat2; elsewhere, a part at a time.
Fd openFolder(int dirFd, const QList<QByteArray> &parts, int count, bool create)
{
#ifdef VX_HAVE_OPENAT2
    // openat2 cannot make folders, so a create walk always takes the part-by-part loop, and count
    // 0 skips openat2 because there is no path to give it.
    if (!create && count > 0 && !noOpenat2.load(std::memory_order_relaxed)) {
        QByteArray joined;
        for (int i = 0; i < count; ++i)
            joined += (i ? "/" : "") + parts.at(i);
        open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        // RESOLVE_BENEATH refuses any resolution that leaves dirFd, RESOLVE_NO_SYMLINKS refuses a
        // symlink in any part, and RESOLVE_NO_MAGICLINKS refuses proc-style links, so the kernel
        // checks the whole walk in one call.
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, dirFd, joined.constData(), &how, sizeof how);
        if (fd >= 0)
            return Fd(static_cast<int>(fd));
        // Any other failure, such as a missing part, a link or a non-folder, is the answer itself,
        // with errno left for the caller. Only ENOSYS and EPERM fall back, and once noOpenat2 is
        // set, every later call on any thread goes straight to the loop.
        if (errno != ENOSYS && errno != EPERM)
            return Fd();
        noOpenat2 = true; // not in this kernel, or not let through by a seccomp filter
    }
#endif
    // Starts from a duplicate so that the loop can replace current without ever closing the root's
    // own descriptor; with count 0 the duplicate itself is returned.
    Fd current(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    for (int i = 0; i < count && current; ++i) {
        const char *name = parts.at(i).constData();
        // O_NOFOLLOW together with O_DIRECTORY makes a symlink or a non-folder at this part fail
        // instead of being entered.
        int next = openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // Only a missing part is made, with mode 0777 narrowed by the umask. EEXIST means the
            // folder appeared meanwhile, and the openat below still refuses it if it is a link.
            if (mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST)
                return Fd();
            next = openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // The assignment closes the previous folder, so at most two descriptors are open at once.
        // A failed open leaves current empty, which ends the loop with errno from the failing
        // call.
        current = Fd(next);
    }
    return current;
}

// Qt's Owner and User flags both map to the owner's bits; for example ReadOwner, WriteOwner and
// ReadOther give 0604.
mode_t modeOf(QFile::Permissions p)
{
    mode_t mode = 0;
    if (p & (QFile::ReadOwner | QFile::ReadUser))
        mode |= S_IRUSR;
    if (p & (QFile::WriteOwner | QFile::WriteUser))
        mode |= S_IWUSR;
    if (p & (QFile::ExeOwner | QFile::ExeUser))
        mode |= S_IXUSR;
    if (p & QFile::ReadGroup)
        mode |= S_IRGRP;
    if (p & QFile::WriteGroup)
        mode |= S_IWGRP;
    if (p & QFile::ExeGroup)
        mode |= S_IXGRP;
    if (p & QFile::ReadOther)
        mode |= S_IROTH;
    if (p & QFile::WriteOther)
        mode |= S_IWOTH;
    if (p & QFile::ExeOther)
        mode |= S_IXOTH;
    return mode;
}

// Sets both the Owner and the User flags from the owner bits, whoever is calling; for example 0644
// gives read and write for owner and user, and read for group and other.
QFile::Permissions permissionsOf(mode_t mode)
{
    QFile::Permissions p;
    if (mode & S_IRUSR)
        p |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & S_IWUSR)
        p |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & S_IXUSR)
        p |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & S_IRGRP)
        p |= QFile::ReadGroup;
    if (mode & S_IWGRP)
        p |= QFile::WriteGroup;
    if (mode & S_IXGRP)
        p |= QFile::ExeGroup;
    if (mode & S_IROTH)
        p |= QFile::ReadOther;
    if (mode & S_IWOTH)
        p |= QFile::WriteOther;
    if (mode & S_IXOTH)
        p |= QFile::ExeOther;
    return p;
}

uid_t effectiveUser()
{
    static const uid_t euid = geteuid(); // the programs never change it
    return euid;
}

// A regular file with exactly one hard link, owned by the effective user. A single link means that
// no second name elsewhere can carry a change to another file.
bool ownedAlone(const struct stat &info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == effectiveUser();
}

// Sets how much adopt checks: Created checks nothing, Plain requires a regular file, and
// OwnedAlone also requires ownedAlone.
enum class Judge { Created, Plain, OwnedAlone };

// Hands a plain file's descriptor to file; a pipe, device or folder planted at the name is refused
// (opened without waiting, so a pipe cannot hold the program; on a plain file the flag is inert).
// A file this call created exclusively needs no look.
bool adopt(Fd fd, QFile &file, QIODevice::OpenMode mode, const QString &path, Judge judge)
{
    struct stat info;
    // The look is made at the open descriptor, not at the name, so what is judged is exactly what
    // will be read or written.
    if (judge != Judge::Created && fstat(fd.get(), &info) != 0)
        return failed(QStringLiteral("cannot look at"), path, errno);
    if (judge != Judge::Created && !S_ISREG(info.st_mode))
        return failed(QStringLiteral("no plain file:"), path, EINVAL);
    if (judge == Judge::OwnedAlone && !ownedAlone(info))
        return failed(QStringLiteral("not this program's file alone:"), path, EPERM);
    // Clears any earlier name, so the QFile refers only to the descriptor handed over.
    file.setFileName(QString());
    // With AutoCloseHandle the QFile takes the descriptor. The Fd releases it only after success,
    // so on failure the Fd still closes it.
    if (!file.open(fd.get(), mode, QFileDevice::AutoCloseHandle))
        return failed(QStringLiteral("cannot open"), path, EIO);
    fd.release();
    return true;
}

} // namespace

SafeFolder::SafeFolder(const QString &path, std::unique_ptr<Handle> handle)
    : rootPath(path)
    , root(std::move(handle))
{
}

SafeFolder::~SafeFolder() = default;

std::shared_ptr<SafeFolder> SafeFolder::open(const QString &path)
{
    // cleanPath drops trailing slashes and "." parts, giving rootPath the exact form that relative
    // compares against as text.
    const QString clean = QDir::cleanPath(path);
    // O_NOFOLLOW refuses a root that is itself a symlink; the folders above it are resolved as
    // usual.
    const int fd = ::open(QFile::encodeName(clean).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        failed(QStringLiteral("cannot open the folder"), clean, errno);
        return nullptr;
    }
    return std::shared_ptr<SafeFolder>(new SafeFolder(clean, std::make_unique<Handle>(fd)));
}

// Accepts a relative path, or an absolute one that lies below rootPath, compared as text. For root
// /opt/x, the path /opt/x/a/b gives "a/b" and /opt/x gives "". /opt/xy/a is refused as outside,
// because the check requires a '/' after rootPath.
bool SafeFolder::relative(const QString &path, QString &rel) const
{
    if (QDir::isRelativePath(path)) {
        rel = QDir::cleanPath(path);
        if (rel == QLatin1String("."))
            rel.clear();
    } else {
        const QString clean = QDir::cleanPath(path);
        if (clean == rootPath) {
            rel.clear();
            return true;
        }
        if (!clean.startsWith(rootPath + QLatin1Char('/')))
            return failed(QStringLiteral("outside"), rootPath + QStringLiteral(":"), EXDEV);
        rel = clean.mid(rootPath.size() + 1);
    }
    QList<QByteArray> parts;
    // The parts are split here only to validate the path; each caller splits again.
    if (!split(rel, parts))
        return failed(QStringLiteral("no plain path below"), rootPath + QStringLiteral(":"), EINVAL);
    return true;
}

// Where locate leaves its result. folder stays empty for a one-part path, and fd then falls back
// to the root's descriptor, which Place does not own.
struct SafeFolder::Place
{
    Fd folder;     // the folder holding the last part, opened when it lies below a subfolder
    int root = -1; // the safe folder's own descriptor, for a part directly in it
    QByteArray name;
    int fd() const { return folder ? folder.get() : root; }
};

bool SafeFolder::locate(const char *step, const QString &path, bool create, Place &at) const
{
    // The pause comes before any walk, so tests can change the tree between the call and the walk.
    if (step)
        pauseBefore(step, path);
    QString rel;
    QList<QByteArray> parts;
    if (!relative(path, rel))
        return false;
    // An empty relative path names the root itself, on which no operation here may act by name.
    if (!split(rel, parts) || parts.isEmpty())
        return failed(QStringLiteral("no file path:"), path, EINVAL);
    at.root = root->fd;
    if (parts.size() > 1)
        at.folder = openFolder(root->fd, parts, parts.size() - 1, create);
    // errno from openFolder is kept; ENOENT is recorded when errno is 0, so a failure never
    // carries code 0.
    if (parts.size() > 1 && !at.folder)
        return failed(QStringLiteral("no folder of ours (or a link) on the way to"), path, errno ? errno : ENOENT);
    at.name = parts.last();
    return true;
}

SafeFolder::Entry SafeFolder::look(const QString &path) const
{
    Entry entry;
    QString rel;
    if (!relative(path, rel))
        return entry;
    struct stat info;
    // The root itself is looked at through its held descriptor, not by name.
    if (rel.isEmpty()) {
        if (fstat(root->fd, &info) != 0)
            return entry;
    } else {
        Place at;
        // AT_SYMLINK_NOFOLLOW reports a link as a link, never as its target.
        if (!locate(nullptr, path, false, at) || fstatat(at.fd(), at.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return entry;
    }
    // Pipes, sockets and devices all fall to Other.
    if (S_ISREG(info.st_mode))
        entry.type = Entry::File;
    else if (S_ISDIR(info.st_mode))
        entry.type = Entry::Folder;
    else if (S_ISLNK(info.st_mode))
        entry.type = Entry::Link;
    else
        entry.type = Entry::Other;
    entry.size = info.st_size;
    entry.permissions = permissionsOf(info.st_mode);
    entry.ours = info.st_uid == effectiveUser();
    // device and inode identify the file itself, which is what replace compares to tell the file
    // written from any other file.
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.ownedAlone = ownedAlone(info);
    return entry;
}

bool SafeFolder::openRead(const QString &path, QFile &file) const
{
    Place at;
    if (!locate(nullptr, path, false, at))
        return false;
    // O_NONBLOCK keeps a pipe at the name from blocking the open, and O_NOCTTY keeps a terminal
    // from becoming the controlling one; adopt then refuses anything that is not a regular file.
    Fd fd(openat(at.fd(), at.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return failed(QStringLiteral("cannot read"), path, errno);
    return adopt(std::move(fd), file, QIODevice::ReadOnly | QIODevice::Unbuffered, path, Judge::Plain);
}

bool SafeFolder::createNew(const QString &path, QFile &file, QIODevice::OpenMode mode) const
{
    Place at;
    // With create set, missing folders on the way are made.
    if (!locate("open-write", path, true, at))
        return false;
    // Unlinks whatever is at the name, a link included, without following it. A folder makes this
    // fail, because unlinkat without AT_REMOVEDIR does not remove folders; a name already gone is
    // fine.
    if (unlinkat(at.fd(), at.name.constData(), 0) != 0 && errno != ENOENT)
        return failed(QStringLiteral("cannot replace"), path, errno);
    // Exclusive: whatever another user puts at the name meanwhile makes this fail, not follow it.
    Fd fd(openat(at.fd(), at.name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd)
        return failed(QStringLiteral("cannot create"), path, errno);
    // Judge::Created skips the look, because O_CREAT with O_EXCL and O_NOFOLLOW succeeds only for
    // a new regular file made by this call.
    return adopt(std::move(fd), file, mode | QIODevice::ReadWrite, path, Judge::Created);
}

bool SafeFolder::openOwn(const QString &path, QFile &file) const
{
    Place at;
    if (!locate("open-write", path, false, at))
        return false;
    // Opened first and judged afterwards: adopt refuses it unless it is a regular file with one
    // name, owned by this user.
    Fd fd(openat(at.fd(), at.name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return failed(QStringLiteral("cannot open"), path, errno);
    return adopt(std::move(fd), file, QIODevice::ReadWrite, path, Judge::OwnedAlone);
}

bool SafeFolder::makeFolders(const QString &path) const
{
    QString rel;
    QList<QByteArray> parts;
    if (!relative(path, rel) || !split(rel, parts))
        return false;
    // Opens every part with create, so the last one is made too; an empty path opens only a
    // duplicate of the root and succeeds.
    if (!openFolder(root->fd, parts, parts.size(), true))
        return failed(QStringLiteral("cannot make the folder"), path, errno ? errno : ENOENT);
    return true;
}

bool SafeFolder::createFolder(const QString &path) const
{
    Place at;
    if (!locate("create-folder", path, true, at))
        return false;
    // mkdirat fails with EEXIST when anything is already at the name, so nothing found there is
    // reused.
    if (mkdirat(at.fd(), at.name.constData(), 0777) != 0)
        return failed(QStringLiteral("cannot make the new folder"), path, errno);
    return true;
}

bool SafeFolder::rename(const QString &from, const QString &to, const FileGuard *guard) const
{
    Place source, target;
    // Each end is located separately, so renameat moves between exactly the folders that were
    // walked.
    if (!locate("rename", from, false, source) || !locate(nullptr, to, false, target))
        return false;
    struct stat info;
    // The guard is consulted only for a regular file at to, looked at without following links.
    if (guard && fstatat(target.fd(), target.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(info.st_mode) && guard->runningImage(info.st_dev, info.st_ino))
        return failed(QStringLiteral("in use:"), to, ETXTBSY);
    // renameat moves the name itself: a link at from moves as a link, and a link at to is
    // replaced, never followed.
    if (renameat(source.fd(), source.name.constData(), target.fd(), target.name.constData()) != 0)
        return failed(QStringLiteral("cannot move ") + from + QStringLiteral(" to"), to, errno);
    return true;
}

bool SafeFolder::replace(const QString &from, const QString &to, const FileGuard *guard) const
{
    Place source, target;
    if (!locate(nullptr, from, false, source))
        return false;
    // Most files are replaced in the folder they were written in: found once.
    const bool sameFolder = QFileInfo(from).path() == QFileInfo(to).path();
    if (!sameFolder && !locate(nullptr, to, false, target))
        return false;
    const int targetFd = sameFolder ? source.fd() : target.fd();
    // In the same folder, the source's descriptor is reused and the target is to's last part; for
    // example, from "bin/app.new" and to "bin/app" give the "bin" descriptor and the name "app".
    const QByteArray targetName = sameFolder ? QFile::encodeName(QFileInfo(to).fileName()) : target.name;
    struct stat old;
    // When hadFile is false, old is never read.
    const bool hadFile = fstatat(targetFd, targetName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (hadFile && S_ISDIR(old.st_mode))
        return failed(QStringLiteral("a folder is in the way:"), to, EISDIR);
    pauseBefore("chmod", from);
    // Held open until the move is checked: a file deleted meanwhile would free its inode number
    // for whatever another user makes next, and that would pass for the file written.
    Fd fd(openat(source.fd(), source.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat written;
    if (!fd || fstat(fd.get(), &written) != 0)
        return failed(QStringLiteral("cannot open"), from, errno);
    if (!ownedAlone(written))
        return failed(QStringLiteral("not this program's file alone:"), from, EPERM);
    // The new version keeps the old one's access rights (an executable stays executable),
    // never a set-user or set-group bit.
    const mode_t keep = old.st_mode & 0777;
    // fchmod acts on the held descriptor, not on the name. For example, an old file with mode 0755
    // and a written one with 0600 give 0755. Comparing against 07777 also catches a set-id bit on
    // the written file, and the change clears it. A link or nothing at to leaves the written mode
    // as it is.
    if (hadFile && S_ISREG(old.st_mode) && (written.st_mode & 07777) != keep && fchmod(fd.get(), keep) != 0)
        return failed(QStringLiteral("cannot change the access of"), from, errno);
    if (guard && hadFile && S_ISREG(old.st_mode) && guard->runningImage(old.st_dev, old.st_ino))
        return failed(QStringLiteral("in use:"), to, ETXTBSY);
    pauseBefore("rename", from);
    if (renameat(source.fd(), source.name.constData(), targetFd, targetName.constData()) != 0)
        return failed(QStringLiteral("cannot move ") + from + QStringLiteral(" to"), to, errno);
    // look walks afresh from the root, and written comes from the descriptor that is still open,
    // so a name swapped at to after the move is caught.
    const Entry placed = look(to);
    if (placed.type != Entry::File || placed.device != written.st_dev || placed.inode != written.st_ino)
        return failed(QStringLiteral("another file than the one written went to"), to, EAGAIN);
    return true;
}

bool SafeFolder::remove(const QString &path, const FileGuard *guard) const
{
    Place at;
    if (!locate("remove", path, false, at))
        return false;
    struct stat info;
    // Looked at without following, so a link is removed as itself.
    if (fstatat(at.fd(), at.name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(QStringLiteral("cannot remove"), path, errno);
    if (S_ISDIR(info.st_mode))
        return failed(QStringLiteral("a folder, not removed:"), path, EISDIR);
    if (guard && S_ISREG(info.st_mode) && guard->runningImage(info.st_dev, info.st_ino))
        return failed(QStringLiteral("in use:"), path, ETXTBSY);
    if (unlinkat(at.fd(), at.name.constData(), 0) != 0)
        return failed(QStringLiteral("cannot remove"), path, errno);
    return true;
}

bool SafeFolder::removeFolder(const QString &path, const FileGuard *guard) const
{
    Place at;
    if (!locate("remove", path, false, at))
        return false;
    struct stat info;
    // The guard is consulted only when a folder is at the name.
    if (guard && fstatat(at.fd(), at.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(info.st_mode) && guard->workingDirectory(info.st_dev, info.st_ino))
        return failed(QStringLiteral("a working directory:"), path, EBUSY);
    // AT_REMOVEDIR removes only an empty folder and fails on a link, so what a link leads to is
    // never removed.
    if (unlinkat(at.fd(), at.name.constData(), AT_REMOVEDIR) != 0)
        return failed(QStringLiteral("cannot remove the folder"), path, errno);
    return true;
}

bool SafeFolder::setPermissions(const QString &path, QFile::Permissions permissions) const
{
    Place at;
    if (!locate("chmod", path, false, at))
        return false;
    // Opened first and checked through fstat on the same descriptor, so the change lands on the
    // file that was checked.
    Fd fd(openat(at.fd(), at.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (!fd || fstat(fd.get(), &info) != 0)
        return failed(QStringLiteral("cannot open"), path, errno);
    // A second name would carry the change to a file elsewhere.
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1)
        return failed(QStringLiteral("not a file of one name:"), path, EPERM);
    if (fchmod(fd.get(), modeOf(permissions)) != 0)
        return failed(QStringLiteral("cannot change the access of"), path, errno);
    return true;
}

bool SafeFolder::setPermissions(QFile &open, QFile::Permissions permissions)
{
    // Acts through the QFile's own descriptor, so no name is walked; a closed QFile has handle -1,
    // and EBADF is recorded when errno holds no code.
    if (open.handle() < 0 || fchmod(open.handle(), modeOf(permissions)) != 0)
        return failed(QStringLiteral("cannot change the access of an open file"), QString(), errno ? errno : EBADF);
    return true;
}

QVector<SafeFolder::Named> SafeFolder::entries(const QString &path) const
{
    QVector<Named> names;
    QString rel;
    QList<QByteArray> parts;
    if (!relative(path, rel) || !split(rel, parts))
        return names;
    // Opens all parts, so this is the listed folder itself; an empty path lists the root through a
    // duplicate of its descriptor.
    Fd folder = openFolder(root->fd, parts, parts.size(), false);
    DIR *dir = folder ? fdopendir(folder.get()) : nullptr;
    if (!dir)
        return names;
    // fdopendir took the descriptor, and closedir now closes it.
    folder.release();
    while (const dirent *entry = readdir(dir)) {
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        struct stat info;
        // Some file systems report d_type as unknown. fstatat without following settles it, and a
        // failed look leaves the entry as Other.
        if (type == DT_UNKNOWN && fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_UNKNOWN;
        const Entry::Type told = type == DT_REG ? Entry::File
                                 : type == DT_DIR ? Entry::Folder
                                 : type == DT_LNK ? Entry::Link
                                                  : Entry::Other;
        names.append(Named{QFile::decodeName(entry->d_name), told});
    }
    closedir(dir);
    return names;
}

} // namespace Platform
