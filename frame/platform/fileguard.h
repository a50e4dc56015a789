#pragma once

#include <QString>

#include <memory>

namespace Platform {

// Deleting, replacing and removing the way Windows allows it while programs run: a running
// program's file (its executable or a library it has loaded) cannot be deleted or replaced, only
// renamed to another name; a folder that is some process's working directory cannot be removed.
// Paths are file-API paths (see nativePath).
//
// A guard looks at the running processes at most once, when it first needs to: make one for a
// batch of operations, not one per file.
class FileGuard
{
public:
    FileGuard();
    ~FileGuard();
    FileGuard(const FileGuard &) = delete;
    FileGuard &operator=(const FileGuard &) = delete;

    // A file or a link (never what it points to); not a folder.
    bool removeFile(const QString &path) const;
    // Moves a file or a link from onto to, replacing a file that is there.
    bool renameFile(const QString &from, const QString &to) const;
    // An empty folder.
    bool removeDir(const QString &path) const;
    // Whether the file with this device and file number is a running program's file, which
    // Windows would not let go of; always false where the system refuses that by itself.
    bool runningImage(quint64 device, quint64 inode) const;
    // The same for a folder that is some process's working directory.
    bool workingDirectory(quint64 device, quint64 inode) const;

private:
    struct Processes;
    std::unique_ptr<Processes> d;
};

// One-off forms; each looks at the running processes afresh.
bool removeFile(const QString &path);
bool renameFile(const QString &from, const QString &to);
bool removeDir(const QString &path);

} // namespace Platform
