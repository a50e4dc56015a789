#pragma once

#include "core/chunklist.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The content-addressed store of an update tree, shared by all its versions: every chunk and list
// file once, under the SHA-256 of its content, as one zstd frame where that is smaller than zlib's
// form and as one zlib stream otherwise, and beside each chunk its block list. An object already
// there is kept as it is, whichever form it has. An object is written under a temporary name and
// renamed only once its bytes are on disk, so a name never holds anything but its content;
// servers and clients may then cache it forever.
class ChunkStore
{
public:
    // zlibOnly: new objects are zlib streams whatever zstd would save, for updaters that know no zstd.
    explicit ChunkStore(const QString &folder, bool zlibOnly = false);

    // Cuts the file and puts every chunk and block list the store lacks. The pieces name each
    // chunk with the size of its stored form. Ends the tool when the file cannot be read or the store written.
    QVector<ChunkList::Piece> add(const QString &file);
    // Puts the list file of these pieces and returns its SHA-256.
    QByteArray addList(const QVector<ChunkList::Piece> &pieces);
    // A chunk's block list as the store holds it; empty when it has none.
    QByteArray blockList(const QByteArray &sha256) const;
    // An object's bytes after inflating, or empty and ok false when it is missing, larger than
    // limit or not the content its name says.
    QByteArray read(const QByteArray &sha256, qint64 limit, bool *ok) const;

    int written() const { return writtenObjects; }
    qint64 writtenBytes() const { return writtenStored; }

private:
    QString objectPath(const QByteArray &sha256) const;
    QString blocksPath(const QByteArray &sha256) const;
    // The stored size of a sound object already there, else -1.
    qint64 existing(const QByteArray &sha256, qint64 size) const;
    // Renames the temporary files into place once they are on disk.
    void commit(const QStringList &temporary, const QStringList &final);

    QString root;
    bool zlibOnly = false;
    int writtenObjects = 0;
    qint64 writtenStored = 0;
};

namespace StoreObject {

// Level 3: a little smaller than zlib's default level on the chunks a client ships, and two to
// ten times faster for the updater to read.
constexpr int zstdLevel = 3;

// One zlib stream (RFC 1950) of the bytes.
QByteArray deflate(const QByteArray &bytes);
// One zstd frame of the bytes, declaring their size, with a window the updater accepts.
QByteArray zstd(const QByteArray &bytes);
// The stored form of the bytes: the zstd frame when it is smaller than the zlib stream (and
// zlibOnly is not set), else the zlib stream. Empty when neither could be made.
QByteArray pack(const QByteArray &bytes, bool zlibOnly = false);
// The bytes of one whole stored object (zlib stream or zstd frame) with nothing after it, at most
// limit of them; ok is false otherwise.
QByteArray inflate(const QByteArray &stream, qint64 limit, bool *ok);

} // namespace StoreObject
