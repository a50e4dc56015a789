// vx-publish: turns a client build folder into one version of an update tree that nginx serves.
#include "chunkstore.h"
#include "fetchcost.h"
#include "manifestxml.h"
#include "nginxconf.h"
#include "release.h"
#include "signing.h"
#include "sizes.h"
#include "toolkit.h"
#include "wirepath.h"

#include "core/chunker.h"
#include "core/editiongate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <memory>

using namespace Toolkit;

namespace {

// Printed as is for --help; the option names in it must stay in step with the list given to
// Arguments in main.
const char *const kHelp = R"(usage: vx-publish --client <client build folder> --version <version> --out <update tree>
                  [--port <port, default 8080>] [--prefix <download base URL ending in />]
                  [--note <release note>] [--editions <edition,edition,...>]
                  [--sign-key <update-key.pem>] [--valid-days <days, default 30>]
                  [--chunk-from <size, default 4M, or off>] [--inline-chunks <count, default 4096>]
                  [--chunk-compression <zstd or zlib, default zstd>]
       vx-publish keygen --out <folder>
       vx-publish release --out <update tree> --channel <name> --version <version>
                          [--rollout <percent, default 100>] [--minimum <version>] [--allow-downgrade]
                          [--sign-key <update-key.pem>] [--valid-days <days, default 30>]
       vx-publish release --list --out <update tree> [--channel <name>]

Adds one version to an update tree (several versions may share one tree):
  <tree>/www/versions/<version>/manifest.xml   the manifest the updater reads; manifest-<key>.xml
                                               for the editions that ask with a client key
  <tree>/www/versions/<version>/manifest*.sig  with --sign-key: the signature of each
  <tree>/www/versions/<version>/files/...      the files it downloads
  <tree>/www/chunks/<2 hex>/<sha256>           the chunk store, shared by every version, with
                                               each chunk's block list in <sha256>.blocks
  <tree>/nginx.conf                            serves the tree on 127.0.0.1:<port>:
      /getVersionFile.htm?version=V[&client=K], the same with &signature=1 for the signature,
      /getVersionStream.htm?path=files/...&version=V, refusing any path or version that
      climbs out of the tree, /chunks/<2 hex>/<sha256>[.blocks], and /channels/<name>.xml
      and .sig; files and chunks answer Range requests. Caches may keep manifests, signatures
      and channel documents for a minute, files for a day and chunks for a year.
Start it with: nginx -p <tree> -c <tree>/nginx.conf
Its workers run as the user who published, except root: then as www-data (nobody where there is
none), and what nginx serves is made readable to everyone; the rest of the tree is left as it is.
Above version 5.1.9.1 the client is listed as the edition executables the updater expects
(VX-X.exe for the standard edition, VX-<edition without "Render">.exe for each of --editions).

Each manifest names its version and client key, expires --valid-days after publishing (UTC),
and lists each file's size and SHA-256 beside its SHA-1. With --sign-key each is signed (ECDSA
P-256, SHA-256) over its exact bytes; an updater whose service.ini pins the public key
(vx-pack --update-public-key) installs only what such a signature covers, until it expires.

A file of at least --chunk-from bytes (a number, or one with K, M or G: 512K, 4M, 1G; "off" for
none) is also listed by its chunks, cut by content (16 to 256 KiB, about 64 KiB on average), so
that an updater fetches only the chunks it holds nowhere yet; old updaters still take the whole
file. Each chunk is stored once, as a zstd frame where that is smaller than zlib's form and as a
zlib stream otherwise, under the SHA-256 of its bytes: a later version stores only the chunks new
to the tree. Updaters from before zstd fetch a file whole when one of its chunks is a zstd frame;
--chunk-compression zlib stores new chunks as zlib streams only, for a fleet that still runs them.
A list of more than --inline-chunks chunks (at most 4096; 0 for every list) lies in a list file of
the store instead of the manifest, and so do the lists beyond 16384 chunks in all: fewer keep the
manifests small. Mirroring the tree, copy the store before the manifests, which name only objects
already stored. At the end vx-publish says what a client of the highest earlier version in the
tree would fetch.

keygen writes <folder>/update-key.pem, the private key (readable by its owner only; keep it off
the update server), and prints the public key as one base64 line.

release offers a published version on a release channel (<tree>/www/channels/<name>.xml, signed
with --sign-key), to a percentage of machines at first, and keeps every document it wrote under
<tree>/releases/<name>/; --list shows them. See vx-publish release --help.
)";

const char *const kKeygenHelp = R"(usage: vx-publish keygen --out <folder>

Makes an update signing key pair (ECDSA P-256): writes <folder>/update-key.pem, readable by its
owner only, refuses to replace one, and prints the public key as one base64 line for
vx-pack --update-public-key.
)";

// Takes the arguments by value so it can drop the subcommand word before parsing them like the
// main command. It then creates the output folder, lets Signing::generate write the key file and
// return the public key, and prints the two on different streams.
int keygen(QStringList arguments)
{
    // Index 1 is the word keygen. Removing it leaves the program name followed by options, the
    // same shape main hands to Arguments for the publish command.
    arguments.removeAt(1);
    const Arguments a(arguments, {"help", "out"});
    if (a.has(QStringLiteral("help"))) {
        std::fputs(kKeygenHelp, stdout);
        return 0;
    }
    const QString dir = a.required(QStringLiteral("out"));
    // mkpath also succeeds when the folder already exists, so keygen can write into an existing
    // folder.
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("cannot create the folder \"%1\"").arg(dir));
    const QString pem = QDir(dir).filePath(QStringLiteral("update-key.pem"));
    const QString publicKey = Signing::generate(pem);
    // The note goes to stderr and the key alone to stdout, so redirecting stdout captures just the
    // base64 line.
    std::fprintf(stderr, "vx-publish: wrote %s; pin the public key below with vx-pack --update-public-key\n",
                 qPrintable(QDir::cleanPath(QFileInfo(pem).absoluteFilePath())));
    std::printf("%s\n", qPrintable(publicKey));
    return 0;
}

} // namespace

// Runs the subcommand named by the first argument, or else publishes. Every option is checked
// before the tree is touched. The client's files are then copied into a staged version folder,
// hashed and, when large, cut into chunks. One manifest per client key is written and optionally
// signed, the folder is committed, the tree is opened to nginx's workers, and nginx.conf is
// rewritten.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vx-publish"));
    // A subcommand counts only as the first argument; anything else there goes to the publish
    // command's own option parsing.
    if (app.arguments().value(1) == QLatin1String("keygen"))
        return keygen(app.arguments());
    if (app.arguments().value(1) == QLatin1String("release"))
        return release(app.arguments());
    const Arguments a(app.arguments(), {"help", "client", "version", "out", "port", "prefix", "note", "editions",
                                        "sign-key", "valid-days", "chunk-from", "inline-chunks", "chunk-compression"});
    if (a.has(QStringLiteral("help"))) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // Below the smallest chunk a list saves nothing; 0 would read as "off" to some and as "every
    // file" to others, so it is refused as well.
    qint64 chunkFrom = Chunker::defaultFrom;
    if (a.has(QStringLiteral("chunk-from"))) {
        const QString given = a.value(QStringLiteral("chunk-from"));
        // "off" becomes -1, which the chunking test in the loop reads as no chunking. Any other
        // text goes through Sizes::parse, and a size below Chunker::minSize is refused.
        chunkFrom = given == QLatin1String("off") ? -1 : Sizes::parse(given);
        if (given != QLatin1String("off") && chunkFrom < Chunker::minSize)
            wrongUsage(QStringLiteral("--chunk-from must be a size of at least 16K, as 4M or 1G, or off"));
    }
    int inlineChunks = ChunkList::inlineLimit;
    if (a.has(QStringLiteral("inline-chunks"))) {
        // Allows one to four digits only, so no sign, space or overflow reaches toInt. 0 passes
        // and sends every chunked file's list to a list file, since a file of one piece or more
        // exceeds it.
        static const QRegularExpression count(QStringLiteral("^[0-9]{1,4}$"));
        const QString given = a.value(QStringLiteral("inline-chunks"));
        if (!count.match(given).hasMatch() || given.toInt() > ChunkList::inlineLimit)
            wrongUsage(QStringLiteral("--inline-chunks must be a number of chunks from 0 to %1").arg(ChunkList::inlineLimit));
        inlineChunks = given.toInt();
    }
    // Only the two names pass; zlib alone changes anything, through the flag given to ChunkStore
    // below.
    const QString compression = a.value(QStringLiteral("chunk-compression"), QStringLiteral("zstd"));
    if (compression != QLatin1String("zstd") && compression != QLatin1String("zlib"))
        wrongUsage(QStringLiteral("--chunk-compression must be zstd or zlib"));
    const QString client = a.required(QStringLiteral("client"));
    const QString version = a.required(QStringLiteral("version"));
    static const QRegularExpression versionText(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]*$"));
    // The version becomes a folder name under www/versions, so it must start with a letter or
    // digit and may not hold "..". For example, "3.0.1" passes, "../x" fails on its first
    // character, and "a..b" fails on the second test.
    if (!versionText.match(version).hasMatch() || version.contains(QLatin1String("..")))
        fail(QStringLiteral("the version \"%1\" may hold only letters, digits, dots, dashes and underscores").arg(version));
    // The build folder must hold the client executable, which the loop below lists under the
    // edition names.
    if (!QFileInfo(client + QStringLiteral("/VantrixZMT.exe")).isFile())
        fail(QStringLiteral("the client build folder \"%1\" does not hold VantrixZMT.exe").arg(client));
    bool portOk = false;
    // toInt with a flag rejects text such as "80x"; the range test then rejects 0 and 70000.
    const int port = a.value(QStringLiteral("port"), QStringLiteral("8080")).toInt(&portOk);
    if (!portOk || port <= 0 || port > 65535)
        fail(QStringLiteral("the port must be a number from 1 to 65535"));
    const QString prefix = a.value(QStringLiteral("prefix"), QStringLiteral("http://127.0.0.1:%1/").arg(port));
    if (!prefix.endsWith(QLatin1Char('/')))
        fail(QStringLiteral("the prefix must end with \"/\""));
    bool daysOk = false;
    const int validDays = a.value(QStringLiteral("valid-days"), QStringLiteral("30")).toInt(&daysOk);
    if (!daysOk || validDays < 1 || validDays > 3650)
        fail(QStringLiteral("--valid-days must be a number of days from 1 to 3650"));
    std::unique_ptr<Signing::Signer> signer;
    // Loaded before anything is written to the tree. Without --sign-key, signer stays null, which
    // later skips the .sig files and the "signed until" text.
    if (a.has(QStringLiteral("sign-key")))
        signer = std::make_unique<Signing::Signer>(a.required(QStringLiteral("sign-key")));
    // Worked out once and passed to both openTree and nginxConf, so the modes opened and the user
    // configured agree.
    const WorkerAccount workers = workerAccount();

    // Made absolute and cleaned, so every path built from it, including those given to nginxConf,
    // is independent of the working folder.
    const QString tree = QDir::cleanPath(QFileInfo(a.required(QStringLiteral("out"))).absoluteFilePath());
    const QString versions = tree + QStringLiteral("/www/versions");
    if (!QDir().mkpath(versions) || !QDir().mkpath(tree + QStringLiteral("/run")))
        fail(QStringLiteral("cannot create the update tree \"%1\"").arg(tree));
    // Every copy and manifest of this version is written below staged.path(), and commit() is
    // called only once all of them exist.
    StagedFolder staged(versions + QLatin1Char('/') + version);

    // Each file is listed under "client/<its folder>", which the updater maps back to its folder.
    QStringList clientNames{QStringLiteral("VantrixZMT.exe")};
    // When EditionGate::above accepts the version, the single executable is listed under edition
    // names instead: the standard one from an empty edition, plus one per --editions item.
    // SkipEmptyParts drops the empty items of "a,,b,". Otherwise --editions is ignored.
    if (EditionGate::above(version)) {
        clientNames = QStringList{EditionGate::clientName(QString())};
        for (const QString &edition : a.value(QStringLiteral("editions")).split(QLatin1Char(','), Qt::SkipEmptyParts))
            clientNames << EditionGate::clientName(edition);
    }
    // The store sits beside the versions folder, so every version in the tree shares it; its flag
    // is true only for --chunk-compression zlib.
    ChunkStore store(tree + QStringLiteral("/www/chunks"), compression == QLatin1String("zlib"));
    // Updaters in use refuse a manifest beyond 16 MiB, so the lists one manifest holds are bounded
    // as a whole as well (about 3 MB); the lists of later files go into list files.
    int inlineBudget = 4 * ChunkList::inlineLimit;
    // entries gets one Entry per listed name, so an executable listed under three edition names
    // appears three times; published gets one File per source file, for FetchCost.
    QList<Entry> entries;
    QVector<FetchCost::File> published;
    for (const QString &file : filesBelow(client)) {
        const int slash = file.lastIndexOf(QLatin1Char('/'));
        // For "bin/plugins/a.dll", slash is 11, folder is "bin/plugins", path is
        // "client/bin/plugins" and name is "a.dll". For a top-level "readme.txt", slash is -1,
        // path is just "client/", and mid(0) keeps the whole name.
        const QString folder = slash < 0 ? QString() : file.left(slash);
        const QString path = QStringLiteral("client/") + folder;
        // Only the executable at the top of the build folder takes the edition names; a file of
        // the same name in a subfolder has a longer relative path and does not match.
        const QStringList names = file == QLatin1String("VantrixZMT.exe") ? clientNames
                                                                           : QStringList{file.mid(slash + 1)};
        // Hashed and cut from the tree's own copy, so that a build folder changing meanwhile
        // cannot make the listing and the bytes served disagree.
        const QString copy = staged.path() + QLatin1Char('/') + wirePath(path, names.first(), version);
        copyFile(client + QLatin1Char('/') + file, copy);
        Entry entry;
        entry.path = path;
        entry.hashes = hashesOf(copy);
        // With chunkFrom at -1 ("off"), no file is chunked. Otherwise a file is chunked when its
        // size is at least chunkFrom, the boundary itself included.
        if (chunkFrom >= 0 && entry.hashes.size >= chunkFrom) {
            entry.chunked = true;
            entry.pieces = store.add(copy);
            // A list goes to a list file of the store when it exceeds either the per-file limit or
            // what is left of the manifest-wide budget; only inline lists spend budget. With
            // per-file limit L and budget 4L, a 3-piece file when 2 remain goes out, yet a later
            // 2-piece file still goes inline. So the order filesBelow returns decides which lists
            // stay inline.
            if (entry.pieces.size() > inlineChunks || entry.pieces.size() > inlineBudget)
                entry.listSha256 = store.addList(entry.pieces);
            else
                inlineBudget -= entry.pieces.size();
        }
        // Edition names after the first get their own byte copy in the tree; their entries share
        // hashes and chunk list, differing only in name.
        for (const QString &name : names) {
            if (name != names.first())
                copyFile(copy, staged.path() + QLatin1Char('/') + wirePath(path, name, version));
            entry.name = name;
            entries << entry;
        }
        // Recorded once, under the first name, so FetchCost counts an executable listed under
        // several editions only once.
        published << FetchCost::File{path, names.first(), entry.hashes.sha1, entry.hashes.size, entry.chunked,
                                     entry.pieces};
    }
    // Signed content names the request it answers: the version, the edition's key and how long
    // the signature holds, so that a genuine manifest cannot be served for another request.
    const QString expires =
        QDateTime::currentDateTimeUtc().addDays(validDays).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    const QString note = a.value(QStringLiteral("note"), QStringLiteral("Version %1").arg(version));
    // The empty key comes first and writes manifest.xml; each key from EditionGate::clientKeys()
    // writes manifest-<key>.xml. Every manifest holds the same entries and expiry and differs only
    // in its client attribute.
    for (const QString &key : QStringList{QString()} + EditionGate::clientKeys()) {
        const QString stem = staged.path() + QStringLiteral("/manifest") + (key.isEmpty() ? QString() : QLatin1Char('-') + key);
        const QByteArray manifest = manifestXml(version, key, expires, prefix, note, entries);
        writeBytes(stem + QStringLiteral(".xml"), manifest);
        // The signature is made over the very QByteArray just written, so it covers the file's
        // exact bytes.
        if (signer)
            writeBytes(stem + QStringLiteral(".sig"), signer->sign(manifest));
    }
    // Committed only after every manifest and signature is written, and before the tree is opened
    // to the workers.
    staged.commit();
    // openTree returns a folder above the tree that the workers cannot pass; this is only
    // reported, and publishing still succeeds.
    const QString closed = openTree(tree, workers);
    if (!closed.isEmpty())
        std::fprintf(stderr, "vx-publish: nginx's workers run as %s and cannot pass \"%s\" to reach the tree\n",
                     qPrintable(workers.user), qPrintable(closed));
    // Rewritten on each publish with the --port given this time, so another port here changes the
    // port the tree's configuration names.
    writeBytes(tree + QStringLiteral("/nginx.conf"), nginxConf(tree, port, workers));
    std::printf("published %s into %s%s\n", qPrintable(version), qPrintable(tree),
                signer ? qPrintable(QStringLiteral(", signed until ") + expires) : "");
    // Printed only when the store wrote objects on this run; a version whose chunks all exist
    // already prints no such line.
    if (store.written() > 0)
        std::printf("stored %d new object%s (%s) in %s/www/chunks\n", store.written(), store.written() == 1 ? "" : "s",
                    qPrintable(Sizes::human(store.writtenBytes())), qPrintable(tree));
    std::printf("%s\n", qPrintable(FetchCost::summary(versions, version, published, store)));
    return 0;
}
