#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace Platform {

class FileGuard;

// A folder that every local user may write in, as an elevated program must touch it: the folder
// is opened once, and every operation below it is done relative to that descriptor (on Windows,
// with the handles of the folders on the way held open), each folder on the way opened without
// following a link. Another user who swaps an entry of a path for a link, between a look and a use
// or at any other moment, can make an operation fail, never carry it outside the folder.
//
// Paths given are file-API paths below the folder (see nativePath) or paths relative to it; a path
// that is neither, or that climbs with "..", is refused. Every call may be made from any thread.
class SafeFolder
{
public:
    // Opens path, which must be a folder itself and not a link; the folders above it are trusted
    // (the product folder lies in one only administrators may change). Null when it cannot be.
    static std::shared_ptr<SafeFolder> open(const QString &path);
    ~SafeFolder();
    SafeFolder(const SafeFolder &) = delete;
    SafeFolder &operator=(const SafeFolder &) = delete;

    QString path() const { return rootPath; }
    // True when path lies inside the folder (as text; nothing is looked at).
    bool contains(const QString &path) const;

    struct Entry
    {
        enum Type { Missing, File, Folder, Link, Other } type = Missing;
        qint64 size = 0;
        QFile::Permissions permissions;
        // Owned by this program's user, where the system tells owners apart.
        bool ours = false;
        // A plain file this program may write through: ours, and of one name only.
        bool ownedAlone = false;
        // Which file it is, whatever its name: equal for the same file, while it exists.
        quint64 device = 0;
        quint64 inode = 0;
    };
    // What is at path itself (a link is told as one); Missing also when a folder on the way is no
    // folder or is a link.
    Entry look(const QString &path) const;

    // A plain file opened for reading; never a link, a device or a pipe.
    bool openRead(const QString &path, QFile &file) const;
    // Removes whatever file or link is at path and creates the file anew for reading and writing
    // (mode may add Unbuffered); the folders on the way are made where missing.
    bool createNew(const QString &path, QFile &file, QIODevice::OpenMode mode = QIODevice::ReadWrite) const;
    // An existing plain file opened for reading and writing, only when it is ownedAlone: what was
    // left at a name in a folder open to everyone may be another user's file, a link or a second
    // name of a file elsewhere.
    bool openOwn(const QString &path, QFile &file) const;

    // Makes the folder and every missing one on the way.
    bool makeFolders(const QString &path) const;
    // Makes the folder, which must not exist yet: one found there is not ours to use.
    bool createFolder(const QString &path) const;

    // Moves a file (or link) within the folder, replacing a file at to; with a guard, refused as
    // Windows refuses it while to is a running program's file.
    bool rename(const QString &from, const QString &to, const FileGuard *guard = nullptr) const;
    // Moves the file this program wrote at from (a plain file of its own with one name) onto to,
    // refused as rename refuses it, first giving it the access rights of the file at to. Checked
    // after the move, by a fresh walk: false when to then holds another file than the one written
    // (a move goes by name, and another user may swap it at the last moment).
    bool replace(const QString &from, const QString &to, const FileGuard *guard = nullptr) const;
    // A file or link (never what it points to); not a folder.
    bool remove(const QString &path, const FileGuard *guard = nullptr) const;
    // An empty folder; with a guard, refused as Windows refuses it while it is a process's
    // working directory.
    bool removeFolder(const QString &path, const FileGuard *guard = nullptr) const;
    // Of a plain file only, never through a link nor of a file with another name elsewhere.
    bool setPermissions(const QString &path, QFile::Permissions permissions) const;
    // The entries of a folder, without "." and "..", each with its type (a link told as one).
    struct Named
    {
        QString name;
        Entry::Type type;
    };
    QVector<Named> entries(const QString &path) const;

    // Of a file this program opened through a safe folder, by its descriptor.
    static bool setPermissions(QFile &open, QFile::Permissions permissions);

    // The last failure on this thread, with its path, for the log; and the system's words for its
    // reason alone, for the user.
    static QString lastError();
    static QString lastReason();

private:
    struct Handle;
    struct Place; // the folder holding a path's last part, and that part
    SafeFolder(const QString &path, std::unique_ptr<Handle> handle);
    // Pauses there for the tests when step is given, then finds path's place: false, with the
    // reason kept, when it lies outside or a folder on the way is missing or no folder.
    bool locate(const char *step, const QString &path, bool create, Place &at) const;
    // The part of path below the folder, "" for the folder itself; false when path lies elsewhere.
    bool relative(const QString &path, QString &rel) const;

    QString rootPath;
    std::unique_ptr<Handle> root;
};

} // namespace Platform
