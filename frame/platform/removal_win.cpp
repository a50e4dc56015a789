#include "removal.h"

#include "safefolder.h"

#include <QDir>

namespace Platform {

namespace {

using Report = std::function<void(const QString &, bool)>;

// Through the safe folder: a junction or link met on the way is removed as itself, never entered,
// and a folder swapped for one while the walk runs is not followed either.
void removeBelow(const SafeFolder &folder, const QString &dir, const Report &each)
{
    for (const SafeFolder::Named &entry : folder.entries(dir)) {
        const QString path = dir + QLatin1Char('/') + entry.name;
        if (entry.type == SafeFolder::Entry::Folder) {
            removeBelow(folder, path, each);
            folder.removeFolder(path);
            continue;
        }
        bool ok = entry.type == SafeFolder::Entry::Link && folder.removeFolder(path);
        ok = ok || folder.remove(path);
        // A read-only file needs its attribute cleared first.
        if (!ok && entry.type == SafeFolder::Entry::File) {
            folder.setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            ok = folder.remove(path);
        }
        each(path, ok);
    }
}

} // namespace

void removeTreeContents(const QString &dir, const Report &each)
{
    const auto folder = SafeFolder::open(dir);
    if (folder)
        removeBelow(*folder, QDir::cleanPath(QDir::fromNativeSeparators(dir)), each);
}

} // namespace Platform
