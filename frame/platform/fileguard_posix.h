#pragma once

// What the Linux stand-in needs to know to refuse what Windows refuses while programs run: which
// folders are working directories and which files are running images. Shared by the file guard,
// the tree removal and the batch stand-in.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <unordered_set>

namespace Platform::Busy {

// Files by device and inode. The inode alone is looked at first: a directory entry carries its
// inode number, so a tree walk clears almost every entry without a stat.
class Set
{
public:
    void add(dev_t dev, ino_t ino);
    bool mayHold(ino_t ino) const { return inodes.count(ino) != 0; }
    bool holds(const struct stat &info) const;
    // The entry name below dirFd, whose directory entry gave entryIno; never follows a link.
    bool holdsAt(int dirFd, const char *name, ino_t entryIno) const;

private:
    struct Id
    {
        dev_t dev;
        ino_t ino;
        bool operator==(const Id &other) const { return dev == other.dev && ino == other.ino; }
    };
    struct IdHash
    {
        size_t operator()(const Id &id) const { return std::hash<ino_t>()(id.ino) ^ (std::hash<dev_t>()(id.dev) << 1); }
    };
    std::unordered_set<Id, IdHash> ids;
    std::unordered_set<ino_t> inodes;
};

// The working directory of every process, this one included.
Set workingDirs();

// The executables and the files mapped executable (loaded libraries) of every process whose
// details we may read.
Set runningImages();

// For the batch stand-in, which plays cmd and only happens to run from our program's file: its
// own images are not in use as far as the batch is concerned. Its working directory still is.
void ignoreOwnImages();

} // namespace Platform::Busy
