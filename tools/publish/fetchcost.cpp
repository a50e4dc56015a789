/*
 * Estimates how many bytes a client of the nearest earlier version would download to reach this
 * one. It picks the highest earlier version folder that has a manifest.xml and reads that
 * manifest's file entries, loading any chunk list file from the store. It then indexes every chunk
 * the updater could find on disk: first in the old copies of changed files, then in any old file,
 * then the bytes around each change. For each changed file it adds the whole file, or each absent
 * chunk once at its edge cost or its stored size. The result is a one-line text, and unreadable
 * lists or files only raise a warning on stderr.
 */
#include "fetchcost.h"

#include "chunkstore.h"
#include "sizes.h"
#include "wirepath.h"

#include "chunkedges.h"
#include "core/chunkblocks.h"
#include "core/chunker.h"
#include "platform/safefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <cstdio>

using ChunkList::Piece;

namespace FetchCost {

namespace {

// One file entry of an earlier manifest, with its pieces given either inline or through a list
// file.
struct Listed
{
    QString path;
    QString name;
    QString sha1;
    bool chunked = false;
    QVector<Piece> pieces;
    QByteArray listSha256;  // set when the pieces lie in a list file
    // Number of pieces the list declares; zero when the attribute is missing or not a number, and
    // it bounds how much of the list is read.
    int count = 0;
};

// Empty text is not a number, so an empty part falls back to text comparison.
bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Numeric parts compare by value: "010" against "9" strips to "10" and "9", and the longer one is
// larger, so the result is 1. "007" and "7" compare equal. Any other pair compares as text.
int comparePart(const QString &a, const QString &b)
{
    if (allDigits(a) && allDigits(b)) {
        // Without leading zeros the longer number is the larger, whatever its length.
        QString x = a, y = b;
        // Stops at one character, so "000" becomes "0" rather than empty.
        while (x.size() > 1 && x.startsWith(QLatin1Char('0')))
            x.remove(0, 1);
        while (y.size() > 1 && y.startsWith(QLatin1Char('0')))
            y.remove(0, 1);
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        // Digit strings of equal length order the same as text and as numbers.
        return QString::compare(x, y);
    }
    return QString::compare(a, b);
}

void warn(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
}

// The file entries of a manifest this tool wrote, by "path/name"; empty when it cannot be read.
QHash<QString, Listed> readManifest(const QString &file, bool *ok)
{
    QHash<QString, Listed> entries;
    QFile in(file);
    *ok = in.open(QIODevice::ReadOnly);
    if (!*ok)
        return entries;
    // Depth counts the open elements: root 1, sections 2, file entries 3 under "files", their
    // "chunks" 4, each "chunk" 5. The key of the latest file entry carries over to its children.
    QXmlStreamReader xml(&in);
    QString section;
    QString key;
    int depth = 0;
    bool refused = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // A document with a DTD is refused outright and yields no entries.
        if (token == QXmlStreamReader::DTD) {
            refused = true;
            break;
        }
        // Decremented before the start test, so after a start element depth includes that element.
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (depth == 2) {
            section = xml.name().toString();
        } else if (depth == 3 && section == QLatin1String("files")) {
            key = attributes.value(QLatin1String("path")) + QLatin1Char('/') + attributes.value(QLatin1String("name"));
            Listed &entry = entries[key];
            entry.path = attributes.value(QLatin1String("path")).toString();
            entry.name = attributes.value(QLatin1String("name")).toString();
            entry.sha1 = attributes.value(QLatin1String("hashCode")).toString();
        } else if (depth == 4 && section == QLatin1String("files") && xml.name() == QLatin1String("chunks")) {
            Listed &entry = entries[key];
            entry.chunked = true;
            const QString list = attributes.value(QLatin1String("list")).toString();
            if (!list.isEmpty()) {
                entry.listSha256 = QByteArray::fromHex(list.toLatin1());
                entry.count = attributes.value(QLatin1String("count")).toInt();
            }
        } else if (depth == 5 && section == QLatin1String("files") && xml.name() == QLatin1String("chunk")) {
            Piece piece;
            // A chunk that pieceFrom rejects is dropped without failing the read.
            if (ChunkList::pieceFrom(attributes, &piece))
                entries[key].pieces << piece;
        }
    }
    *ok = !refused && !xml.hasError();
    // Any parse error discards everything read so far.
    return *ok ? entries : QHash<QString, Listed>();
}

} // namespace

// Dot-separated parts compare in order and the first difference decides: "1.9" is below "1.10"
// because 9 < 10. When one is a prefix of the other, fewer parts is lower, so "1.2" is below
// "1.2.0". Equal versions give false.
bool versionBelow(const QString &a, const QString &b)
{
    const QStringList x = a.split(QLatin1Char('.'));
    const QStringList y = b.split(QLatin1Char('.'));
    for (int i = 0; i < qMin(x.size(), y.size()); ++i) {
        const int order = comparePart(x.at(i), y.at(i));
        if (order != 0)
            return order < 0;
    }
    return x.size() < y.size();
}

// Empty when no folder qualifies.
QString previousVersion(const QString &versionsFolder, const QString &version)
{
    QString best;
    for (const QString &name : QDir(versionsFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A folder still being built by another run is no version yet.
        if (name.contains(QLatin1String(".partial-")) || !versionBelow(name, version)
            || !QFileInfo(versionsFolder + QLatin1Char('/') + name + QStringLiteral("/manifest.xml")).isFile())
            continue;
        if (best.isEmpty() || versionBelow(best, name))
            best = name;
    }
    return best;
}

QString summary(const QString &versionsFolder, const QString &version, const QVector<File> &files,
                const ChunkStore &store)
{
    const QString previous = previousVersion(versionsFolder, version);
    if (previous.isEmpty())
        return QStringLiteral("no earlier version in the tree");
    bool ok = false;
    const QHash<QString, Listed> before =
        readManifest(versionsFolder + QLatin1Char('/') + previous + QStringLiteral("/manifest.xml"), &ok);
    if (!ok)
        return QStringLiteral("the manifest of %1 cannot be read: no fetch figure").arg(previous);

    // Where each chunk of the version before lies, as the updater finds it in the installed files:
    // first in the old copy of each changed file, cut as the updater cuts it, then in any file.
    const QString previousFolder = versionsFolder + QLatin1Char('/') + previous;
    const auto publishedBefore = [&](const QString &path, const QString &name) -> QString {
        return previousFolder + QLatin1Char('/') + wirePath(path, name, previous);
    };
    // Each list file read once, whichever loop below wants it first.
    QHash<QString, QVector<Piece>> piecesBefore;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it->listSha256.isEmpty()) {
            piecesBefore.insert(it.key(), it->pieces);
            continue;
        }
        bool read = false;
        // The inflated list may hold at most 256 bytes per declared piece plus 1024; for a count
        // of 10 that is 3584. A larger, damaged or mismatched list reads as failed.
        const QByteArray list = store.read(it->listSha256, qint64(it->count) * 256 + 1024, &read);
        const QVector<Piece> pieces = read ? ChunkList::parseDocument(list, &read) : QVector<Piece>();
        if (!read)
            warn(QStringLiteral("the chunk list of %1 in %2 cannot be read; the figure counts none of its chunks as held")
                     .arg(it.key(), previous));
        // A failed list contributes no pieces, so none of its chunks count as held.
        piecesBefore.insert(it.key(), read ? pieces : QVector<Piece>());
    }
    ChunkAssembly::Index held;
    for (const File &file : files) {
        const QString key = file.path + QLatin1Char('/') + file.name;
        const auto old = before.constFind(key);
        // Only chunked files that existed before and changed are indexed here; other old files
        // enter in the next loop.
        if (!file.chunked || old == before.cend() || old->sha1 == file.sha1)
            continue;
        const QString published = publishedBefore(file.path, file.name);
        if (old->chunked) {
            // insert replaces, so a chunk found in several changed files keeps the source of the
            // last one.
            for (const Piece &piece : piecesBefore.value(key))
                held.insert(piece.sha256, ChunkAssembly::Source{published, piece.offset, piece.size});
            continue;
        }
        // An old file stored unchunked is cut from its published copy, as the updater would cut
        // it.
        bool cut = false;
        for (const Chunker::Chunk &chunk : Chunker::cutFile(published, &cut))
            held.insert(chunk.sha256, ChunkAssembly::Source{published, chunk.offset, chunk.size});
        if (!cut)
            warn(QStringLiteral("\"%1\" cannot be read; the figure counts none of its chunks as held").arg(published));
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        for (const Piece &piece : piecesBefore.value(it.key())) {
            // Only fills gaps, so sources from changed files take precedence.
            if (!held.contains(piece.sha256))
                held.insert(piece.sha256, ChunkAssembly::Source{publishedBefore(it->path, it->name), piece.offset, piece.size});
        }
    }
    // The bytes around each change that the updater finds in place.
    const std::shared_ptr<Platform::SafeFolder> folder = Platform::SafeFolder::open(previousFolder);
    // A cancel flag that is never raised.
    const std::atomic<bool> never{false};
    for (const File &file : files) {
        // When the old folder cannot be opened, no anchored bytes are added and no edge plan is
        // made below.
        if (file.chunked && folder)
            ChunkEdges::addAnchored(held, *folder, file.pieces, never);
    }

    qint64 changed = 0;
    qint64 fetched = 0;
    QSet<QByteArray> listed;
    for (const File &file : files) {
        const auto old = before.constFind(file.path + QLatin1Char('/') + file.name);
        // Unchanged files cost nothing; a file with no earlier entry counts as changed.
        if (old != before.cend() && old->sha1 == file.sha1)
            continue;
        changed += file.size;
        if (!file.chunked) {
            fetched += file.size;
            continue;
        }
        // Raw sizes of distinct absent chunks; mine stops a chunk that recurs in this file from
        // counting twice.
        qint64 absent = 0;
        QSet<QByteArray> mine;
        for (const Piece &piece : file.pieces) {
            if (!held.contains(piece.sha256) && !mine.contains(piece.sha256)) {
                mine.insert(piece.sha256);
                absent += piece.size;
            }
        }
        // More than half absent means the whole file is sent. With size 1000, 501 absent bytes
        // give 50100 > 50000, so the file goes whole; exactly 500 does not.
        if (absent * 100 > file.size * 50) {
            fetched += file.size; // too little of it is held: sent whole
            continue;
        }
        // A chunk next to bytes that are held costs its block list and the range it lacks, or its
        // object where the range would not pay.
        QHash<QByteArray, qint64> edgeCost;
        for (const ChunkEdges::Edge &edge : ChunkEdges::find(file.pieces, held)) {
            ChunkEdges::Plan plan;
            if (!folder || !ChunkEdges::plan(*folder, edge, store.blockList(edge.piece.sha256), &plan))
                continue;
            // An empty range costs only the block list.
            const qint64 range = plan.to - plan.from;
            edgeCost.insert(edge.piece.sha256, ChunkBlocks::listSize(edge.piece.size)
                                                   + (range == 0 || ChunkEdges::byRange(plan, edge.piece) ? range : edge.piece.stored));
        }
        for (const Piece &piece : file.pieces) {
            // A chunk fetched once serves every place it recurs.
            if (!held.contains(piece.sha256) && !listed.contains(piece.sha256)) {
                fetched += edgeCost.value(piece.sha256, piece.stored);
                listed.insert(piece.sha256);
            }
        }
    }
    // Also keeps the percentage below from dividing by zero.
    if (changed == 0)
        return QStringLiteral("a client of %1 fetches nothing: no file changed").arg(previous);
    // The percentage has one decimal, followed by the exact byte counts.
    return QStringLiteral("a client of %1 fetches %2 of %3 changed (%4%; %5 of %6 bytes)")
        .arg(previous, Sizes::human(fetched), Sizes::human(changed))
        .arg(double(fetched) * 100 / double(changed), 0, 'f', 1)
        .arg(fetched)
        .arg(changed);
}

} // namespace FetchCost
