/*
 * Tests the Channel functions from channel.h as a QtTest suite: name checks, numeric version
 * order, the update decision, reading and writing channel documents, refusing stale or mismatched
 * documents, and rollout buckets. The helpers in the anonymous namespace build documents in two
 * forms. Raw XML text goes to Channel::parse. Channel::Document values go to decide, write and
 * refusal. Each data-driven slot pairs with a `_data` table whose columns it fetches by name and
 * type, so a column added to one must be fetched in the other. writesWhatItReads ties write and
 * parse together, so a new Document field needs checking in both.
 */
#include "channel.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <QtTest>

#include <cmath>

// Release channels: which version a machine takes from a channel document, what a document may
// look like, and how machines are spread over a rollout.

namespace {

// Prefixed to every document built by channelElement; some rows in reads_data leave it out to show
// that parse does without it.
const QByteArray declaration = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
// One complete, valid attribute set that most rows start from. writesWhatItReads expects
// Channel::write to produce exactly channelElement of this text, so attribute order and single
// spacing here must match the writer's output byte for byte.
const QByteArray soundAttributes = QByteArrayLiteral(
    "name=\"stable\" version=\"3.0.3\" rollout=\"25\" minimum=\"3.0.1\" allowDowngrade=\"false\" "
    "expires=\"2027-01-12T00:00:00Z\"");

// Wraps the attributes in a self-closing <channel> element after the declaration, ending with one
// newline, as the writer's output is compared against it.
QByteArray channelElement(const QByteArray &attributes)
{
    return declaration + "<channel " + attributes + "/>\n";
}

// The sound document with one attribute's value changed, or the attribute left out (null value).
QByteArray soundWith(const char *key, const char *value)
{
    QString attributes = QString::fromLatin1(soundAttributes);
    // Matches an optional leading space, then key="..." starting at a word boundary, so a key
    // never matches the tail of a longer attribute name. Removing rollout turns `25" rollout="25"
    // minimum` into `25" minimum`, keeping one space between neighbours.
    const QRegularExpression attribute(QStringLiteral(" ?\\b%1=\"[^\"]*\"").arg(QLatin1String(key)));
    attributes.replace(attribute, value ? QStringLiteral(" %1=\"%2\"").arg(QLatin1String(key), QLatin1String(value))
                                        : QString());
    // trimmed() is needed for the first attribute, name: it has no space before it, so removing it
    // leaves one leading space and replacing it adds one.
    return channelElement(attributes.trimmed().toLatin1());
}

// A trailing Z gives a UTC QDateTime. reads checks both the instant and the time spec against
// values made here.
QDateTime utc(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), Qt::ISODateWithMs);
}

// Uses the same channel and expiry as soundAttributes, so document("3.0.3", "3.0.1", 25, false)
// describes exactly what soundAttributes spells out; writesWhatItReads depends on that match.
Channel::Document document(const QString &version, const QString &minimum, int rollout, bool allowDowngrade)
{
    Channel::Document doc;
    doc.channel = QStringLiteral("stable");
    doc.version = version;
    doc.minimum = minimum;
    doc.rollout = rollout;
    doc.allowDowngrade = allowDowngrade;
    doc.expires = utc("2027-01-12T00:00:00Z");
    return doc;
}

} // namespace

class TestChannel : public QObject
{
    Q_OBJECT
private slots:
    // The rows sit on both sides of each bound: 32 characters pass and 33 fail, and capitals, a
    // path, an empty name and a non-ASCII letter are all refused.
    void validName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("stable") << "stable" << true;
        QTest::newRow("digits and hyphen") << "beta-2" << true;
        QTest::newRow("32 characters") << QString(32, QLatin1Char('a')) << true;
        QTest::newRow("33 characters") << QString(33, QLatin1Char('a')) << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("capital") << "Stable" << false;
        QTest::newRow("path") << "../stable" << false;
        QTest::newRow("non-ASCII letter") << QStringLiteral("b\u00e9ta") << false;
    }
    void validName()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(Channel::validName(name), valid);
    }

    // Only the sign of the result counts. Parts compare as numbers, a missing part counts as zero,
    // leading zeros are ignored, and parts too wide for 32 bits still order correctly.
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("numbers, not text") << "3.0.10" << "3.0.9" << 1;
        QTest::newRow("a missing part is 0") << "3.0" << "3.0.0" << 0;
        QTest::newRow("a missing part below 1") << "3.0" << "3.0.1" << -1;
        QTest::newRow("four parts") << "5.1.9.1" << "5.1.9" << 1;
        QTest::newRow("leading zeros") << "3.01" << "3.1" << 0;
        QTest::newRow("beyond 32 bits") << "3.10000000000" << "3.9999999999" << 1;
    }
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // Reduces any magnitude to -1, 0 or 1, so compareVersions may return any positive or
        // negative value; for 7 this gives 1 - 0 = 1.
        const auto sign = [](int n) { return (n > 0) - (n < 0); };
        QCOMPARE(sign(Channel::compareVersions(a, b)), order);
        // Swapping the arguments must flip the sign, which checks that the order is antisymmetric
        // as well as correct in one direction.
        QCOMPARE(sign(Channel::compareVersions(b, a)), -order);
    }

    // The rows pin the order of the checks. A disabled policy comes first. Next come equal
    // versions, even outside the prefix, then the prefix, then a rollback, then the minimum, and
    // last the rollout. The cut is bucket < rollout: with rollout 25, bucket 24 updates and bucket
    // 25 is held back.
    void decide_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<int>("rollout");
        QTest::addColumn<int>("bucket");
        QTest::addColumn<bool>("allowDowngrade");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("line");
        using D = Channel::Decision;
        // An empty string used for an unset minimum, an unset prefix and the absent target of any
        // outcome but Update.
        const QString none;
        // clang-format off
        QTest::newRow("turned off beats a critical update")
            << "3.0.0" << "3.0.3" << "3.0.1" << 100 << 0 << false << false << none
            << int(D::TurnedOff) << none << "turned off by policy";
        QTest::newRow("turned off beats a rollback")
            << "3.0.4" << "3.0.3" << none << 100 << 0 << true << false << none
            << int(D::TurnedOff) << none << "turned off by policy";
        QTest::newRow("same version")
            << "3.0.3" << "3.0.3" << none << 0 << 99 << false << true << none
            << int(D::UpToDate) << none << "up to date: 3.0.3";
        QTest::newRow("same version written longer")
            << "3.0.3.0" << "3.0.3" << none << 100 << 0 << true << true << none
            << int(D::UpToDate) << none << "up to date: 3.0.3.0";
        QTest::newRow("same version outside the prefix")
            << "3.0.3" << "3.0.3" << none << 100 << 0 << false << true << "3.1"
            << int(D::UpToDate) << none << "up to date: 3.0.3";
        QTest::newRow("prefix holds an update")
            << "3.0.1" << "3.1.0" << "3.0.2" << 100 << 0 << false << true << "3.0"
            << int(D::HeldByPolicy) << none << "held by policy: 3.1.0 does not start with 3.0";
        QTest::newRow("prefix holds a rollback")
            << "3.1.2" << "3.0.9" << none << 100 << 0 << true << true << "3.1"
            << int(D::HeldByPolicy) << none << "held by policy: 3.0.9 does not start with 3.1";
        // The prefix matches whole parts, not text: "3.1" does not admit "3.10.0", while "3.1."
        // below does admit "3.1.5".
        QTest::newRow("prefix is whole parts")
            << "3.1.2" << "3.10.0" << none << 100 << 0 << false << true << "3.1"
            << int(D::HeldByPolicy) << none << "held by policy: 3.10.0 does not start with 3.1";
        QTest::newRow("prefix admits its line")
            << "3.1.2" << "3.1.5" << none << 100 << 0 << false << true << "3.1."
            << int(D::Update) << "3.1.5" << "update available: 3.1.5";
        QTest::newRow("prefix admits a rollback in its line")
            << "3.1.2" << "3.0.9" << none << 100 << 0 << true << true << "3.0"
            << int(D::Update) << "3.0.9" << "update available: 3.0.9";
        QTest::newRow("above, no rollback")
            << "3.0.4" << "3.0.3" << none << 100 << 0 << false << true << none
            << int(D::UpToDate) << none << "up to date: 3.0.4";
        // With downgrades allowed, an installed version above the channel's moves back even at
        // rollout 0 with bucket 99.
        QTest::newRow("rollback whatever the rollout")
            << "3.0.4" << "3.0.3" << none << 0 << 99 << true << true << none
            << int(D::Update) << "3.0.3" << "update available: 3.0.3";
        QTest::newRow("numbers, not text")
            << "3.0.9" << "3.0.10" << none << 100 << 99 << false << true << none
            << int(D::Update) << "3.0.10" << "update available: 3.0.10";
        QTest::newRow("bucket below the rollout")
            << "3.0.2" << "3.0.3" << none << 25 << 24 << false << true << none
            << int(D::Update) << "3.0.3" << "update available: 3.0.3";
        QTest::newRow("bucket at the rollout")
            << "3.0.2" << "3.0.3" << none << 25 << 25 << false << true << none
            << int(D::HeldBack) << none << "held back: 3.0.3 is rolling out to 25 %";
        QTest::newRow("rollout 0 halts")
            << "3.0.2" << "3.0.3" << none << 0 << 0 << false << true << none
            << int(D::HeldBack) << none << "held back: 3.0.3 is rolling out to 0 %";
        QTest::newRow("rollout 100 reaches the last bucket")
            << "3.0.2" << "3.0.3" << none << 100 << 99 << false << true << none
            << int(D::Update) << "3.0.3" << "update available: 3.0.3";
        // Installed 3.0.0 is below the minimum 3.0.1, so it updates even though rollout 0 would
        // hold back every bucket.
        QTest::newRow("below the minimum, whatever the rollout")
            << "3.0.0" << "3.0.3" << "3.0.1" << 0 << 99 << false << true << none
            << int(D::Update) << "3.0.3" << "update available: 3.0.3";
        QTest::newRow("at the minimum, the rollout decides")
            << "3.0.1" << "3.0.3" << "3.0.1" << 0 << 0 << false << true << none
            << int(D::HeldBack) << none << "held back: 3.0.3 is rolling out to 0 %";
        // clang-format on
    }
    void decide()
    {
        QFETCH(QString, installed);
        QFETCH(QString, version);
        QFETCH(QString, minimum);
        QFETCH(int, rollout);
        QFETCH(int, bucket);
        QFETCH(bool, allowDowngrade);
        QFETCH(bool, enabled);
        QFETCH(QString, prefix);
        QFETCH(int, outcome);
        QFETCH(QString, target);
        QFETCH(QString, line);
        // Only the three fields the rows vary are set; every other Policy field keeps its default.
        Channel::Policy policy;
        policy.updatesEnabled = enabled;
        policy.channel = QStringLiteral("stable");
        policy.targetVersionPrefix = prefix;
        // The bucket goes in directly, so the rollout cut can be tested at exact values without
        // finding GUIDs that hash to them.
        const Channel::Decision decision
            = Channel::decide(installed, document(version, minimum, rollout, allowDowngrade), bucket, policy);
        QCOMPARE(int(decision.outcome), outcome);
        QCOMPARE(decision.target, target);
        QCOMPARE(decision.line, line);
    }

    // The defaults row shows that a missing rollout reads as 100, a missing minimum as empty, and
    // a missing allowDowngrade as false.
    void reads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("rollout");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<bool>("allowDowngrade");
        QTest::addColumn<QDateTime>("expires");
        const QDateTime expiry = utc("2027-01-12T00:00:00Z");
        QTest::newRow("as published") << channelElement(soundAttributes) << "3.0.3" << 25 << "3.0.1" << false << expiry;
        QTest::newRow("defaults") << channelElement(R"(name="stable" version="3.0.3" expires="2027-01-12T00:00:00Z")")
                                  << "3.0.3" << 100 << "" << false << expiry;
        QTest::newRow("empty minimum") << soundWith("minimum", "") << "3.0.3" << 25 << "" << false << expiry;
        QTest::newRow("rollback, rollout 0, four parts")
            << channelElement(R"(name="stable" version="5.1.9.1" rollout="0" allowDowngrade="true" )"
                              R"(expires="2027-01-12T00:00:00Z")")
            << "5.1.9.1" << 0 << "" << true << expiry;
        QTest::newRow("milliseconds") << soundWith("expires", "2027-01-12T00:00:00.250Z") << "3.0.3" << 25 << "3.0.1"
                                      << false << utc("2027-01-12T00:00:00.250Z");
        // Single quotes, a doubled space, an explicit end tag, a leading space and trailing CRLF
        // lines are all accepted, as is a document with no declaration.
        QTest::newRow("no declaration, other quotes, spaces")
            << QByteArray(" <channel name='stable'  version='3.0.3' expires='2027-01-12T00:00:00Z'></channel>\r\n\r\n")
            << "3.0.3" << 100 << "" << false << expiry;
        QByteArray full = channelElement(soundAttributes);
        // Pads with spaces to exactly maxDocumentSize bytes, so that size is still accepted;
        // refusesMalformed pads one byte more to test the other side of the bound.
        full += QByteArray(Channel::maxDocumentSize - full.size(), ' ');
        QTest::newRow("at the size bound") << full << "3.0.3" << 25 << "3.0.1" << false << expiry;
    }
    void reads()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, version);
        QFETCH(int, rollout);
        QFETCH(QString, minimum);
        QFETCH(bool, allowDowngrade);
        QFETCH(QDateTime, expires);
        Channel::Document doc;
        // Seeded with text so that the isEmpty check below proves parse clears the reason on
        // success rather than leaving it untouched.
        QString why = QStringLiteral("unset");
        QVERIFY2(Channel::parse(text, &doc, &why), qPrintable(why));
        QVERIFY(why.isEmpty());
        QCOMPARE(doc.channel, QStringLiteral("stable"));
        QCOMPARE(doc.version, version);
        QCOMPARE(doc.rollout, rollout);
        QCOMPARE(doc.minimum, minimum);
        QCOMPARE(doc.allowDowngrade, allowDowngrade);
        QCOMPARE(doc.expires, expires);
        // QDateTime equality compares instants, so the time-spec check is what proves the expiry
        // is read as UTC rather than as an equal instant with an offset.
        QCOMPARE(doc.expires.timeSpec(), Qt::UTC);
    }

    // The maker's tool writes what the updater reads: the published form, and every field back.
    void writesWhatItReads()
    {
        // Compares the written bytes with the published form exactly, not just after parsing them
        // back.
        QCOMPARE(Channel::write(document(QStringLiteral("3.0.3"), QStringLiteral("3.0.1"), 25, false)),
                 channelElement(soundAttributes));
        // The second document covers what the first does not: another channel name, an empty
        // minimum, a four-part version, rollout 0, downgrades allowed, and milliseconds in the
        // expiry.
        Channel::Document rollback = document(QStringLiteral("5.1.9.1"), QString(), 0, true);
        rollback.channel = QStringLiteral("beta-2");
        rollback.expires = utc("2026-07-01T12:30:05.125Z");
        for (const Channel::Document &doc :
             {document(QStringLiteral("3.0.3"), QStringLiteral("3.0.1"), 25, false), rollback}) {
            Channel::Document read;
            QString why;
            QVERIFY2(Channel::parse(Channel::write(doc), &read, &why), qPrintable(why));
            QCOMPARE(read.channel, doc.channel);
            QCOMPARE(read.version, doc.version);
            QCOMPARE(read.rollout, doc.rollout);
            QCOMPARE(read.minimum, doc.minimum);
            QCOMPARE(read.allowDowngrade, doc.allowDowngrade);
            QCOMPARE(read.expires, doc.expires);
        }
    }

    // The why column is a substring looked for in the reason, so short entries such as "version"
    // only pin which field was blamed.
    void refusesMalformed_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("why");
        QTest::newRow("not XML") << QByteArray("stable 3.0.3") << "no well-formed XML";
        QTest::newRow("empty") << QByteArray() << "no well-formed XML";
        QTest::newRow("wrong root") << QByteArray(declaration + "<release " + soundAttributes + "/>") << "root element is <release>";
        QTest::newRow("root in a namespace")
            << QByteArray(declaration + "<v:channel xmlns:v=\"urn:v\" " + soundAttributes + "/>") << "root element";
        QTest::newRow("child element") << QByteArray(declaration + "<channel " + soundAttributes + "><note/></channel>")
                                       << "holds the element <note>";
        QTest::newRow("text inside") << QByteArray(declaration + "<channel " + soundAttributes + ">3.0.4</channel>")
                                     << "holds text";
        // A second root element, text after the root and a repeated attribute are all rejected by
        // the XML reading itself, so they share one reason.
        QTest::newRow("second element") << QByteArray(channelElement(soundAttributes) + "<channel " + soundAttributes + "/>")
                                        << "no well-formed XML";
        QTest::newRow("text after the root") << QByteArray(channelElement(soundAttributes) + "version=3.0.4")
                                             << "no well-formed XML";
        QTest::newRow("comment after the root") << QByteArray(channelElement(soundAttributes) + "<!-- -->") << "comment";
        // A document type is refused even though its entity is never used.
        QTest::newRow("document type")
            << QByteArray(declaration + "<!DOCTYPE channel [<!ENTITY v \"3.0.4\">]>\n<channel " + soundAttributes + "/>")
            << "document type";
        QTest::newRow("unknown attribute") << channelElement(soundAttributes + " url=\"http://x/\"")
                                           << "unknown attribute \"url\"";
        QTest::newRow("attribute twice") << channelElement(soundAttributes + " rollout=\"100\"")
                                         << "no well-formed XML";
        QTest::newRow("capital name") << soundWith("name", "Stable") << "name \"Stable\"";
        QTest::newRow("name too long") << soundWith("name", QByteArray(33, 'a').constData()) << "name";
        QTest::newRow("no name") << soundWith("name", nullptr) << "names no channel";
        QTest::newRow("version with letters") << soundWith("version", "3.0.3b") << "version \"3.0.3b\"";
        QTest::newRow("version of five parts") << soundWith("version", "3.0.3.1.1") << "version";
        QTest::newRow("version part of ten digits") << soundWith("version", "3.1234567890") << "version";
        QTest::newRow("version empty") << soundWith("version", "") << "version";
        QTest::newRow("no version") << soundWith("version", nullptr) << "names no version";
        QTest::newRow("minimum with letters") << soundWith("minimum", "3.0-rc") << "minimum";
        QTest::newRow("rollout 101") << soundWith("rollout", "101") << "rollout \"101\"";
        QTest::newRow("rollout -1") << soundWith("rollout", "-1") << "rollout";
        QTest::newRow("rollout 25%") << soundWith("rollout", "25%") << "rollout";
        QTest::newRow("rollout empty") << soundWith("rollout", "") << "rollout";
        QTest::newRow("allowDowngrade yes") << soundWith("allowDowngrade", "yes") << "allowDowngrade";
        QTest::newRow("no expiry") << soundWith("expires", nullptr) << "no expiry";
        QTest::newRow("expiry with an offset") << soundWith("expires", "2027-01-12T01:00:00+01:00") << "expires";
        QTest::newRow("expiry a date only") << soundWith("expires", "2027-01-12") << "expires";
        QTest::newRow("expiry no such day") << soundWith("expires", "2027-02-30T00:00:00Z") << "expires";
        QByteArray over = channelElement(soundAttributes);
        // One byte past the bound: the same text as the accepted case, plus one more space.
        over += QByteArray(Channel::maxDocumentSize + 1 - over.size(), ' ');
        QTest::newRow("one byte over the bound") << over << "more than";
    }
    void refusesMalformed()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, why);
        Channel::Document doc;
        // Seeded so that the check at the end proves a failed parse leaves the output document
        // unchanged.
        doc.version = QStringLiteral("untouched");
        QString reason;
        QVERIFY(!Channel::parse(text, &doc, &reason));
        QVERIFY2(reason.contains(why), qPrintable(reason));
        QCOMPARE(doc.version, QStringLiteral("untouched"));
    }

    // The expiry is exclusive: one second before it is accepted, and the exact instant is refused.
    // An empty refusal means the document is accepted.
    void refusal_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("fine") << "stable" << utc("2027-01-11T23:59:59Z") << "";
        QTest::newRow("other channel") << "beta" << utc("2027-01-11T23:59:59Z")
                                       << "the document is for channel stable, not beta";
        QTest::newRow("expiring now") << "stable" << utc("2027-01-12T00:00:00Z")
                                      << "the document expired at 2027-01-12T00:00:00Z";
        QTest::newRow("expired") << "stable" << utc("2027-03-01T00:00:00Z")
                                 << "the document expired at 2027-01-12T00:00:00Z";
    }
    void refusal()
    {
        QFETCH(QString, asked);
        QFETCH(QDateTime, now);
        QFETCH(QString, refusal);
        // The document carries the same fixed expiry as the rows' times, and its channel is
        // stable.
        QCOMPARE(Channel::refusal(document(QStringLiteral("3.0.3"), QString(), 25, false), asked, now), refusal);
    }

    // Pinned against an independent SHA-256, so the formula in the header stays the one used;
    // the first digest byte of the first row has its top bit set.
    void bucketFormula_data()
    {
        // The capital GUID gives the same bucket as the lowercase one, so letter case never moves
        // a machine. A new version or another channel gives a different bucket.
        QTest::addColumn<QString>("guid");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("bucket");
        QTest::newRow("stable 3.0.3") << "6f9619ff-8b86-d011-b42d-00c04fc964ff" << "stable" << "3.0.3" << 30;
        QTest::newRow("capital GUID") << "6F9619FF-8B86-D011-B42D-00C04FC964FF" << "stable" << "3.0.3" << 30;
        QTest::newRow("next version") << "6f9619ff-8b86-d011-b42d-00c04fc964ff" << "stable" << "3.0.4" << 57;
        QTest::newRow("other channel") << "6f9619ff-8b86-d011-b42d-00c04fc964ff" << "beta" << "3.0.3" << 43;
    }
    void bucketFormula()
    {
        QFETCH(QString, guid);
        QFETCH(QString, channel);
        QFETCH(QString, version);
        QFETCH(int, bucket);
        QCOMPARE(Channel::bucket(guid, channel, version), bucket);
    }

    // A 25 % rollout reaches about a quarter of the machines, and the next release picks others.
    // The GUIDs come from a fixed seed, so the figures are the same every run.
    void bucketSpread()
    {
        // A fixed seed, so the GUIDs and therefore the counts checked below are the same on every
        // run.
        QRandomGenerator random(20270112);
        const int machines = 2000;
        int first = 0, moved = 0;
        for (int i = 0; i < machines; ++i) {
            QByteArray bytes(16, Qt::Uninitialized);
            // Four 32-bit values fill all 16 bytes, the size fromRfc4122 reads.
            random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
            const QString guid = QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
            const int a = Channel::bucket(guid, QStringLiteral("stable"), QStringLiteral("3.0.3"));
            const int b = Channel::bucket(guid, QStringLiteral("stable"), QStringLiteral("3.0.4"));
            QVERIFY(a >= 0 && a < 100);
            QVERIFY(b >= 0 && b < 100);
            // Asking again with the same inputs must give the same bucket, so a machine's place
            // never changes between checks.
            QCOMPARE(Channel::bucket(guid, QStringLiteral("stable"), QStringLiteral("3.0.3")), a);
            first += a < 25;
            // Counts machines whose side of the 25 % cut differs between two consecutive versions,
            // showing the rollout reaches different machines each release.
            moved += (a < 25) != (b < 25);
        }
        const double expected = machines * 0.25;
        // The standard deviation of a binomial count: sqrt(2000 × 0.25 × 0.75) ≈ 19.4, so four
        // deviations allow about 423 to 577 around the expected 500.
        const double deviation = std::sqrt(machines * 0.25 * 0.75);
        QVERIFY2(std::abs(first - expected) <= 4 * deviation, qPrintable(QString::number(first)));
        // Only requires that some machines move; the size of the change is not bounded.
        QVERIFY(moved > 0);
    }
};

// Runs the suite with a QCoreApplication, since no test here needs a GUI.
QTEST_GUILESS_MAIN(TestChannel)
#include "tst_channel.moc"
