/*
 * Offers a published version on a release channel, or lists what each channel was given. release
 * checks every option, with the core's channel reader judging versions, then writes one channel
 * document and signs it when a key is given. The document goes first into the channel's numbered
 * history under releases/<name>/ and then into the served place under www/channels/. Each file is
 * written under a temporary dot name, synced and renamed into place, and a lock on the history
 * folder keeps concurrent releases from sharing a sequence number. Last, nginx.conf is regenerated
 * on the port it already had.
 */
#include "release.h"

#include "nginxconf.h"
#include "signing.h"
#include "toolkit.h"

#include "channel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Toolkit;

namespace {

const char *const kReleaseHelp = R"(usage: vx-publish release --out <update tree> --channel <name> --version <version>
                          [--rollout <percent, default 100>] [--minimum <version>] [--allow-downgrade]
                          [--sign-key <update-key.pem>] [--valid-days <days, default 30>]
       vx-publish release --list --out <update tree> [--channel <name>]

Offers a version already published into the tree on a release channel (1-32 characters a-z, 0-9
and -, as stable or beta):
  <tree>/www/channels/<name>.xml   the channel document the updaters read, served by nginx as
                                   /channels/<name>.xml, cacheable for a minute
  <tree>/www/channels/<name>.sig   with --sign-key: its signature, as /channels/<name>.sig; a
                                   release without --sign-key removes the old one
  <tree>/releases/<name>/NNNN.xml  every document the channel was given, numbered from 0001, with
                                   NNNN.sig when signed; not served
The version is 1-4 numbers (3.0.2). --rollout is the whole percentage of machines that take it
now; each machine's place in the rollout is fixed for the release, so raising the percentage
only adds machines. A machine below --minimum (at most --version) takes it at once, whatever the
rollout. With --allow-downgrade a machine above the version goes back to it. The document expires
--valid-days after the release (UTC); release again before then, as an updater acts on no
expired document. Signed as manifests are: ECDSA P-256, SHA-256, over the exact bytes served.
The tree's nginx.conf is written again, keeping its port, so that a tree published before
channels existed serves them once nginx reloads it.

--list prints each channel's documents, oldest first: sequence number, version, rollout,
minimum, whether it allows going back, expiry, signed or not, and which one is served.
)";

// What the tree cannot take: one line, exit code 1, before anything is written.
[[noreturn]] void refuse(const QString &message)
{
    // The prefix is the application name that main sets before calling release.
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::exit(1);
}

// The core's reader is the judge of what a channel document may say, so the tool never writes a
// version an updater would refuse to read.
bool channelVersion(const QString &version)
{
    // Every probe field other than the version must be one parse accepts, or every version would
    // be refused. The expiry is a fixed instant, so the text written does not depend on the clock.
    Channel::Document probe;
    probe.channel = QStringLiteral("probe");
    probe.version = version;
    probe.expires = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    Channel::Document read;
    return Channel::parse(Channel::write(probe), &read, nullptr);
}

QString stamp(const QDateTime &time)
{
    // Converted to UTC first, so the trailing Z holds whatever time spec the caller's value has.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

// The bytes under a temporary name beside path, so that a rename puts them in place at once. The
// leading dot keeps them out of nginx's channel location.
QString staged(const QString &path, const QByteArray &bytes)
{
    // For www/channels/stable.xml in process 4242, this is www/channels/.stable.xml.partial-4242.
    // It lies in the same folder, so the later rename stays within one file system, and the
    // process id keeps two runs apart.
    const QFileInfo info(path);
    const QString temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName()
        + QStringLiteral(".partial-%1").arg(QCoreApplication::applicationPid());
    QFile file(temporary);
    // Synced before returning, so the bytes are on disk before a rename can make them visible
    // under the final name; any failed step ends the tool.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()
        || ::fsync(file.handle()) != 0)
        fail(QStringLiteral("cannot write \"%1\"").arg(temporary));
    return temporary;
}

void moveInto(const QString &temporary, const QString &path)
{
    // rename replaces an existing target in one step, so a reader finds either the old file or the
    // new one whole.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        fail(QStringLiteral("cannot move \"%1\" to \"%2\"").arg(temporary, path));
}

// Held until the tool ends. Two makers releasing on one channel at once would otherwise take the
// same sequence number, or pair one's document with the other's signature.
void lockHistory(const QString &folder)
{
    // The descriptor is not closed, which is what keeps the lock until exit. flock without LOCK_NB
    // waits for a concurrent release to finish instead of failing.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        fail(QStringLiteral("cannot lock \"%1\"").arg(folder));
}

// The channel's numbered documents, oldest first.
QVector<int> sequences(const QString &history)
{
    // Only four-digit names count; a file such as notes.xml or 10000.xml is skipped.
    static const QRegularExpression numbered(QStringLiteral("^([0-9]{4})\\.xml$"));
    QVector<int> found;
    // Name order is numeric order here because the numbers are zero-padded to one width: 0009
    // sorts before 0010.
    for (const QString &name : QDir(history).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name)) {
        const QRegularExpressionMatch match = numbered.match(name);
        if (match.hasMatch())
            found << match.captured(1).toInt();
    }
    return found;
}

QString numbered(const QString &history, int sequence, const char *suffix)
{
    // Sequence 7 with ".sig" gives <history>/0007.sig.
    return history + QStringLiteral("/%1").arg(sequence, 4, 10, QLatin1Char('0')) + QLatin1String(suffix);
}

void requireTree(const QString &tree)
{
    // Only the presence of www/versions is checked.
    if (!QFileInfo(tree + QStringLiteral("/www/versions")).isDir())
        refuse(QStringLiteral("\"%1\" is no update tree: it has no www/versions").arg(tree));
}

// Lists each channel whose folder under releases/ has a valid name, narrowed to one when only is
// set. For each, it prints the numbered documents with their fields, or why they cannot be read.
int listReleases(const QString &tree, const QString &only)
{
    requireTree(tree);
    QStringList channels;
    for (const QString &name : QDir(tree + QStringLiteral("/releases")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (Channel::validName(name) && (only.isEmpty() || name == only))
            channels << name;
    }
    if (channels.isEmpty()) {
        std::printf("no channel released in %s\n", qPrintable(tree));
        return 0;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &name : channels) {
        const QString history = tree + QStringLiteral("/releases/") + name;
        QFile servedFile(tree + QStringLiteral("/www/channels/") + name + QStringLiteral(".xml"));
        // A missing or unreadable served file gives empty bytes, and then no entry is marked
        // served.
        const QByteArray served = servedFile.open(QIODevice::ReadOnly) ? servedFile.readAll() : QByteArray();
        const QVector<int> found = sequences(history);
        // The newest copy of the served bytes is the one served.
        int servedAt = -1;
        QVector<QByteArray> texts;
        for (const int sequence : found) {
            QFile file(numbered(history, sequence, ".xml"));
            // At most maxDocumentSize + 1 bytes are read, so an oversized file is cut one byte
            // past the limit rather than read whole.
            texts << (file.open(QIODevice::ReadOnly) ? file.read(Channel::maxDocumentSize + 1) : QByteArray());
            // servedAt is overwritten on each match, so when two documents hold the same bytes,
            // the higher number is marked.
            if (!served.isEmpty() && texts.last() == served)
                servedAt = sequence;
        }
        std::printf("%s\n", qPrintable(name));
        for (int i = 0; i < found.size(); ++i) {
            const int sequence = found.at(i);
            Channel::Document doc;
            QString why;
            QString line = QStringLiteral("  %1  ").arg(sequence, 4, 10, QLatin1Char('0'));
            if (!Channel::parse(texts.at(i), &doc, &why)) {
                line += QStringLiteral("unreadable: ") + why;
            } else {
                // The two int arg calls fill %1 and %2; the multi-string arg then fills %3 to %7
                // in order. A document shows as expired once now reaches its expiry.
                line += QStringLiteral("%1  rollout %2 %  minimum %3  rollback %4  %5 %6  %7")
                            .arg(doc.version)
                            .arg(doc.rollout)
                            .arg(doc.minimum.isEmpty() ? QStringLiteral("-") : doc.minimum,
                                 doc.allowDowngrade ? QStringLiteral("allowed") : QStringLiteral("no"),
                                 now >= doc.expires ? QStringLiteral("expired") : QStringLiteral("expires"),
                                 stamp(doc.expires),
                                 QFileInfo(numbered(history, sequence, ".sig")).isFile() ? QStringLiteral("signed")
                                                                                         : QStringLiteral("unsigned"));
            }
            if (sequence == servedAt)
                line += QStringLiteral("  served");
            std::printf("%s\n", qPrintable(line));
        }
    }
    return 0;
}

} // namespace

// Parses the release options and hands --list to listReleases. Otherwise it validates everything,
// writes the document into the history and then the served folder, and rewrites nginx.conf.
int release(const QStringList &arguments)
{
    // The two switches take no value, which Arguments does not know of.
    QStringList rest{arguments.first()};
    bool list = false, allowDowngrade = false;
    // mid(2) skips the program name and the word release. The two switches are taken out wherever
    // they stand, and the rest keeps the program name in front for Arguments.
    for (const QString &arg : arguments.mid(2)) {
        if (arg == QLatin1String("--list"))
            list = true;
        else if (arg == QLatin1String("--allow-downgrade"))
            allowDowngrade = true;
        else
            rest << arg;
    }
    const Arguments a(rest, {"help", "out", "channel", "version", "rollout", "minimum", "sign-key", "valid-days"});
    if (a.has(QStringLiteral("help"))) {
        std::fputs(kReleaseHelp, stdout);
        return 0;
    }
    const QString tree = QDir::cleanPath(QFileInfo(a.required(QStringLiteral("out"))).absoluteFilePath());
    // The channel is optional for --list, where an empty name means every channel, and required
    // otherwise; a given name must pass the core's check either way.
    const QString name = list ? a.value(QStringLiteral("channel")) : a.required(QStringLiteral("channel"));
    if (!name.isEmpty() && !Channel::validName(name))
        wrongUsage(QStringLiteral("the channel name \"%1\" must be 1-32 characters a-z, 0-9 and -").arg(name));
    if (list) {
        // --list refuses any release-only option, --allow-downgrade included, rather than ignoring
        // it.
        bool others = allowDowngrade;
        for (const char *option : {"version", "rollout", "minimum", "sign-key", "valid-days"})
            others = others || a.has(QLatin1String(option));
        if (others)
            wrongUsage(QStringLiteral("--list takes only --out and --channel"));
        return listReleases(tree, name);
    }

    const QString version = a.required(QStringLiteral("version"));
    if (!channelVersion(version))
        wrongUsage(QStringLiteral("--version \"%1\" must be a version of 1-4 numbers, as 3.0.2").arg(version));
    int rollout = 100;
    if (a.has(QStringLiteral("rollout"))) {
        static const QRegularExpression percent(QStringLiteral("^[0-9]{1,3}$"));
        const QString given = a.value(QStringLiteral("rollout"));
        // Allows one to three digits, then at most 100: 0 passes, while 101 and -5 do not.
        if (!percent.match(given).hasMatch() || given.toInt() > 100)
            wrongUsage(QStringLiteral("--rollout must be a whole percentage from 0 to 100"));
        rollout = given.toInt();
    }
    const QString minimum = a.value(QStringLiteral("minimum"));
    if (a.has(QStringLiteral("minimum"))) {
        if (!channelVersion(minimum))
            wrongUsage(QStringLiteral("--minimum \"%1\" must be a version of 1-4 numbers, as 3.0.1").arg(minimum));
        // A result above 0 means --minimum is higher than --version; an equal minimum passes.
        if (Channel::compareVersions(minimum, version) > 0)
            wrongUsage(QStringLiteral("--minimum %1 is above --version %2").arg(minimum, version));
    }
    bool daysOk = false;
    const int validDays = a.value(QStringLiteral("valid-days"), QStringLiteral("30")).toInt(&daysOk);
    if (!daysOk || validDays < 1 || validDays > 3650)
        wrongUsage(QStringLiteral("--valid-days must be a number of days from 1 to 3650"));
    // The tree is checked only after the options, so usage mistakes are reported before a wrong
    // --out.
    requireTree(tree);
    // Only a version updaters can fetch: its manifest is what they ask for next.
    if (!QFileInfo(tree + QStringLiteral("/www/versions/") + version + QStringLiteral("/manifest.xml")).isFile())
        refuse(QStringLiteral("version %1 is not published in \"%2\"; publish it first").arg(version, tree));
    std::unique_ptr<Signing::Signer> signer;
    // Loaded before any folder is created or written.
    if (a.has(QStringLiteral("sign-key")))
        signer = std::make_unique<Signing::Signer>(a.required(QStringLiteral("sign-key")));
    const WorkerAccount workers = workerAccount();

    Channel::Document doc;
    doc.channel = name;
    doc.version = version;
    doc.rollout = rollout;
    doc.minimum = minimum;
    doc.allowDowngrade = allowDowngrade;
    // Built from whole seconds, so the expiry in the document and the one printed at the end are
    // the same instant.
    doc.expires = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC).addDays(validDays);
    const QByteArray text = Channel::write(doc);
    // The history copy and the served copy get these same bytes, and the signature is made over
    // them.
    const QByteArray signature = signer ? signer->sign(text) : QByteArray();

    const QString servedDir = tree + QStringLiteral("/www/channels");
    const QString history = tree + QStringLiteral("/releases/") + name;
    if (!QDir().mkpath(servedDir) || !QDir().mkpath(history))
        fail(QStringLiteral("cannot create the channel folders in \"%1\"").arg(tree));
    // Locked before the history is read, so the number chosen and the files written fall under one
    // lock.
    lockHistory(history);
    const QVector<int> earlier = sequences(history);
    // The next number follows the highest present, and gaps are not filled: with 0001 and 0003
    // present, the next is 0004.
    const int sequence = earlier.isEmpty() ? 1 : earlier.last() + 1;
    // A fifth digit would not match the four-digit pattern in sequences, so 10000.xml would go
    // unseen and the numbering would repeat; the history is refused as full instead.
    if (sequence > 9999)
        fail(QStringLiteral("the history of channel %1 is full: move %2 away").arg(name, history));
    // The audit trail first, so that every document ever served is in it.
    if (signer)
        moveInto(staged(numbered(history, sequence, ".sig"), signature), numbered(history, sequence, ".sig"));
    moveInto(staged(numbered(history, sequence, ".xml"), text), numbered(history, sequence, ".xml"));

    const QString document = servedDir + QLatin1Char('/') + name + QStringLiteral(".xml");
    const QString signatureFile = servedDir + QLatin1Char('/') + name + QStringLiteral(".sig");
    const QString newDocument = staged(document, text);
    const QString newSignature = signer ? staged(signatureFile, signature) : QString();
    // Readable to nginx's workers before either is served under its own name.
    const QString closed = openTree(tree, workers);
    // The signature goes in place just before its document, never after: an updater reads the
    // document first, so one that gets the new document gets its signature too. One that read
    // the old document an instant before finds a signature that does not verify and refuses it,
    // as it refuses any, until it asks again. Unsigned, the old signature goes first likewise.
    if (signer)
        moveInto(newSignature, signatureFile);
    else if (QFileInfo::exists(signatureFile) && !QFile::remove(signatureFile))
        fail(QStringLiteral("cannot remove the old signature \"%1\"").arg(signatureFile));
    moveInto(newDocument, document);

    if (!closed.isEmpty())
        std::fprintf(stderr, "vx-publish: nginx's workers run as %s and cannot pass \"%s\" to reach the tree\n",
                     qPrintable(workers.user), qPrintable(closed));
    // Written again so that a tree from before channels serves them; nginx reads it on reload.
    const QString confPath = tree + QStringLiteral("/nginx.conf");
    // Returns 0 when the tree has no configuration this tool wrote; then 8080, the publish
    // default, is used.
    const int port = listenedPort(tree);
    QFile oldConf(confPath);
    const QByteArray before = oldConf.open(QIODevice::ReadOnly) ? oldConf.readAll() : QByteArray();
    const QByteArray conf = nginxConf(tree, port > 0 ? port : 8080, workers);
    // Written only when the bytes differ; the reload hint appears only when a configuration
    // existed before.
    if (conf != before) {
        moveInto(staged(confPath, conf), confPath);
        if (!before.isEmpty())
            std::fprintf(stderr, "vx-publish: %s changed; reload nginx: nginx -p %s -c %s -s reload\n",
                         qPrintable(confPath), qPrintable(tree), qPrintable(confPath));
    }

    // The parenthesised terms appear only for a minimum or an allowed rollback, e.g. "released
    // 3.0.2 on stable to 20 % (minimum 3.0.1), signed until …".
    QStringList terms;
    if (!minimum.isEmpty())
        terms << QStringLiteral("minimum ") + minimum;
    if (allowDowngrade)
        terms << QStringLiteral("rollback allowed");
    std::printf("released %s on %s to %d %%%s, %s %s\n", qPrintable(version), qPrintable(name), rollout,
                terms.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + terms.join(QStringLiteral(", ")) + QLatin1Char(')')),
                signer ? "signed until" : "unsigned, valid until", qPrintable(stamp(doc.expires)));
    return 0;
}
