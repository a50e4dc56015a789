#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

namespace TestSupport {

// A small file system of its own mounted on dir (tmpfs), to be filled up. Needs root, as CI has.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &dir, int kib)
        : dir(dir)
    {
        QDir().mkpath(dir);
        const QString size = QStringLiteral("size=%1k").arg(kib);
        mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                             QStringLiteral("-o"), size, QStringLiteral("tmpfs"), dir})
                  == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir});
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool isMounted() const { return mounted; }

private:
    QString dir;
    bool mounted = false;
};

} // namespace TestSupport
