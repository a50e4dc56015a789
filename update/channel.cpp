/*
 * Implements the channel rules declared in the header: a strict reader and a writer for the
 * one-element XML document, version ordering, the rollout bucket and the update decision. parse
 * runs parseError, which walks the XML tokens and hands the root element to readAttributes, and
 * the caller then checks the result with refusal before acting on it. decide builds on
 * compareVersions, which splits on dots and orders each pair of parts with comparePart, and on
 * inLine for the policy prefix. Apart from the function-local compiled regular expressions, no
 * state is shared between calls.
 */
#include "channel.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace Channel {

namespace {

// 1-4 parts of at most 9 digits: each part fits an int, and no version needs more.
bool versionForm(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    return form.match(text).hasMatch();
}

bool allDigits(const QString &text)
{
    // An empty string passes because no character fails; compareVersions never hands one over,
    // since it puts "0" in place of empty parts.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Numbers of any length as numbers, so a long part cannot overflow into a wrong order.
int comparePart(const QString &a, const QString &b)
{
    // A numeric part sorts before a textual one, so "9" is below "rc"; two textual parts compare
    // by code points.
    if (!allDigits(a) || !allDigits(b)) {
        if (allDigits(a) != allDigits(b))
            return allDigits(a) ? -1 : 1;
        return QString::compare(a, b, Qt::CaseSensitive);
    }
    // Leading zeros are skipped, then the longer digit run is the larger number, and equal lengths
    // compare character by character: "0010" against "9" becomes "10" against "9", length 2 beats
    // 1, result 1; "007" and "7" give 0.
    int i = 0, j = 0;
    while (i < a.size() && a.at(i) == QLatin1Char('0'))
        ++i;
    while (j < b.size() && b.at(j) == QLatin1Char('0'))
        ++j;
    const QStringRef x = a.midRef(i), y = b.midRef(j);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x.compare(y, Qt::CaseSensitive);
}

QString attributeError(const QString &name, const QString &value, const char *form)
{
    // Gives, for example: its rollout "150" is not a whole percentage from 0 to 100.
    return QStringLiteral("its %1 \"%2\" is not %3").arg(name, value, QLatin1String(form));
}

// Reads the channel element's attributes into doc; the reason when one is unknown or malformed.
QString readAttributes(const QXmlStreamReader &xml, Document *doc)
{
    // Only name, version and expires must appear; an absent rollout, minimum or allowDowngrade
    // keeps the Document default of 100, empty and false. The first bad or unknown attribute ends
    // the read with its reason, so doc may be left half filled; parse discards it then.
    bool hasName = false, hasVersion = false, hasExpires = false;
    for (const QXmlStreamAttribute &attribute : xml.attributes()) {
        // The qualified name is compared, so a prefixed attribute such as x:name counts as
        // unknown.
        const QString key = attribute.qualifiedName().toString();
        const QString value = attribute.value().toString();
        if (key == QLatin1String("name")) {
            if (!validName(value))
                return attributeError(key, value, "a channel name of 1-32 characters a-z, 0-9 and -");
            doc->channel = value;
            hasName = true;
        } else if (key == QLatin1String("version")) {
            if (!versionForm(value))
                return attributeError(key, value, "a version of 1-4 numbers");
            doc->version = value;
            hasVersion = true;
        } else if (key == QLatin1String("minimum")) {
            // An empty minimum is accepted and stored as empty, which decide reads as no minimum.
            if (!value.isEmpty() && !versionForm(value))
                return attributeError(key, value, "a version of 1-4 numbers");
            doc->minimum = value;
        } else if (key == QLatin1String("rollout")) {
            static const QRegularExpression percent(QStringLiteral("^[0-9]{1,3}$"));
            // The pattern allows up to three digits and the number check caps them: "100" passes,
            // "101" fails, "007" is read as 7.
            if (!percent.match(value).hasMatch() || value.toInt() > 100)
                return attributeError(key, value, "a whole percentage from 0 to 100");
            doc->rollout = value.toInt();
        } else if (key == QLatin1String("allowDowngrade")) {
            if (value != QLatin1String("true") && value != QLatin1String("false"))
                return attributeError(key, value, "\"true\" or \"false\"");
            doc->allowDowngrade = value == QLatin1String("true");
        } else if (key == QLatin1String("expires")) {
            static const QRegularExpression utc(
                QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{1,3})?Z$"));
            // Both checks are needed: the pattern insists on the date-time shape and the trailing
            // Z, and the parse rejects impossible values such as month 13 that the pattern lets
            // through.
            const QDateTime expires = QDateTime::fromString(value, Qt::ISODateWithMs);
            if (!utc.match(value).hasMatch() || !expires.isValid())
                return attributeError(key, value, "a UTC time such as 2027-01-12T00:00:00Z");
            // Stored in UTC so that refusal can compare it directly with the caller's UTC now.
            doc->expires = expires.toUTC();
            hasExpires = true;
        } else {
            return QStringLiteral("it has the unknown attribute \"%1\"").arg(key);
        }
    }
    if (!hasName)
        return QStringLiteral("it names no channel");
    if (!hasVersion)
        return QStringLiteral("it names no version");
    if (!hasExpires)
        return QStringLiteral("it has no expiry");
    return QString();
}

QString parseError(const QByteArray &text, Document *doc)
{
    // The size is checked before any parsing, so an oversized reply costs no XML work.
    if (text.size() > maxDocumentSize)
        return QStringLiteral("it is %1 bytes long, more than the %2 a channel document may be")
            .arg(text.size())
            .arg(maxDocumentSize);
    QXmlStreamReader xml(text);
    bool seen = false;
    // Every token kind the document may hold is listed; anything else, such as an entity
    // reference, ends the read at the default branch.
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::EndElement:
            break;
        case QXmlStreamReader::Characters:
            // Whitespace between tokens, such as the line end that write appends, is allowed; any
            // other text is not.
            if (!xml.isWhitespace())
                return QStringLiteral("the channel element holds text");
            break;
        case QXmlStreamReader::StartElement: {
            const QString name = xml.qualifiedName().toString();
            // The reader itself refuses a second root; what comes here is a child.
            if (seen)
                return QStringLiteral("the channel element holds the element <%1>").arg(name);
            // A namespace on the element, by prefix or by default, or a namespace declaration on
            // it counts as a wrong root.
            if (name != QLatin1String("channel") || !xml.namespaceUri().isEmpty()
                || !xml.namespaceDeclarations().isEmpty())
                return QStringLiteral("its root element is <%1>, not <channel>").arg(name);
            seen = true;
            const QString bad = readAttributes(xml, doc);
            if (!bad.isEmpty())
                return bad;
            break;
        }
        // After a well-formedness error the reader is at its end, so the loop stops and the
        // hasError check below reports the error with its position.
        case QXmlStreamReader::Invalid:
            break;
        case QXmlStreamReader::DTD:
            // Its entities are what a hostile server would use; the maker's tool writes none.
            return QStringLiteral("it holds a document type declaration");
        case QXmlStreamReader::Comment:
            return QStringLiteral("it holds a comment");
        case QXmlStreamReader::ProcessingInstruction:
            return QStringLiteral("it holds a processing instruction");
        default:
            return QStringLiteral("it holds %1, which a channel document does not").arg(xml.tokenString());
        }
    }
    if (xml.hasError())
        return QStringLiteral("it is no well-formed XML: %1 (line %2, column %3)")
            .arg(xml.errorString())
            .arg(xml.lineNumber())
            .arg(xml.columnNumber());
    // Covers the case where no element was reached yet the reader reported no error.
    if (!seen)
        return QStringLiteral("it has no channel element");
    return QString();
}

// "3.1" and "3.1." both take 3.1 and 3.1.x, never 3.10.
bool inLine(const QString &version, QString prefix)
{
    // Dropping a trailing dot makes both prefix forms test alike: "3.1" then matches "3.1" exactly
    // or "3.1.4" by its "3.1." start, while "3.10" matches neither.
    if (prefix.endsWith(QLatin1Char('.')))
        prefix.chop(1);
    return version == prefix || version.startsWith(prefix + QLatin1Char('.'));
}

} // namespace

bool validName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^[a-z0-9-]{1,32}$"));
    return form.match(name).hasMatch();
}

int compareVersions(const QString &a, const QString &b)
{
    // An empty text or an empty part, as in "3..1", reads as 0, and the shorter list is padded
    // with "0": "3.0" against "3.0.0" compares 3/3, 0/0 and 0/0 and gives 0.
    const QStringList x = a.split(QLatin1Char('.'));
    const QStringList y = b.split(QLatin1Char('.'));
    const QString zero = QStringLiteral("0");
    for (int i = 0; i < qMax(x.size(), y.size()); ++i) {
        const QString p = i < x.size() && !x.at(i).isEmpty() ? x.at(i) : zero;
        const QString q = i < y.size() && !y.at(i).isEmpty() ? y.at(i) : zero;
        const int order = comparePart(p, q);
        if (order != 0)
            return order;
    }
    return 0;
}

bool parse(const QByteArray &text, Document *doc, QString *why)
{
    // Parsing into a local and copying only on success keeps *doc untouched by a failed read, even
    // though readAttributes may fill its argument part way.
    Document read;
    const QString error = parseError(text, &read);
    // When why is given it is always written: cleared on success, the reason on failure.
    if (why)
        *why = error;
    if (!error.isEmpty())
        return false;
    *doc = read;
    return true;
}

QByteArray write(const Document &doc)
{
    // The writer does the quoting; the declaration and the line ends are ours, one each.
    QByteArray element;
    QXmlStreamWriter xml(&element);
    // writeEmptyElement yields a self-closing <channel .../>, which parseError accepts as the
    // element with no children; no start document is written, so the writer adds no declaration of
    // its own.
    xml.writeEmptyElement(QStringLiteral("channel"));
    xml.writeAttribute(QStringLiteral("name"), doc.channel);
    xml.writeAttribute(QStringLiteral("version"), doc.version);
    // rollout is always written, even at its default of 100, while minimum is written only when
    // set.
    xml.writeAttribute(QStringLiteral("rollout"), QString::number(doc.rollout));
    if (!doc.minimum.isEmpty())
        xml.writeAttribute(QStringLiteral("minimum"), doc.minimum);
    xml.writeAttribute(QStringLiteral("allowDowngrade"),
                       doc.allowDowngrade ? QStringLiteral("true") : QStringLiteral("false"));
    const QDateTime expires = doc.expires.toUTC();
    // A whole-second time is written without a fraction and one with milliseconds keeps them; both
    // forms match the expires pattern in readAttributes.
    xml.writeAttribute(QStringLiteral("expires"),
                       expires.time().msec() ? expires.toString(Qt::ISODateWithMs) : expires.toString(Qt::ISODate));
    xml.writeEndDocument();
    // trimmed strips any whitespace the writer put around the element, leaving exactly the
    // declaration line, the element and one line end.
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + element.trimmed() + '\n';
}

QString refusal(const Document &doc, const QString &askedChannel, const QDateTime &nowUtc)
{
    // The channel is checked before expiry, so a document for another channel is reported as such
    // even when it has also expired.
    if (doc.channel != askedChannel)
        return QStringLiteral("the document is for channel %1, not %2").arg(doc.channel, askedChannel);
    if (!doc.expires.isValid())
        return QStringLiteral("the document has no expiry");
    // The expiry instant itself already counts as expired.
    if (nowUtc >= doc.expires)
        return QStringLiteral("the document expired at %1").arg(doc.expires.toUTC().toString(Qt::ISODate));
    return QString();
}

int bucket(const QString &machineGuid, const QString &channel, const QString &version)
{
    // Lower-casing the GUID puts upper- and lower-case spellings of the same machine in the same
    // bucket; the channel and version in the text give each release its own ordering of machines.
    const QString text = machineGuid.toLower() + QLatin1Char('\n') + channel + QLatin1Char('\n') + version;
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    const auto byte = [&digest](int i) { return static_cast<quint32>(static_cast<unsigned char>(digest.at(i))); };
    // If the first four digest bytes were 00 00 01 65, number would be 357 and the bucket 57.
    const quint32 number = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    return static_cast<int>(number % 100);
}

Decision decide(const QString &installed, const Document &doc, int bucket, const Policy &policy)
{
    // The two lambdas fill the shared decision and return a copy of it, so each branch ends with
    // one return.
    Decision decision;
    const auto upToDate = [&]() {
        decision.outcome = Decision::UpToDate;
        decision.line = QStringLiteral("up to date: %1").arg(installed);
        return decision;
    };
    const auto update = [&]() {
        decision.outcome = Decision::Update;
        decision.target = doc.version;
        decision.line = QStringLiteral("update available: %1").arg(doc.version);
        return decision;
    };
    if (!policy.updatesEnabled) {
        decision.outcome = Decision::TurnedOff;
        decision.line = QStringLiteral("turned off by policy");
        return decision;
    }
    // Equal versions are up to date before the prefix is looked at, so a machine already on a
    // version outside the prefix is not reported as held.
    const int order = compareVersions(installed, doc.version);
    if (order == 0)
        return upToDate();
    // The prefix check comes before the direction, so it blocks downgrades as well as upgrades.
    if (!policy.targetVersionPrefix.isEmpty() && !inLine(doc.version, policy.targetVersionPrefix)) {
        decision.outcome = Decision::HeldByPolicy;
        decision.line = QStringLiteral("held by policy: %1 does not start with %2")
                            .arg(doc.version, policy.targetVersionPrefix);
        return decision;
    }
    // A higher installed version whose document refuses downgrades is reported as up to date, not
    // held.
    if (order > 0)
        return doc.allowDowngrade ? update() : upToDate();
    // A machine below the minimum has something it must not keep, whatever the rollout.
    if (!doc.minimum.isEmpty() && compareVersions(installed, doc.minimum) < 0)
        return update();
    // With rollout 25, buckets 0-24 update and 25-99 are held back; rollout 0 holds every machine
    // not below the minimum, and rollout 100 takes all.
    if (bucket < doc.rollout)
        return update();
    decision.outcome = Decision::HeldBack;
    decision.line = QStringLiteral("held back: %1 is rolling out to %2 %")
                        .arg(doc.version, QString::number(doc.rollout));
    return decision;
}

} // namespace Channel
