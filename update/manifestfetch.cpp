/*
 * Fetches the manifest and, when keys are pinned, its signature as two transfers running side by
 * side, and hands the manifest on only after the signature checks out. Each transfer's readyRead
 * handler appends to its own buffer under a cap. Its finished handler drains the last bytes by
 * calling that data handler once more, then sets its arrival flag, and whichever of the two
 * finishes second calls verifyAndHandOver. The shared ended flag is set by cancel, by either
 * failure path and by the hand-over, and it keeps any later path from emitting a second signal.
 */
#include "manifestfetch.h"

#include "inflater.h"
#include "net/session.h"

#include <QLoggingCategory>
#include <QUrl>

Q_DECLARE_LOGGING_CATEGORY(updateNet)

namespace {

// A real manifest is some hundred kilobytes; counted after any transfer encoding is undone.
constexpr qint64 manifestCap = 16 * 1024 * 1024;

// The signature is one base64 line of 88 characters.
constexpr qint64 signatureCap = 4 * 1024;

} // namespace

// Failures the session names are checked before the status, so a certificate failure is told as
// Untrusted whatever status came with it; status 0 means no HTTP answer was read at all.
FailureCause::Cause causeOf(const Net::Transfer &t)
{
    switch (t.failure()) {
    case Net::Failure::ProxyUnreachable:
        return FailureCause::ProxyUnreachable;
    case Net::Failure::ProxyRefused:
        return FailureCause::ProxyRefused;
    case Net::Failure::Certificate:
        return FailureCause::Untrusted;
    case Net::Failure::InsecureRedirect:
        return FailureCause::InsecureRedirect;
    default:
        break;
    }
    if (t.status() == 404 || t.status() == 410)
        return FailureCause::NotOnServer;
    return t.status() == 0 ? FailureCause::ServerUnreachable : FailureCause::Unknown;
}

ManifestFetch::ManifestFetch(Net::Session *network, const QStringList &publicKeys, QObject *parent)
    : QObject(parent)
    , network(network)
    , publicKeys(publicKeys)
{
}

ManifestFetch::~ManifestFetch()
{
    cancel();
}

// Without pinned keys only the manifest is asked for: trust stays empty, no signature transfer
// exists, and manifestDone hands over alone.
void ManifestFetch::start(const QString &url)
{
    // Decoded here, as it arrives, under the cap: a small hostile block can hold a gigabyte.
    manifest = network->get(QUrl(url, QUrl::TolerantMode), { { "Accept-Encoding", "gzip, deflate" } });
    connect(manifest, &Net::Transfer::readyRead, this, &ManifestFetch::manifestData);
    connect(manifest, &Net::Transfer::finished, this, &ManifestFetch::manifestDone);
    if (!verifying()) {
        qCWarning(updateNet) << "updates are not verified: service.ini pins no public key";
        return;
    }
    trust = ManifestTrust::decodeKeys(publicKeys);
    // Left out, not ignored: with only unreadable keys nothing verifies, rather than everything.
    for (const QString &text : qAsConst(trust.unreadable))
        qCWarning(updateNet) << "a public key in service.ini is no P-256 key and is not used:" << text;
    // The signature is asked for at the same URL with "&signature=1" appended, uncompressed, so
    // its bytes are the base64 text itself.
    signature = network->get(QUrl(url + QStringLiteral("&signature=1"), QUrl::TolerantMode),
                             { { "Accept-Encoding", "identity" } });
    connect(signature, &Net::Transfer::readyRead, this, &ManifestFetch::signatureData);
    connect(signature, &Net::Transfer::finished, this, &ManifestFetch::signatureDone);
}

// ended is set first, so fail and refuse do nothing afterwards. Disconnecting before abort keeps
// the abort from running a finished handler, and nulling the pointers makes a second call do
// nothing more.
void ManifestFetch::cancel()
{
    ended = true;
    for (Net::Transfer **open : { &manifest, &signature }) {
        if (*open) {
            (*open)->disconnect(this);
            (*open)->abort();
            (*open)->deleteLater();
            *open = nullptr;
        }
    }
}

void ManifestFetch::watch(int window)
{
    // Only a transfer still open is judged: each finished handler nulls its pointer. A stalled
    // manifest fails with ServerUnreachable, while a stalled signature is refused as unverified.
    if (manifest && manifestRate.stalled(window)) {
        qCWarning(updateNet) << "manifest stalled: less than" << minBytesPerSecond << "bytes a second for" << window
                             << "s";
        fail(FailureCause::ServerUnreachable);
        return;
    }
    // A signature is far below the rate: one that is not in within the window is stalled.
    if (signature && signatureRate.stalled(window))
        refuse(QStringLiteral("no signature within %1 s").arg(window));
}

void ManifestFetch::manifestData()
{
    if (ended)
        return;
    const QByteArray piece = manifest->readAll();
    manifestRate.add(piece.size());
    const QByteArray encoding = manifest->rawHeader("Content-Encoding").trimmed().toLower();
    bool taken = false;
    if (encoding.isEmpty() || encoding == "identity") {
        // Plain bytes are taken whole or not at all: a piece that would cross the cap fails the
        // fetch rather than being cut.
        taken = manifestBytes.size() + piece.size() <= manifestCap;
        if (taken)
            manifestBytes += piece;
    } else if (encoding == "gzip" || encoding == "deflate" || encoding == "x-gzip") {
        // Made at the first compressed piece and kept across pieces, so a stream split over many
        // readyRead calls decodes as one.
        if (!inflater)
            inflater = std::make_unique<Inflater>();
        taken = inflater->add(piece, manifestBytes, manifestCap);
    } else {
        qCWarning(updateNet) << "manifest in an encoding not asked for:" << encoding;
        fail(FailureCause::Unknown);
        return;
    }
    if (!taken) {
        qCWarning(updateNet) << "manifest damaged or larger than" << manifestCap << "bytes";
        fail(FailureCause::Unknown);
    }
}

// The pointer is taken out first, so no other path aborts or deletes it. It is set back only while
// manifestData reads the bytes still buffered in the reply, then cleared again.
void ManifestFetch::manifestDone()
{
    Net::Transfer *done = std::exchange(manifest, nullptr);
    done->deleteLater();
    if (done->failed()) {
        qCWarning(updateNet).noquote() << "manifest:" << done->errorString();
        // A server that answers "not found" does not have the version: asking again cannot help.
        fail(causeOf(*done));
        return;
    }
    manifest = done;
    manifestData();
    manifest = nullptr;
    // The final drain may itself have failed the fetch.
    if (ended)
        return;
    if (inflater && !inflater->complete()) {
        qCWarning(updateNet) << "manifest's compressed stream ends early";
        fail(FailureCause::Unknown);
        return;
    }
    manifestIn = true;
    // Hands over when no signature is awaited or the signature is already in; otherwise
    // signatureDone does it.
    if (!verifying() || signatureIn)
        verifyAndHandOver();
}

void ManifestFetch::signatureData()
{
    if (ended)
        return;
    const QByteArray piece = signature->readAll();
    signatureRate.add(piece.size());
    const QByteArray encoding = signature->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        refuse(QStringLiteral("the signature arrived in an encoding not asked for"));
        return;
    }
    // Checked before appending, so signatureBytes never grows past signatureCap.
    if (signatureBytes.size() + piece.size() > signatureCap) {
        refuse(QStringLiteral("the signature reply is larger than %1 bytes").arg(signatureCap));
        return;
    }
    signatureBytes += piece;
}

void ManifestFetch::signatureDone()
{
    Net::Transfer *done = std::exchange(signature, nullptr);
    done->deleteLater();
    if (done->failed()) {
        refuse(QStringLiteral("no signature: ") + done->errorString());
        return;
    }
    // Same drain as in manifestDone: restored for one read, then cleared.
    signature = done;
    signatureData();
    signature = nullptr;
    if (ended)
        return;
    signatureIn = true;
    if (manifestIn)
        verifyAndHandOver();
}

void ManifestFetch::verifyAndHandOver()
{
    // Checked on the bytes as they arrived, before anything in them is believed.
    if (verifying()) {
        // The signature covers the manifest bytes after any transfer encoding is undone, so a
        // server compressing the reply does not break it.
        const QByteArray signed_ = ManifestTrust::signatureFrom(signatureBytes);
        if (signed_.isEmpty()) {
            refuse(QStringLiteral("the signature reply is no base64 P-256 signature"));
            return;
        }
        const int by = ManifestTrust::signer(trust.keys, manifestBytes, signed_);
        if (by < 0) {
            refuse(QStringLiteral("the signature is by none of the %1 pinned keys, or the manifest was changed")
                       .arg(trust.keys.size()));
            return;
        }
        // The index is shown counting from one.
        qCDebug(updateNet) << "manifest signed by pinned key" << by + 1;
    }
    // ended is set before the signal, so nothing raised during or after the receiver's handling
    // emits a failure as well.
    ended = true;
    // The buffer is moved out, leaving manifestBytes empty.
    emit arrived(std::exchange(manifestBytes, QByteArray()));
}

void ManifestFetch::fail(FailureCause::Cause cause)
{
    if (ended)
        return;
    cancel();
    emit failed(cause, false);
}

// Every signature problem, a network failure of its request included, is reported as Unverified
// with unverified true.
void ManifestFetch::refuse(const QString &why)
{
    if (ended)
        return;
    qCWarning(updateNet).noquote() << "manifest not verified:" << why;
    cancel();
    emit failed(FailureCause::Unverified, true);
}
