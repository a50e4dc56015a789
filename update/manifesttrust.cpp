/*
 * Decodes pinned keys and the served signature under a strict base64 check, finds which pinned key
 * verifies the manifest bytes, and checks that signed content fits the request. The platform layer
 * does the P-256 work; these functions shape its inputs and read its answers. ManifestFetch uses
 * the first three before hand-over, and UpdateWork runs contentRefusal on the parsed manifest.
 */
#include "manifesttrust.h"

#include "platform/signature.h"

#include <QRegularExpression>

namespace ManifestTrust {

namespace {

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// Strict: a decoder that skips what it does not know would take a text that is no signature.
QByteArray strictBase64(const QByteArray &text)
{
    // The size must be a multiple of four, with padding only at the end: "abc=" passes, while
    // "a=bc" and "abc" fail.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9+/]*={0,2}$"));
    if (text.size() % 4 != 0 || !form.match(QString::fromLatin1(text)).hasMatch())
        return QByteArray();
    return QByteArray::fromBase64(text);
}

} // namespace

Keys decodeKeys(const QStringList &configured)
{
    Keys result;
    for (const QString &text : configured) {
        // A character outside Latin-1 becomes '?', which the strict check refuses. Each text ends
        // up in exactly one of the two lists, in configured order.
        const QByteArray key = strictBase64(text.toLatin1());
        if (text.isEmpty() || !Platform::isP256Key(bytesOf(key), static_cast<std::size_t>(key.size())))
            result.unreadable << text;
        else
            result.keys << key;
    }
    return result;
}

QByteArray signatureFrom(const QByteArray &reply)
{
    // A line end after the text is what a file served as it is brings along.
    QByteArray text = reply;
    // At most one "\n" and then one "\r" are removed, so "\n", "\r\n" or "\r" may end the line,
    // but "\n\n" may not.
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    const QByteArray signature = strictBase64(text);
    // 88 base64 characters with two "=" decode to 88 / 4 * 3 - 2 = 64 bytes; any other decoded
    // length gives an empty result.
    return signature.size() == static_cast<int>(Platform::p256SignatureSize) ? signature : QByteArray();
}

int signer(const QList<QByteArray> &keys, const QByteArray &manifest, const QByteArray &signature)
{
    // Keys are tried in configured order, and the first that verifies is reported.
    for (int i = 0; i < keys.size(); ++i) {
        if (Platform::verifyP256(bytesOf(keys.at(i)), static_cast<std::size_t>(keys.at(i).size()), bytesOf(manifest),
                                 static_cast<std::size_t>(manifest.size()), bytesOf(signature),
                                 static_cast<std::size_t>(signature.size())))
            return i;
    }
    return -1;
}

// The checks run in a fixed order, and only the first one that fails is named.
QString contentRefusal(const Manifest::Result &manifest, const QString &version, const QString &clientKey,
                       const QDateTime &nowUtc)
{
    // A signed manifest of another version or edition is genuine, only not the one asked for.
    if (manifest.version != version)
        return QStringLiteral("it is signed for version \"%1\", not the version asked for \"%2\"")
            .arg(manifest.version, version);
    if (!manifest.hasClient)
        return QStringLiteral("it names no client edition");
    if (manifest.client != clientKey)
        return QStringLiteral("it is signed for client edition \"%1\", not the one asked for \"%2\"")
            .arg(manifest.client, clientKey);
    // A literal "Z" is required, so a time with an offset such as "+02:00" is refused even though
    // Qt would parse it. The parse also rejects impossible dates that fit the pattern.
    static const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{1,3})?Z$"));
    const QDateTime expires = QDateTime::fromString(manifest.expires, Qt::ISODateWithMs);
    if (!utc.match(manifest.expires).hasMatch() || !expires.isValid())
        return QStringLiteral("its expiry \"%1\" is no UTC time").arg(manifest.expires);
    // The instant of expiry itself already counts as expired.
    if (nowUtc >= expires)
        return QStringLiteral("it expired at %1").arg(manifest.expires);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    for (const FileItem &item : manifest.items.files) {
        // A negative size means none was listed. Only lowercase hex of exactly 64 characters
        // counts as a SHA-256.
        if (item.size < 0 || !hex.match(item.sha256).hasMatch())
            return QStringLiteral("the file \"%1/%2\" lists no size or SHA-256").arg(item.path, item.name);
    }
    return QString();
}

} // namespace ManifestTrust
