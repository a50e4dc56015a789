#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

class QXmlStreamAttributes;
class QXmlStreamWriter;

// How a large file's chunks are listed in the update tree. A file entry of the manifest may hold
//   <chunks><chunk sha256=".." offset=".." size=".." stored=".."/>...</chunks>
// or, for a very long list, <chunks list="<sha256>" count=".."/> naming a list file of the store
// that holds the same <chunks> element. Updaters that know nothing of chunks read only the
// entry's attributes and never see either. Every object of the store (chunk or list) lies at
// chunks/<first two hex digits>/<sha256 of its bytes>, as one zlib stream or one zstd frame (its
// own first bytes say which); being named by its content it never changes, so a server may cache
// it forever.
namespace ChunkList {

struct Piece
{
    QByteArray sha256;  // 32 raw bytes
    qint64 offset = 0;
    qint64 size = 0;
    qint64 stored = 0;  // bytes of its compressed form in the store
};

// Lists longer than this go into a list file, so that the manifest stays small.
constexpr int inlineLimit = 4096;
// No file is cut into more: a list names at most this many chunks.
constexpr int maxPieces = 1 << 20;

void writeInline(QXmlStreamWriter &xml, const QVector<Piece> &pieces);
void writeReference(QXmlStreamWriter &xml, const QByteArray &listSha256, int count);
// A list file's bytes, before compression.
QByteArray listDocument(const QVector<Piece> &pieces);

// One <chunk> element; false when an attribute is missing or no plain number or hash.
bool pieceFrom(const QXmlStreamAttributes &attributes, Piece *piece);
// A list file's bytes after decompression; ok is false unless it is one well-formed <chunks>.
QVector<Piece> parseDocument(const QByteArray &bytes, bool *ok);
// True when the pieces follow each other from offset 0 to size, each of a size the cutting rule
// can make, and none stored in more than a compressed form of its size can take.
bool covers(const QVector<Piece> &pieces, qint64 size);

// "chunks/ab/ab12..." for the object with this SHA-256; the same below any base URL or folder.
// Digits only: no sign, space or exponent that a number parser would let pass; -1 otherwise.
qint64 plainNumber(const QStringRef &text);

QString storePath(const QByteArray &sha256);
// The most a chunk of size bytes may take in the store (zlib's own bound for incompressible data;
// a zstd frame is stored only when smaller than the zlib stream).
qint64 storedBound(qint64 size);

} // namespace ChunkList
