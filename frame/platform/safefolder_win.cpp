/*
 * Carries out SafeFolder's operations on Windows by native path, because nothing there creates or
 * renames relative to a folder's handle. locate walks from rootPath, holding each folder on the
 * way through Held, each opened with FILE_FLAG_OPEN_REPARSE_POINT and checked to be a plain
 * folder, and it hands back the native path of the last part. The operation then opens that last
 * part itself with openLeaf, judges it by its handle and acts on it; the held folders are released
 * only when the Place goes out of scope. The root's own handle is held the same way from open
 * until destruction. Failures go through failed, which records the reason and sets the thread's
 * last error.
 */
#include "safefolder.h"

#include "fileguard.h"
#include "safefolderfailure.h"
#include "testpause.h"

#include <QDir>

#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Windows has no call that creates or renames relative to a folder's handle for programs like
// these. What keeps a path from being swapped is the handles themselves: every folder on the way
// is held open without FILE_SHARE_DELETE while the operation runs, so no other program can rename
// or remove it (and so replace it by a junction) until it is done; each is opened with
// FILE_FLAG_OPEN_REPARSE_POINT and refused when it is a reparse point, and the last part is opened
// the same way and judged before it is used.

namespace Platform {

// The root folder's handle, opened by holdFolder without FILE_SHARE_DELETE, so the root cannot be
// renamed or removed while the SafeFolder lives.
struct SafeFolder::Handle
{
    explicit Handle(HANDLE h)
        : h(h)
    {
    }
    ~Handle() { CloseHandle(h); }
    HANDLE h;
};

namespace {

// Leaves the thread's last error set to error, so GetLastError after a false result gives the code
// that was recorded.
bool failed(const QString &what, const QString &path, DWORD error)
{
    SafeFolderFailure::keep(what, path, int(error));
    SetLastError(error);
    return false;
}

// Points into text's UTF-16 buffer, so it is valid only while text lives; every caller passes it
// straight into the call.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// Collects folder handles and closes them all together when it goes. A Place owns one, so the
// folders stay held for as long as the operation's Place lives.
class Held
{
public:
    Held() = default;
    ~Held()
    {
        for (HANDLE h : handles)
            CloseHandle(h);
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    void add(HANDLE h) { handles.push_back(h); }

private:
    std::vector<HANDLE> handles;
};

// One handle, closed on scope exit unless it is released to a QFile.
class Owned
{
public:
    explicit Owned(HANDLE h = INVALID_HANDLE_VALUE)
        : h(h)
    {
    }
    ~Owned()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    HANDLE get() const { return h; }
    HANDLE release()
    {
        HANDLE out = h;
        h = INVALID_HANDLE_VALUE;
        return out;
    }
    explicit operator bool() const { return h != INVALID_HANDLE_VALUE; }

private:
    HANDLE h;
};

// FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all; FILE_FLAG_OPEN_REPARSE_POINT opens
// a junction or symlink itself instead of its target.
constexpr DWORD noFollow = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

bool info(HANDLE h, BY_HANDLE_FILE_INFORMATION &out)
{
    return GetFileInformationByHandle(h, &out) != FALSE;
}

bool isFolder(const BY_HANDLE_FILE_INFORMATION &i)
{
    // A junction carries both attributes, so a reparse point never counts as a folder here.
    return (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool isPlainFile(const BY_HANDLE_FILE_INFORMATION &i)
{
    return !(i.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

// Opens a folder and holds it: no reparse point, and no one renames or removes it while held.
HANDLE holdFolder(const QString &native)
{
    // The share mode omits FILE_SHARE_DELETE, so while this handle is open no one can rename or
    // delete the folder; the open itself fails if another handle already has delete access.
    HANDLE h = CreateFileW(wide(native), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, noFollow, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    BY_HANDLE_FILE_INFORMATION i;
    if (!info(h, i) || !isFolder(i)) {
        CloseHandle(h);
        // A reparse point or a non-folder reports ERROR_CANT_ACCESS_FILE, so walk's create branch,
        // which waits for ERROR_FILE_NOT_FOUND, never makes a folder over it.
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool splitParts(const QString &rel, QStringList &parts)
{
    parts.clear();
    if (rel.isEmpty())
        return true;
    for (const QString &part : rel.split(QLatin1Char('/'))) {
        // ':' is refused so that no part can name an alternate data stream, and '\\' so that no
        // part holds a separator of its own; "a:b" and "x\\y" both fail.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char(':'))
            || part.contains(QLatin1Char('\\')))
            return false;
        parts << part;
    }
    return true;
}

// Holds every folder of the first count parts below root (making missing ones with create) and
// gives the native path of the last part.
bool walk(const QString &root, const QStringList &parts, int count, bool create, Held &held, QString &native)
{
    // Each folder is opened by its full path, but every earlier one is already held, so none of
    // them can be renamed away while the next one opens.
    native = QDir::toNativeSeparators(root);
    for (int i = 0; i < count; ++i) {
        native += QLatin1Char('\\') + parts.at(i);
        HANDLE h = holdFolder(native);
        if (h == INVALID_HANDLE_VALUE && create && GetLastError() == ERROR_FILE_NOT_FOUND) {
            // ERROR_ALREADY_EXISTS means the folder appeared meanwhile; holdFolder below judges it
            // again, so a junction made there is refused.
            if (!CreateDirectoryW(wide(native), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
            h = holdFolder(native);
        }
        if (h == INVALID_HANDLE_VALUE)
            return false;
        held.add(h);
    }
    // For parts a, b, c and count 2, root\a and root\a\b are held and native ends in a\b\c; the
    // last part stays unopened for the operation.
    for (int i = count; i < parts.size(); ++i)
        native += QLatin1Char('\\') + parts.at(i);
    return true;
}

// Marks the open object for deletion, which takes effect when its last handle closes. A leaf
// opened with FILE_FLAG_OPEN_REPARSE_POINT is deleted as itself, never its target.
bool deleteByHandle(HANDLE h)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Wraps the handle in a C runtime descriptor for QFile. Once _open_osfhandle succeeds, the
// descriptor owns the handle, so Owned releases it and a failed QFile::open closes it through
// _close.
bool adopt(Owned &h, QFile &file, QIODevice::OpenMode mode, const QString &path)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()),
                                   (mode & QIODevice::WriteOnly ? _O_RDWR : _O_RDONLY) | _O_BINARY);
    if (fd < 0)
        return failed(QStringLiteral("cannot use"), path, ERROR_INVALID_HANDLE);
    h.release();
    file.setFileName(QString());
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return failed(QStringLiteral("cannot open"), path, ERROR_INVALID_HANDLE);
    }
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
    // Kept cleaned and with '/' separators, so relative can compare given paths against it as
    // text.
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    HANDLE h = holdFolder(QDir::toNativeSeparators(clean));
    if (h == INVALID_HANDLE_VALUE) {
        failed(QStringLiteral("cannot open the folder"), clean, GetLastError());
        return nullptr;
    }
    return std::shared_ptr<SafeFolder>(new SafeFolder(clean, std::make_unique<Handle>(h)));
}

bool SafeFolder::relative(const QString &path, QString &rel) const
{
    const QString given = QDir::fromNativeSeparators(path);
    if (QDir::isRelativePath(given)) {
        rel = QDir::cleanPath(given);
        if (rel == QLatin1String("."))
            rel.clear();
    } else {
        const QString clean = QDir::cleanPath(given);
        // Compared without regard to case, as Windows names are; for root C:/App, the path
        // c:/app/bin/x gives "bin/x".
        if (clean.compare(rootPath, Qt::CaseInsensitive) == 0) {
            rel.clear();
            return true;
        }
        if (!clean.startsWith(rootPath + QLatin1Char('/'), Qt::CaseInsensitive))
            return failed(QStringLiteral("outside"), rootPath + QStringLiteral(":"), ERROR_PATH_NOT_FOUND);
        rel = clean.mid(rootPath.size() + 1);
    }
    QStringList parts;
    if (!splitParts(rel, parts))
        return failed(QStringLiteral("no plain path below"), rootPath + QStringLiteral(":"), ERROR_INVALID_NAME);
    return true;
}

namespace {

// The last part itself, never what a reparse point there leads to.
HANDLE openLeaf(const QString &native, DWORD access, DWORD disposition = OPEN_EXISTING, DWORD attributes = 0)
{
    // Shares delete as well, so a leaf held here never blocks the operation's own later delete or
    // move of it; replace keeps one open while rename runs.
    return CreateFileW(wide(native), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, noFollow | attributes, nullptr);
}

SafeFolder::Entry entryOf(const BY_HANDLE_FILE_INFORMATION &i)
{
    SafeFolder::Entry entry;
    if (i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        entry.type = SafeFolder::Entry::Link;
    else if (i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        entry.type = SafeFolder::Entry::Folder;
    else if (i.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        entry.type = SafeFolder::Entry::Other;
    else
        entry.type = SafeFolder::Entry::File;
    // The size is joined from its two 32-bit halves.
    entry.size = (qint64(i.nFileSizeHigh) << 32) | i.nFileSizeLow;
    // Read is always granted; only the read-only attribute decides the write flags.
    entry.permissions = QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
    if (!(i.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        entry.permissions |= QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther;
    // The elevated programs run as administrators, whose files belong to the group: owners tell
    // nothing here, and the folder's handles keep the swaps out instead.
    entry.ours = true;
    // The volume serial number and the file index identify a file, filling the device and inode
    // fields.
    entry.device = i.dwVolumeSerialNumber;
    entry.inode = (quint64(i.nFileIndexHigh) << 32) | i.nFileIndexLow;
    // Since ours is always true here, ownedAlone needs only a plain file with one link.
    entry.ownedAlone = entry.type == SafeFolder::Entry::File && i.nNumberOfLinks == 1;
    return entry;
}

} // namespace

// The held folders on the way and the leaf's native path; the holds end when the Place is
// destroyed, after the operation.
struct SafeFolder::Place
{
    Held held;
    QString native;
};

bool SafeFolder::locate(const char *step, const QString &path, bool create, Place &at) const
{
    if (step)
        pauseBefore(step, path);
    QString rel;
    QStringList parts;
    if (!relative(path, rel))
        return false;
    if (!splitParts(rel, parts) || parts.isEmpty())
        return failed(QStringLiteral("no file path:"), path, ERROR_INVALID_NAME);
    // Only the folders on the way are held; the leaf is left to the operation.
    if (!walk(rootPath, parts, parts.size() - 1, create, at.held, at.native))
        return failed(QStringLiteral("no folder of ours (or a link) on the way to"), path, GetLastError());
    return true;
}

SafeFolder::Entry SafeFolder::look(const QString &path) const
{
    QString rel;
    if (!relative(path, rel))
        return Entry();
    BY_HANDLE_FILE_INFORMATION i;
    if (rel.isEmpty()) {
        if (!info(root->h, i))
            return Entry();
    } else {
        Place at;
        if (!locate(nullptr, path, false, at))
            return Entry();
        // FILE_READ_ATTRIBUTES is enough to look, and a link opens as itself, so look reports it
        // as Link.
        Owned h(openLeaf(at.native, FILE_READ_ATTRIBUTES));
        if (!h || !info(h.get(), i))
            return Entry();
    }
    return entryOf(i);
}

bool SafeFolder::openRead(const QString &path, QFile &file) const
{
    Place at;
    if (!locate(nullptr, path, false, at))
        return false;
    Owned h(openLeaf(at.native, GENERIC_READ));
    BY_HANDLE_FILE_INFORMATION i;
    if (!h || !info(h.get(), i))
        return failed(QStringLiteral("cannot read"), path, GetLastError());
    // A reparse point, a folder or a device is refused.
    if (!isPlainFile(i))
        return failed(QStringLiteral("no plain file:"), path, ERROR_CANT_ACCESS_FILE);
    return adopt(h, file, QIODevice::ReadOnly | QIODevice::Unbuffered, path);
}

bool SafeFolder::createNew(const QString &path, QFile &file, QIODevice::OpenMode mode) const
{
    Place at;
    if (!locate("open-write", path, true, at))
        return false;
    {
        // The braces close this handle before the create, because a delete completes only when the
        // last handle closes, and CREATE_NEW would otherwise find the name still taken. When
        // nothing is at the name, nothing is deleted; a folder is refused, and anything else, a
        // link included, is deleted as itself.
        Owned old(openLeaf(at.native, DELETE | FILE_READ_ATTRIBUTES));
        BY_HANDLE_FILE_INFORMATION i;
        if (old && (!info(old.get(), i) || isFolder(i) || !deleteByHandle(old.get())))
            return failed(QStringLiteral("cannot replace"), path, GetLastError());
    }
    // CREATE_NEW: whatever another program puts at the name meanwhile makes this fail.
    Owned h(openLeaf(at.native, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
    if (!h)
        return failed(QStringLiteral("cannot create"), path, GetLastError());
    return adopt(h, file, mode | QIODevice::ReadWrite, path);
}

bool SafeFolder::openOwn(const QString &path, QFile &file) const
{
    Place at;
    if (!locate("open-write", path, false, at))
        return false;
    Owned h(openLeaf(at.native, GENERIC_READ | GENERIC_WRITE));
    BY_HANDLE_FILE_INFORMATION i;
    if (!h || !info(h.get(), i))
        return failed(QStringLiteral("cannot open"), path, GetLastError());
    // There is no owner check, because entryOf counts every file as ours; a plain file with one
    // name passes.
    if (!isPlainFile(i) || i.nNumberOfLinks != 1)
        return failed(QStringLiteral("not this program's file alone:"), path, ERROR_ACCESS_DENIED);
    return adopt(h, file, QIODevice::ReadWrite, path);
}

bool SafeFolder::makeFolders(const QString &path) const
{
    QString rel;
    QStringList parts;
    Held held;
    QString native;
    if (!relative(path, rel) || !splitParts(rel, parts))
        return false;
    // Walks every part, the last included, so the target folder itself is made and held.
    if (!walk(rootPath, parts, parts.size(), true, held, native))
        return failed(QStringLiteral("cannot make the folder"), path, GetLastError());
    return true;
}

bool SafeFolder::createFolder(const QString &path) const
{
    Place at;
    if (!locate("create-folder", path, true, at))
        return false;
    // CreateDirectoryW fails when anything exists at the name, so an existing folder or link is
    // not reused.
    if (!CreateDirectoryW(wide(at.native), nullptr))
        return failed(QStringLiteral("cannot make the new folder"), path, GetLastError());
    return true;
}

bool SafeFolder::rename(const QString &from, const QString &to, const FileGuard *) const
{
    Place source, target;
    if (!locate("rename", from, false, source) || !locate(nullptr, to, false, target))
        return false;
    // Both folders are held, so the paths name what was judged; a move takes a reparse point at
    // either end as itself, never what it leads to.
    if (!MoveFileExW(wide(source.native), wide(target.native), MOVEFILE_REPLACE_EXISTING))
        return failed(QStringLiteral("cannot move ") + from + QStringLiteral(" to"), to, GetLastError());
    return true;
}

bool SafeFolder::replace(const QString &from, const QString &to, const FileGuard *guard) const
{
    Place source;
    if (!locate(nullptr, from, false, source))
        return false;
    // Held open until the move is checked: where file numbers are reused (a POSIX layer's inodes),
    // a file deleted meanwhile would free its number for whatever another user makes next.
    Owned held(openLeaf(source.native, FILE_READ_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION i;
    if (!held || !info(held.get(), i))
        return failed(QStringLiteral("cannot open"), from, GetLastError());
    // written is judged from the handle held open, not from a second walk.
    const Entry written = entryOf(i);
    if (!written.ownedAlone)
        return failed(QStringLiteral("not this program's file alone:"), from, ERROR_ACCESS_DENIED);
    // look walks to the target afresh; Missing or Link fall through to the move, which replaces
    // the name.
    const Entry old = look(to);
    if (old.type == Entry::Folder)
        return failed(QStringLiteral("a folder is in the way:"), to, ERROR_DIRECTORY);
    // setPermissions walks to from again and carries over only the read-only bit of the old file.
    if (old.type == Entry::File && !setPermissions(from, old.permissions))
        return false;
    // rename walks both ends again and holds their folders for the move itself.
    if (!rename(from, to, guard))
        return false;
    const Entry placed = look(to);
    // Compares by volume and file index, so a different file put at to after the move is reported.
    if (placed.type != Entry::File || placed.device != written.device || placed.inode != written.inode)
        return failed(QStringLiteral("another file than the one written went to"), to, ERROR_FILE_NOT_FOUND);
    return true;
}

bool SafeFolder::remove(const QString &path, const FileGuard *) const
{
    Place at;
    if (!locate("remove", path, false, at))
        return false;
    // Opened as itself with delete access. A folder is refused; anything else is deleted through
    // the handle, so a link goes and its target stays.
    Owned h(openLeaf(at.native, DELETE | FILE_READ_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION i;
    if (!h || !info(h.get(), i))
        return failed(QStringLiteral("cannot remove"), path, GetLastError());
    if (isFolder(i))
        return failed(QStringLiteral("a folder, not removed:"), path, ERROR_DIRECTORY);
    if (!deleteByHandle(h.get()))
        return failed(QStringLiteral("cannot remove"), path, GetLastError());
    return true;
}

bool SafeFolder::removeFolder(const QString &path, const FileGuard *) const
{
    Place at;
    if (!locate("remove", path, false, at))
        return false;
    Owned h(openLeaf(at.native, DELETE | FILE_READ_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION i;
    // isFolder refuses a junction, and deleting a folder that is not empty fails, so only an empty
    // plain folder is removed.
    if (!h || !info(h.get(), i) || !isFolder(i) || !deleteByHandle(h.get()))
        return failed(QStringLiteral("cannot remove the folder"), path, GetLastError());
    return true;
}

namespace {

// Windows keeps one bit of what the permissions say: whether the file may be written.
bool setWritable(HANDLE h, QFile::Permissions permissions)
{
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return false;
    // WriteOwner or WriteUser makes the file writable; the group and other flags are ignored.
    const bool writable = permissions & (QFile::WriteOwner | QFile::WriteUser);
    const DWORD attributes = writable ? basic.FileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY)
                                      : basic.FileAttributes | FILE_ATTRIBUTE_READONLY;
    // Unchanged attributes need no write.
    if (attributes == basic.FileAttributes)
        return true;
    // A zero FileAttributes in FILE_BASIC_INFO means "leave unchanged", so clearing read-only from
    // a file that had no other attribute writes FILE_ATTRIBUTE_NORMAL instead.
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

} // namespace

bool SafeFolder::setPermissions(const QString &path, QFile::Permissions permissions) const
{
    Place at;
    if (!locate("chmod", path, false, at))
        return false;
    // FILE_WRITE_ATTRIBUTES is the access needed to change the read-only bit.
    Owned h(openLeaf(at.native, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION i;
    if (!h || !info(h.get(), i))
        return failed(QStringLiteral("cannot open"), path, GetLastError());
    if (!isPlainFile(i) || i.nNumberOfLinks != 1)
        return failed(QStringLiteral("not a file of one name:"), path, ERROR_ACCESS_DENIED);
    if (!setWritable(h.get(), permissions))
        return failed(QStringLiteral("cannot change the access of"), path, GetLastError());
    return true;
}

bool SafeFolder::setPermissions(QFile &open, QFile::Permissions permissions)
{
    // Maps the C runtime descriptor back to its handle; a closed QFile gives -1.
    const intptr_t h = open.handle() >= 0 ? _get_osfhandle(open.handle()) : -1;
    if (h == -1 || !setWritable(reinterpret_cast<HANDLE>(h), permissions))
        return failed(QStringLiteral("cannot change the access of an open file"), QString(), GetLastError());
    return true;
}

QVector<SafeFolder::Named> SafeFolder::entries(const QString &path) const
{
    QVector<Named> names;
    QString rel;
    QStringList parts;
    Held held;
    QString native;
    // The listed folder itself is held too, so it cannot be swapped while it is listed.
    if (!relative(path, rel) || !splitParts(rel, parts) || !walk(rootPath, parts, parts.size(), false, held, native))
        return names;
    WIN32_FIND_DATAW found;
    // The pattern "\\*" matches every entry of the held folder.
    HANDLE search = FindFirstFileW(wide(native + QStringLiteral("\\*")), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const DWORD a = found.dwFileAttributes;
        // The reparse point is tested first, so a junction is listed as Link, not Folder, and
        // removeBelow removes it without entering it.
        const Entry::Type type = a & FILE_ATTRIBUTE_REPARSE_POINT ? Entry::Link
                                 : a & FILE_ATTRIBUTE_DIRECTORY   ? Entry::Folder
                                 : a & FILE_ATTRIBUTE_DEVICE      ? Entry::Other
                                                                  : Entry::File;
        names.append(Named{name, type});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

} // namespace Platform
