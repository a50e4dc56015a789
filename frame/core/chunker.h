#pragma once

#include <QByteArray>
#include <QString>
#include <QIODevice>
#include <QVector>

#include <functional>

class QThread;

// Content-defined cutting of large files, shared by the publisher and the updater: both must cut
// the same bytes at the same places, or an unchanged region would never be found again. The
// rule (the gear table, the masks and the sizes) is therefore part of the update format.
namespace Chunker {

constexpr qint64 minSize = 16 * 1024;
constexpr qint64 averageSize = 64 * 1024;
constexpr qint64 maxSize = 256 * 1024;
// Files below this size are sent whole: their chunk lists would cost more than they save.
constexpr qint64 defaultFrom = 4 * 1024 * 1024;

struct Chunk
{
    QByteArray sha256; // 32 raw bytes
    qint64 offset = 0;
    qint64 size = 0;
};

// The length of the first chunk of data, which holds the next bytes of the stream; when data
// ends before a cut is found and final is false, -1: more bytes are needed.
qint64 cut(const char *data, qint64 size, bool final);

// Cuts data (whole) into chunks and names each by its SHA-256.
QVector<Chunk> cutBytes(const QByteArray &data);

// Cuts the file at path; ok is false when it cannot be read whole, or when watch is given and
// asked to stop. Reads a block at a time, whatever the file's size.
QVector<Chunk> cutFile(const QString &path, bool *ok, const QThread *watch = nullptr);
// The same for a file already open for reading, from its current position.
QVector<Chunk> cutFile(QIODevice &file, bool *ok, const QThread *watch = nullptr);

QByteArray sha256(const char *data, qint64 size);

} // namespace Chunker
