/*
 * Turns the XML of an update manifest into a Result holding file, plugin, registry and batch
 * entries, notes and a download prefix, and builds the URLs the updater fetches. parse walks the
 * tokens by nesting depth: depth 1 carries the manifest's own attributes, depth 2 opens a section,
 * each depth-3 element goes to addEntry, and deeper elements under a file entry that was kept go
 * to addChunks. File entries pass through editionKeeps, which drops other editions' executables,
 * and through staysBelowRoot, whose refusals are collected in unsafe. A DTD, too much nesting, too
 * many entries or any XML error makes parse return a default-constructed Result instead of the
 * partial one.
 */
#include "manifest.h"

#include "core/chunklist.h"
#include "core/editiongate.h"
#include "core/serviceconfig.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace Manifest {

namespace {

const QString clientExe = QStringLiteral("VantrixZMT.exe");

QString endpointBase(const QString &endpoint)
{
    QString base = endpoint;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// True when the entry survives the filter; client is set for the edition's own executable.
bool editionKeeps(const QString &name, const QString &version, const QString &third, bool &client)
{
    // client is cleared first so that no early return leaves a caller's flag set from an earlier
    // entry.
    client = false;
    // For a version that is not above the gate, every entry is kept unchanged.
    if (!EditionGate::above(version))
        return true;
    const bool candidate = name == clientExe
                           || (name.startsWith(QLatin1String("VX-")) && name.endsWith(QLatin1String(".exe")));
    if (!candidate)
        return true;
    // Of the candidate executables only the one named for this edition survives, and addEntry then
    // stores it under clientExe.
    if (name != EditionGate::clientName(third))
        return false;
    client = true;
    return true;
}

// What a manifest may hold. A real one nests three deep and lists some thousand entries; the
// bounds keep a hostile one from exhausting the stack or memory of an elevated program.
constexpr int maxDepth = 16;
constexpr int maxEntries = 50000;
constexpr int maxNotes = 16;
constexpr int maxNoteChars = 64 * 1024;

qint64 plainSize(const QString &text)
{
    return ChunkList::plainNumber(QStringRef(&text));
}

void addEntry(Result &result, const QString &section, const QXmlStreamAttributes &attributes,
              const QString &version, const QString &third, const QString &installRoot,
              const QString &downloadRoot)
{
    const auto attribute = [&](const char *name) { return attributes.value(QLatin1String(name)).toString(); };
    // Unknown section names add nothing here, but parse still counts their entries toward
    // maxEntries.
    if (section == QLatin1String("files")) {
        FileItem item;
        item.name = attribute("name");
        bool client = false;
        if (!editionKeeps(item.name, version, third, client))
            return;
        item.path = attribute("path");
        item.hashCode = attribute("hashCode");
        item.sha256 = attribute("sha256");
        item.size = plainSize(attribute("size"));
        item.dir = dirOf(item.path);
        // The edition's executable is written to the clientExe name whatever its manifest name, so
        // each edition installs to the same local file.
        const QString relative = item.dir + QLatin1Char('/') + (client ? clientExe : item.name);
        item.localPath = installRoot + QLatin1Char('/') + relative;
        item.downPath = downloadRoot + QLatin1Char('/') + relative;
        // An entry whose path climbs out is still added to files; its path and name are also
        // listed in unsafe for the caller to act on.
        if (!staysBelowRoot(relative))
            result.unsafe << item.path + QLatin1Char('/') + item.name;
        result.items.files << item;
    } else if (section == QLatin1String("plugins")) {
        PluginItem plugin;
        plugin.name = attribute("name");
        plugin.path = attribute("path");
        plugin.hashCode = attribute("hashCode");
        result.items.plugins << plugin;
    } else if (section == QLatin1String("regs")) {
        result.items.regs << attribute("name");
    } else if (section == QLatin1String("bats")) {
        result.items.bats << attribute("name");
    }
}

// The chunks a file entry lists: <chunks> at depth 4, holding <chunk> elements or naming a list
// file. Anything unexpected spoils only the listing; the file is then fetched whole.
void addChunks(FileItem &item, int depth, const QStringRef &name, const QXmlStreamAttributes &attributes)
{
    // Depth 4 must be the entry's only <chunks> element; a second one, or any other element name,
    // spoils the listing.
    if (depth == 4) {
        if (name != QLatin1String("chunks") || !item.chunks.isEmpty() || !item.chunkList.isEmpty()) {
            item.chunksBroken = true;
            return;
        }
        if (attributes.hasAttribute(QLatin1String("list"))) {
            const QString list = attributes.value(QLatin1String("list")).toString();
            const qint64 count = plainSize(attributes.value(QLatin1String("count")).toString());
            // Comparing the hex round trip rejects uppercase, odd-length or non-hex text, because
            // fromHex skips bad characters and toHex writes lowercase; the list must decode to
            // exactly 32 bytes, i.e. 64 hex digits.
            item.chunkList = QByteArray::fromHex(list.toLatin1());
            item.chunkCount = static_cast<int>(count);
            if (item.chunkList.toHex() != list.toLatin1() || item.chunkList.size() != 32 || count <= 0
                || count > ChunkList::maxPieces)
                item.chunksBroken = true;
        }
        return;
    }
    // A <chunk> is taken only at depth 5, only while no list file was named and only below
    // maxPieces; any element deeper than 5 also spoils the listing.
    ChunkList::Piece piece;
    if (depth != 5 || name != QLatin1String("chunk") || !item.chunkList.isEmpty()
        || item.chunks.size() >= ChunkList::maxPieces || !ChunkList::pieceFrom(attributes, &piece)) {
        item.chunksBroken = true;
        return;
    }
    item.chunks.append(piece);
}

} // namespace

QString dirOf(const QString &path)
{
    // The first segment is cut and the slash kept: "files/sub" gives "/sub", while "sub" has no
    // slash and comes back whole.
    const int slash = path.indexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash);
}

QString manifestUrl(const ServiceConfig &config, bool isEn, const QString &third, const QString &version)
{
    QString url = endpointBase(isEn ? config.updateAlternate : config.updatePrimary)
                  + QStringLiteral("/getVersionFile.htm?version=") + version;
    const QString key = EditionGate::clientKey(third);
    if (!key.isEmpty())
        url += QStringLiteral("&client=") + key;
    return url;
}

QString fileUrl(const QString &streamUrl, const FileItem &item, const QString &version)
{
    return streamUrl + QStringLiteral("?path=files/") + item.path + QLatin1Char('/') + item.name
           + QStringLiteral("&version=") + version;
}

bool staysBelowRoot(const QString &relative)
{
    // Backslashes are turned into slashes so that Windows separators are counted as levels too.
    QString text = relative;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A colon rules out drive letters and stream names; a trailing slash would name a folder, not
    // a file.
    if (text.contains(QLatin1Char(':')) || text.contains(QChar(0)) || text.endsWith(QLatin1Char('/')))
        return false;
    // Empty parts from "a//b" are skipped, so that path counts as two levels.
    const QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int depth = 0;
    for (const QString &part : parts) {
        // Windows drops trailing dots and spaces, so ". ." or ".. " may climb there as ".." does.
        const bool onlyDots = !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
            return c == QLatin1Char('.') || c == QLatin1Char(' ');
        });
        // Parts such as "..." or ". ." are refused outright instead of being counted.
        if (onlyDots && part != QLatin1String(".") && part != QLatin1String(".."))
            return false;
        if (part == QLatin1String(".."))
            --depth;
        else if (part != QLatin1String("."))
            ++depth;
        // A climb above the root at any point is refused, even if later parts come back down:
        // "a/../../a" goes 1, 0, -1 and fails.
        if (depth < 0)
            return false;
    }
    // The last part must be a file name of its own, not the root or a climb back to a folder.
    return depth > 0 && !parts.isEmpty() && parts.last() != QLatin1String("..")
           && parts.last() != QLatin1String(".");
}

Result parse(const QByteArray &bytes, const QString &version, const QString &third, const QString &installRoot,
             const QString &downloadRoot)
{
    Result result;
    QXmlStreamReader xml(bytes);
    // depth follows element nesting; listing is an index into result.items.files, which only ever
    // grows, so the index stays valid.
    int depth = 0;
    int entries = 0;
    QString section;          // the open child of the document element
    bool sectionStarted = false; // its first child node was seen
    bool collecting = false;  // that first child is text still arriving
    QString text;             // the first child's text, as a prefix or note
    int listing = -1;         // the file entry open at depth 3, which may list its chunks
    // text never grows past cap: with 65530 characters already held and a cap of 65536, only 6
    // more are taken from a longer piece.
    const auto takeText = [&](const QStringRef &piece, int cap) {
        text += piece.left(qMax(0, cap - text.size()));
    };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // A text node may arrive in several Characters tokens; continuesText marks a piece that
        // extends the section's first text child, and any other token ends that collection.
        const bool continuesText = token == QXmlStreamReader::Characters && !xml.isCDATA() && collecting;
        if (!continuesText)
            collecting = false;
        switch (token) {
        case QXmlStreamReader::DTD:
            // A manifest never needs declarations; entities defined there could expand without bound.
            return Result();
        case QXmlStreamReader::StartElement: {
            if (++depth > maxDepth)
                return Result();
            const QXmlStreamAttributes attributes = xml.attributes();
            if (depth == 1) {
                // hasClient tells a missing client attribute apart from an empty one.
                result.version = attributes.value(QLatin1String("version")).toString();
                result.hasClient = attributes.hasAttribute(QLatin1String("client"));
                result.client = attributes.value(QLatin1String("client")).toString();
                result.expires = attributes.value(QLatin1String("expires")).toString();
            } else if (depth == 2) {
                // The section's state is reset here so that only its first child node supplies
                // text.
                section = xml.name().toString();
                sectionStarted = false;
                text.clear();
            } else if (depth == 3) {
                sectionStarted = true;
                if (++entries > maxEntries)
                    return Result();
                // addEntry may or may not append a file; comparing the sizes tells whether this
                // entry became one, so that its chunk children can reach it by index.
                const int before = result.items.files.size();
                addEntry(result, section, attributes, version, third, installRoot, downloadRoot);
                listing = result.items.files.size() > before ? before : -1;
            } else if (listing >= 0) {
                addChunks(result.items.files[listing], depth, xml.name(), attributes);
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            // Closing the entry stops later deeper elements from attaching chunks to it.
            if (depth == 3)
                listing = -1;
            if (depth == 2 && section == QLatin1String("prefix")) {
                result.streamUrl = text + QStringLiteral("getVersionStream.htm");
                result.prefix = text;
            }
            else if (depth == 2 && section == QLatin1String("note") && result.notes.size() < maxNotes)
                result.notes << text;
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // Only text directly inside a section counts, and only as its first node or as the
            // continuation of it.
            if (depth != 2 || (sectionStarted && !continuesText))
                break;
            // Whitespace between elements is layout, not a node of its own.
            if (!continuesText && xml.isWhitespace() && !xml.isCDATA())
                break;
            sectionStarted = true;
            // A CDATA piece is taken whole and is not continued by the text that follows it.
            collecting = !xml.isCDATA();
            takeText(xml.text(), maxNoteChars);
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            // A comment or processing instruction that comes first in a section supplies the
            // section's text in place of character data.
            if (depth == 2 && !sectionStarted) {
                sectionStarted = true;
                takeText(token == QXmlStreamReader::Comment ? xml.text() : xml.processingInstructionData(),
                         maxNoteChars);
            }
            break;
        default:
            break;
        }
    }
    // Any XML error, including input that is cut short, discards everything parsed so far.
    if (xml.hasError())
        return Result();
    result.wellFormed = true;
    return result;
}

} // namespace Manifest
