#pragma once

#include "core/chunklist.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

struct Hashes
{
    QString sha1;
    QString sha256;
    qint64 size = 0;
};

// Reads the file once for both digests; ends the tool when it cannot.
Hashes hashesOf(const QString &file);

struct Entry
{
    QString name;
    QString path;
    Hashes hashes;
    // A large file is also listed by its chunks: inline, or in the list file of the store named
    // by listSha256 when that is set.
    bool chunked = false;
    QVector<ChunkList::Piece> pieces;
    QByteArray listSha256;
};

// One manifest: for the standard edition (clientKey empty) or the editions asking with a key. An
// entry keeps exactly the attributes every updater reads; its chunks are a child element that
// updaters knowing nothing of them never look at.
QByteArray manifestXml(const QString &version, const QString &clientKey, const QString &expires,
                       const QString &prefix, const QString &note, const QList<Entry> &entries);
