#pragma once

#include "core/chunklist.h"

#include <QString>
#include <QVector>

class ChunkStore;

// What a client of the version before pays to update to the one just published: the whole of
// each changed file sent whole, and of a chunked one only the chunks it has nowhere yet.
namespace FetchCost {

struct File
{
    QString path;   // as listed: "client/<folder>"
    QString name;
    QString sha1;
    qint64 size = 0;
    bool chunked = false;
    QVector<ChunkList::Piece> pieces;
};

// Dot by dot, numbers as numbers: 3.0.10 follows 3.0.9; other parts compare as text.
bool versionBelow(const QString &a, const QString &b);

// The highest version below this one whose manifest.xml lies in the tree; empty when none does.
QString previousVersion(const QString &versionsFolder, const QString &version);

// One line for the maker: "a client of 3.0.1 fetches ..." or "no earlier version in the tree".
QString summary(const QString &versionsFolder, const QString &version, const QVector<File> &files,
                const ChunkStore &store);

} // namespace FetchCost
