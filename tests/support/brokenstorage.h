#pragma once

// Storage that refuses writes the way a real machine's can: a file or folder that is read-only,
// or a folder on a file system that is full. What was there stays as it was, for the test to
// compare. Root (CI runs as root) is stopped by no permission, so there a read-only path is a
// read-only bind mount; the full file system is a small tmpfs and needs root.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

namespace detail {

inline bool command(const QStringList &args, QString *why)
{
    QProcess p;
    p.start(args.first(), args.mid(1));
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = args.join(QLatin1Char(' ')) + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

inline void unmount(const QString &path)
{
    QString ignored;
    if (!command({QStringLiteral("umount"), path}, &ignored))
        command({QStringLiteral("umount"), QStringLiteral("-l"), path}, &ignored);
}

} // namespace detail

// A file or folder (with the files in it) nobody can write while the object lives.
class ReadOnlyPath
{
public:
    explicit ReadOnlyPath(const QString &path)
        : path(path)
    {
        if (geteuid() == 0) {
            mounted = detail::command({QStringLiteral("mount"), QStringLiteral("--bind"), path, path}, &why);
            ok = mounted
                 && detail::command({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), path}, &why);
        } else {
            ok = protect(true);
        }
    }
    ~ReadOnlyPath()
    {
        if (mounted)
            detail::unmount(path);
        else if (ok)
            protect(false);
    }
    Q_DISABLE_COPY(ReadOnlyPath)

    bool ready() const { return ok; }
    QString failure() const { return why; }

private:
    bool protect(bool on)
    {
        const QFile::Permissions read = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        const QFile::Permissions enter = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        const QFile::Permissions write = on ? QFile::Permissions() : QFile::Permissions(QFile::WriteOwner);
        if (QFileInfo(path).isFile())
            return QFile::setPermissions(path, read | write);
        for (const QString &name : QDir(path).entryList(QDir::Files | QDir::Hidden))
            QFile::setPermissions(path + QLatin1Char('/') + name, read | write);
        return QFile::setPermissions(path, read | enter | write);
    }

    const QString path;
    bool ok = false;
    bool mounted = false;
    QString why;
};

// A folder, with what it holds, moved onto a small file system of its own that is then filled.
class FullFolder
{
public:
    // freePages: the 4 KiB pages left free: room for a lock file or the start of a file, never
    // for a whole one of the sizes the tests use.
    FullFolder(const QString &dir, int freePages = 0)
        : dir(dir)
    {
        ok = fill(freePages);
    }
    ~FullFolder()
    {
        if (mounted)
            detail::unmount(dir);
    }
    Q_DISABLE_COPY(FullFolder)

    bool ready() const { return ok; }
    QString failure() const { return why; }

    // The disk has room again.
    void makeRoom() { QFile::remove(dir + QStringLiteral("/.filler")); }

private:
    bool fill(int freePages)
    {
        if (geteuid() != 0) {
            why = QStringLiteral("a small file system needs root");
            return false;
        }
        QDir().mkpath(dir);
        QTemporaryDir saved;
        const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : names)
            QFile::copy(dir + QLatin1Char('/') + name, saved.path() + QLatin1Char('/') + name);
        if (!detail::command({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                              QStringLiteral("size=512k,mode=0755"), QStringLiteral("tmpfs"), dir},
                             &why))
            return false;
        mounted = true;
        for (const QString &name : names) {
            if (!QFile::copy(saved.path() + QLatin1Char('/') + name, dir + QLatin1Char('/') + name)) {
                why = QStringLiteral("cannot copy ") + name;
                return false;
            }
        }
        const QByteArray filler = QFile::encodeName(dir + QStringLiteral("/.filler"));
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            why = QStringLiteral("cannot create the filler");
            return false;
        }
        const QByteArray page(4096, 'f');
        off_t size = 0;
        while (::write(fd, page.constData(), size_t(page.size())) == page.size())
            size += page.size();
        const off_t keep = size - off_t(freePages) * page.size();
        const bool trimmed = keep >= 0 && ::ftruncate(fd, keep) == 0;
        ::close(fd);
        if (!trimmed)
            why = QStringLiteral("cannot fill the file system");
        return trimmed;
    }

    const QString dir;
    bool ok = false;
    bool mounted = false;
    QString why;
};

} // namespace TestSupport
