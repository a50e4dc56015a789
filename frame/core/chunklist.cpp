/*
 * Writes a file's chunk list as XML, either inline or as a reference to a list file, and reads a
 * list file back strictly. parseDocument takes each <chunk> through pieceFrom, whose rawHash and
 * plainNumber accept only lowercase hex and plain digits. covers then checks that the pieces tile
 * the file, with storedBound capping each stored size.
 */
#include "chunklist.h"

#include "chunker.h"

#include <QXmlStreamAttributes>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace ChunkList {

namespace {

QByteArray rawHash(const QStringRef &text)
{
    if (text.size() != 64)
        return QByteArray();
    // Only lowercase hex passes, matching what toHex writes; anything else, uppercase included,
    // gives an empty result that pieceFrom rejects.
    for (const QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return QByteArray();
    }
    return QByteArray::fromHex(text.toLatin1());
}

void writePieces(QXmlStreamWriter &xml, const QVector<Piece> &pieces)
{
    for (const Piece &piece : pieces) {
        xml.writeEmptyElement(QStringLiteral("chunk"));
        xml.writeAttribute(QStringLiteral("sha256"), QString::fromLatin1(piece.sha256.toHex()));
        xml.writeAttribute(QStringLiteral("offset"), QString::number(piece.offset));
        xml.writeAttribute(QStringLiteral("size"), QString::number(piece.size));
        xml.writeAttribute(QStringLiteral("stored"), QString::number(piece.stored));
    }
}

} // namespace

void writeInline(QXmlStreamWriter &xml, const QVector<Piece> &pieces)
{
    xml.writeStartElement(QStringLiteral("chunks"));
    writePieces(xml, pieces);
    xml.writeEndElement();
}

void writeReference(QXmlStreamWriter &xml, const QByteArray &listSha256, int count)
{
    xml.writeEmptyElement(QStringLiteral("chunks"));
    xml.writeAttribute(QStringLiteral("list"), QString::fromLatin1(listSha256.toHex()));
    xml.writeAttribute(QStringLiteral("count"), QString::number(count));
}

QByteArray listDocument(const QVector<Piece> &pieces)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument();
    writeInline(xml, pieces);
    xml.writeEndDocument();
    return bytes;
}

bool pieceFrom(const QXmlStreamAttributes &attributes, Piece *piece)
{
    piece->sha256 = rawHash(attributes.value(QLatin1String("sha256")));
    piece->offset = plainNumber(attributes.value(QLatin1String("offset")));
    piece->size = plainNumber(attributes.value(QLatin1String("size")));
    piece->stored = plainNumber(attributes.value(QLatin1String("stored")));
    // A missing attribute yields an empty value, which rawHash turns into an empty hash and
    // plainNumber into -1, so either fails here.
    return !piece->sha256.isEmpty() && piece->offset >= 0 && piece->size >= 0 && piece->stored >= 0;
}

QVector<Piece> parseDocument(const QByteArray &bytes, bool *ok)
{
    *ok = false;
    QVector<Piece> pieces;
    QXmlStreamReader xml(bytes);
    // The root must be <chunks> and each child <chunk>; an element at depth 3 or more fails
    // expected and ends the parse.
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        // A DTD is refused outright, so the document cannot declare entities.
        case QXmlStreamReader::DTD:
            return QVector<Piece>();
        case QXmlStreamReader::StartElement: {
            ++depth;
            const bool expected = depth == 1 ? xml.name() == QLatin1String("chunks")
                                             : depth == 2 && xml.name() == QLatin1String("chunk");
            Piece piece;
            // maxPieces is checked before appending, so the list stops at 1,048,576 entries.
            if (!expected || (depth == 2 && (!pieceFrom(xml.attributes(), &piece) || pieces.size() >= maxPieces)))
                return QVector<Piece>();
            if (depth == 2)
                pieces.append(piece);
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // A truncated or malformed document ends with an error, and the pieces read so far are
    // dropped.
    if (xml.hasError())
        return QVector<Piece>();
    *ok = true;
    return pieces;
}

bool covers(const QVector<Piece> &pieces, qint64 size)
{
    qint64 at = 0;
    for (const Piece &piece : pieces) {
        // Each piece must start where the previous one ended: pieces of 100 and 50 bytes must sit
        // at offsets 0 and 100 to cover size 150. An empty list covers only size 0.
        if (piece.offset != at || piece.size <= 0 || piece.size > Chunker::maxSize || piece.stored <= 0
            || piece.stored > storedBound(piece.size))
            return false;
        at += piece.size;
    }
    return at == size;
}

qint64 plainNumber(const QStringRef &text)
{
    // Over 18 digits is refused so toLongLong cannot overflow: eighteen nines stay below qint64's
    // maximum of about 9.22e18.
    if (text.isEmpty() || text.size() > 18)
        return -1;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    return text.toLongLong();
}

QString storePath(const QByteArray &sha256)
{
    const QString hex = QString::fromLatin1(sha256.toHex());
    return QStringLiteral("chunks/") + hex.left(2) + QLatin1Char('/') + hex;
}

// For 1,048,576 bytes: 1,048,576 + 1,024 + 64 = 1,049,664.
qint64 storedBound(qint64 size)
{
    // compressBound: size + size/4096 + size/16384 + size/33554432 + 13, rounded up generously.
    return size + size / 1024 + 64;
}

} // namespace ChunkList
