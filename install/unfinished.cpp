#include "unfinished.h"

#include "core/fileops.h"
#include "core/names.h"
#include "platform/paths.h"
#include "platform/safefolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Unfinished {

namespace {

const QString kMarker = QStringLiteral(".vx-installing");

} // namespace

bool mark(const QString &versionFolder)
{
    // The folders above it are the administrator's: made as they are.
    const QString product = QFileInfo(versionFolder).path();
    if (!QDir().mkpath(product))
        return false;
    const auto folder = Platform::SafeFolder::open(product);
    QFile marker;
    if (!folder || !folder->createFolder(versionFolder)
        || !folder->createNew(versionFolder + QLatin1Char('/') + kMarker, marker)) {
        qWarning() << "version folder not made:" << Platform::SafeFolder::lastError();
        return false;
    }
    return true;
}

void unmark(const QString &versionFolder)
{
    // Left behind, the marker only makes a later installation look at a folder the record names.
    if (const auto folder = Platform::SafeFolder::open(versionFolder))
        folder->remove(versionFolder + QLatin1Char('/') + kMarker);
}

QStringList sweep(const QString &productFolder, const QStringList &recorded)
{
    QStringList keep;
    for (const QString &r : recorded) {
        if (!r.isEmpty())
            keep << QFileInfo(Platform::nativePath(r)).absoluteFilePath();
    }
    QStringList removed;
    const QDir product(productFolder);
    for (const QFileInfo &entry : product.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // Only what this installer makes: a version folder, no link, with the marker in it.
        if (!Names::isVersion(entry.fileName()) || Platform::isLink(entry.absoluteFilePath())
            || !QFileInfo(entry.absoluteFilePath() + QLatin1Char('/') + kMarker).isFile()
            || keep.contains(entry.absoluteFilePath()))
            continue;
        qWarning() << "an interrupted installation's folder, named by no record, is removed:"
                   << entry.absoluteFilePath();
        FileOps::remove(entry.absoluteFilePath(), FileOps::Quiet);
        removed << entry.absoluteFilePath();
    }
    return removed;
}

} // namespace Unfinished
