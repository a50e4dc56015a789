#pragma once

// Publishing an update the way the maker's server lays it out, and comparing trees.
#include "core/chunkblocks.h"
#include "core/chunker.h"
#include "core/chunklist.h"
#include "testroot.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QList>
#include <QMap>
#include <QXmlStreamWriter>

#include <zlib.h>
#include <zstd.h>

namespace TestSupport {

// One file of a version: the manifest's "path" and "name" attributes and the contents.
struct ServedFile
{
    QString path;
    QString name;
    QByteArray bytes;
};

struct ManifestEntry
{
    QString name;
    QString path;
    QString hashCode;
    qint64 size = -1;  // listed when not negative
    QString sha256;    // listed when not empty
    QString inner;     // XML inside the entry (its chunk list), when not empty
};

// What a signed manifest adds to its document element.
struct SignedHead
{
    QString client;                                      // the edition key asked with, or empty
    QString expires = QStringLiteral("2099-01-01T00:00:00Z");
};

inline QString sha1Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

inline QString xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QByteArray manifestXml(const QList<ManifestEntry> &entries, const QString &prefix,
                              const QString &note = QString(), const QString &version = QStringLiteral("x"),
                              const SignedHead *head = nullptr)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update version=\"")
                  + xmlEscaped(version) + QLatin1Char('"');
    if (head)
        xml += QStringLiteral(" client=\"") + xmlEscaped(head->client) + QStringLiteral("\" expires=\"")
               + xmlEscaped(head->expires) + QLatin1Char('"');
    xml += QStringLiteral(">\n  <prefix>") + xmlEscaped(prefix) + QStringLiteral("</prefix>\n");
    if (!note.isEmpty())
        xml += QStringLiteral("  <note>") + xmlEscaped(note) + QStringLiteral("</note>\n");
    xml += QStringLiteral("  <files>\n");
    for (const ManifestEntry &e : entries) {
        xml += QStringLiteral("    <file name=\"") + xmlEscaped(e.name) + QStringLiteral("\" path=\"")
               + xmlEscaped(e.path) + QStringLiteral("\" hashCode=\"") + xmlEscaped(e.hashCode) + QLatin1Char('"');
        if (e.size >= 0)
            xml += QStringLiteral(" size=\"") + QString::number(e.size) + QLatin1Char('"');
        if (!e.sha256.isEmpty())
            xml += QStringLiteral(" sha256=\"") + e.sha256 + QLatin1Char('"');
        xml += e.inner.isEmpty() ? QStringLiteral("/>\n") : QStringLiteral(">") + e.inner + QStringLiteral("</file>\n");
    }
    xml += QStringLiteral("  </files>\n</update>\n");
    return xml.toUtf8();
}

inline QList<ManifestEntry> entriesOf(const QList<ServedFile> &files)
{
    QList<ManifestEntry> entries;
    for (const ServedFile &f : files)
        entries << ManifestEntry{f.name, f.path, sha1Hex(f.bytes), f.bytes.size(), sha256Hex(f.bytes), QString()};
    return entries;
}

// manifests/<version>.xml and files/<version>/files/<path>/<name>, as the server stores them.
inline void publish(const QString &dir, const QString &version, const QString &prefix,
                    const QList<ServedFile> &files, const QString &note = QString())
{
    for (const ServedFile &f : files)
        writeFile(dir + QStringLiteral("/files/") + version + QStringLiteral("/files/") + f.path
                      + QLatin1Char('/') + f.name,
                  f.bytes);
    writeFile(dir + QStringLiteral("/manifests/") + version + QStringLiteral(".xml"),
              manifestXml(entriesOf(files), prefix, note, version));
}

// The same, with the manifest signed: manifests/<version>[-<client>].xml and its .sig beside it,
// as vx-publish stores them for the signature request.
template<typename Key>
inline void publishSigned(const QString &dir, const QString &version, const QString &prefix,
                          const QList<ServedFile> &files, const Key &key, const SignedHead &head = SignedHead())
{
    for (const ServedFile &f : files)
        writeFile(dir + QStringLiteral("/files/") + version + QStringLiteral("/files/") + f.path
                      + QLatin1Char('/') + f.name,
                  f.bytes);
    const QByteArray xml = manifestXml(entriesOf(files), prefix, QString(), version, &head);
    const QString stem = dir + QStringLiteral("/manifests/") + version
                         + (head.client.isEmpty() ? QString() : QLatin1Char('-') + head.client);
    writeFile(stem + QStringLiteral(".xml"), xml);
    writeFile(stem + QStringLiteral(".sig"), key.sign(xml));
}

// One zstd frame of bytes: with its size declared or not, and with the window asked for (0 for
// the level's own), so that tests can make the frames a hostile server might send.
inline QByteArray zstdFrame(const QByteArray &bytes, bool declareSize = true, int windowLog = 0)
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, declareSize ? 1 : 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    QByteArray frame(static_cast<int>(ZSTD_compressBound(static_cast<size_t>(bytes.size()))), Qt::Uninitialized);
    const size_t length = ZSTD_compress2(context, frame.data(), static_cast<size_t>(frame.size()), bytes.constData(),
                                         static_cast<size_t>(bytes.size()));
    ZSTD_freeCCtx(context);
    frame.resize(ZSTD_isError(length) ? 0 : static_cast<int>(length));
    return frame;
}

// The same frame declaring a content size off by delta from the true one (which it must declare).
inline QByteArray zstdFrameDeclaring(const QByteArray &bytes, qint64 delta)
{
    QByteArray frame = zstdFrame(bytes);
    // After the magic: the frame header descriptor, a window byte unless the frame is one segment,
    // then the content size, little-endian, in 1, 2 (less 256), 4 or 8 bytes.
    const quint8 descriptor = static_cast<quint8>(frame.at(4));
    const bool single = descriptor & 0x20;
    const int widths[] = {single ? 1 : 0, 2, 4, 8};
    const int width = widths[descriptor >> 6];
    const int at = 5 + (single ? 0 : 1) + (descriptor & 3 ? (1 << ((descriptor & 3) - 1)) : 0);
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value |= quint64(static_cast<quint8>(frame.at(at + i))) << (8 * i);
    value += quint64(delta);
    for (int i = 0; i < width; ++i)
        frame[at + i] = static_cast<char>(value >> (8 * i));
    return frame;
}

// One zlib stream (RFC 1950) of bytes, as stores before zstd hold them.
inline QByteArray zlibStream(const QByteArray &bytes)
{
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    QByteArray stream(static_cast<int>(length), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(stream.data()), &length, reinterpret_cast<const Bytef *>(bytes.constData()),
              static_cast<uLong>(bytes.size()), 6);
    stream.resize(static_cast<int>(length));
    return stream;
}

// A store object as the publisher writes it, at chunks/<2 hex>/<sha256 hex>: one zlib stream, or
// one zstd frame when zstd is set.
inline qint64 storeObject(const QString &dir, const QByteArray &bytes, bool zstd = false)
{
    const QByteArray packed = zstd ? zstdFrame(bytes) : zlibStream(bytes);
    const QString hex = sha256Hex(bytes);
    writeFile(dir + QStringLiteral("/chunks/") + hex.left(2) + QLatin1Char('/') + hex, packed);
    return packed.size();
}

// The chunk list of bytes, each chunk stored, with its block list unless blocks is false (a store
// from before block lists); inline, or as a list file when listFile is set.
inline QString chunkListXml(const QString &dir, const QByteArray &bytes, bool listFile = false, bool zstd = false,
                            bool blocks = true)
{
    QVector<ChunkList::Piece> pieces;
    for (const Chunker::Chunk &c : Chunker::cutBytes(bytes)) {
        const QByteArray chunk = bytes.mid(int(c.offset), int(c.size));
        pieces << ChunkList::Piece{c.sha256, c.offset, c.size, storeObject(dir, chunk, zstd)};
        if (blocks)
            writeFile(dir + QLatin1Char('/') + ChunkBlocks::storePath(c.sha256), ChunkBlocks::listOf(chunk.constData(), chunk.size()));
    }
    QString xml;
    QXmlStreamWriter writer(&xml);
    if (listFile) {
        const QByteArray list = ChunkList::listDocument(pieces);
        storeObject(dir, list, zstd);
        ChunkList::writeReference(writer, QCryptographicHash::hash(list, QCryptographicHash::Sha256), pieces.size());
    } else {
        ChunkList::writeInline(writer, pieces);
    }
    writer.writeEndDocument(); // closes the empty element the writer still holds open
    return xml;
}

// publish(), with the chunks of every file from chunkFrom bytes on listed and stored.
inline void publishChunked(const QString &dir, const QString &version, const QString &prefix,
                           const QList<ServedFile> &files, qint64 chunkFrom, bool listFile = false, bool zstd = false,
                           bool blocks = true)
{
    QList<ManifestEntry> entries = entriesOf(files);
    for (int i = 0; i < files.size(); ++i) {
        const ServedFile &f = files.at(i);
        writeFile(dir + QStringLiteral("/files/") + version + QStringLiteral("/files/") + f.path
                      + QLatin1Char('/') + f.name,
                  f.bytes);
        if (f.bytes.size() >= chunkFrom)
            entries[i].inner = chunkListXml(dir, f.bytes, listFile, zstd, blocks);
    }
    writeFile(dir + QStringLiteral("/manifests/") + version + QStringLiteral(".xml"),
              manifestXml(entries, prefix, QString(), version));
}

// Relative path → contents of every file below dir, except the ones named in skip.
inline QMap<QString, QByteArray> readTree(const QString &dir, const QStringList &skip = {})
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = QDir(dir).relativeFilePath(file);
        if (!skip.contains(relative))
            tree.insert(relative, readFile(file));
    }
    return tree;
}

// What a published version becomes below an installation: "root/bin" + "a.dll" → "bin/a.dll".
inline QMap<QString, QByteArray> installedForm(const QList<ServedFile> &files)
{
    QMap<QString, QByteArray> tree;
    for (const ServedFile &f : files) {
        const int slash = f.path.indexOf(QLatin1Char('/'));
        const QString dir = slash < 0 ? f.path : f.path.mid(slash);
        QString relative = QDir::cleanPath(dir + QLatin1Char('/') + f.name);
        if (relative.startsWith(QLatin1Char('/')))
            relative.remove(0, 1);
        tree.insert(relative, f.bytes);
    }
    return tree;
}

inline QStringList leftovers(const QString &dir)
{
    QStringList found;
    QDirIterator it(dir, {QStringLiteral("*_VX_DELETE")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

} // namespace TestSupport
