/*
 * Produces what main needs per file and per manifest. hashesOf streams a file once through SHA-1
 * and SHA-256 while counting its size. manifestXml turns the collected entries into one manifest,
 * built in memory so the caller can write and sign the same bytes.
 */
#include "manifestxml.h"

#include "toolkit.h"

#include "platform/digest.h"

#include <QFile>
#include <QXmlStreamWriter>

Hashes hashesOf(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        Toolkit::fail(QStringLiteral("cannot read \"%1\"").arg(file));
    Platform::Sha1 sha1;
    Platform::Sha256 sha256;
    Hashes out;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // Reads in 1 MiB blocks. A read returns 0 at end of file and -1 on error, and both end the
    // loop, so the error check after it tells the two apart.
    for (qint64 got; (got = f.read(block.data(), block.size())) > 0;) {
        sha1.add(block.constData(), got);
        sha256.add(block.constData(), got);
        out.size += got;
    }
    if (f.error() != QFileDevice::NoError)
        Toolkit::fail(QStringLiteral("cannot read \"%1\"").arg(file));
    out.sha1 = sha1.hex();
    out.sha256 = sha256.hex();
    return out;
}

QByteArray manifestXml(const QString &version, const QString &clientKey, const QString &expires,
                       const QString &prefix, const QString &note, const QList<Entry> &entries)
{
    QByteArray manifest;
    QXmlStreamWriter xml(&manifest);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("versionInfo"));
    xml.writeAttribute(QStringLiteral("version"), version);
    xml.writeAttribute(QStringLiteral("client"), clientKey);
    xml.writeAttribute(QStringLiteral("expires"), expires);
    xml.writeTextElement(QStringLiteral("prefix"), prefix);
    xml.writeTextElement(QStringLiteral("note"), note);
    xml.writeStartElement(QStringLiteral("files"));
    for (const Entry &entry : entries) {
        // A plain file is an empty element; a chunked one gets a start element so that its chunk
        // list can be a child, closed below.
        if (entry.chunked)
            xml.writeStartElement(QStringLiteral("file"));
        else
            xml.writeEmptyElement(QStringLiteral("file"));
        xml.writeAttribute(QStringLiteral("name"), entry.name);
        xml.writeAttribute(QStringLiteral("path"), entry.path);
        xml.writeAttribute(QStringLiteral("hashCode"), entry.hashes.sha1);
        xml.writeAttribute(QStringLiteral("size"), QString::number(entry.hashes.size));
        xml.writeAttribute(QStringLiteral("sha256"), entry.hashes.sha256);
        if (!entry.chunked)
            continue;
        // An empty listSha256 means the pieces go inline; otherwise only the list file's hash and
        // the piece count are written.
        if (entry.listSha256.isEmpty())
            ChunkList::writeInline(xml, entry.pieces);
        else
            ChunkList::writeReference(xml, entry.listSha256, entry.pieces.size());
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return manifest;
}
