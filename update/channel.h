#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Release channels: which version a channel offers, to how many machines yet, and whether this
// installation takes it. Only rules here, no fetching and no registry, so the updater, the
// maker's tool and the tests all judge by the same code.
namespace Channel {

// [a-z0-9-]{1,32}: "stable", "beta". It becomes part of a URL and a file name.
bool validName(const QString &name);

// Dotted numeric versions, part by part as numbers: 3.0.10 follows 3.0.9, and a missing part
// counts as 0, so 3.0 and 3.0.0 are the same version. Leading zeros do not count. Returns <0, 0
// or >0 as a is below, the same as or above b. Meant for numeric parts; a part that is not a
// number compares as text after the numbers.
int compareVersions(const QString &a, const QString &b);

// What a channel document says.
struct Document
{
    QString channel;
    QString version;
    int rollout = 100;            // percent of machines that take the version now, 0-100
    QString minimum;              // below this every machine takes the version at once; may be empty
    bool allowDowngrade = false;  // an installation above version goes back to it
    QDateTime expires;            // UTC; a document past it is stale and not acted on
};

// Largest channel document read: one element with six attributes is far below it.
constexpr int maxDocumentSize = 64 * 1024;

// Reads a channel document strictly: one empty <channel> element with known attributes only,
// each in its form. False with *why naming the failed check when the text is anything else;
// *doc is written only on success.
bool parse(const QByteArray &text, Document *doc, QString *why);

// The document as the maker's tool publishes it, read back by parse unchanged:
// <?xml version="1.0" encoding="UTF-8"?>
// <channel name="stable" version="3.0.3" rollout="25" minimum="3.0.1" allowDowngrade="false" expires="2027-01-12T00:00:00Z"/>
// followed by a line end. An empty minimum is left out; expires is whole seconds unless it has
// milliseconds.
QByteArray write(const Document &doc);

// Why a parsed (and trusted) document must not be acted on: it is for another channel than the
// one asked for, or it has expired. Empty when it may be.
QString refusal(const Document &doc, const QString &askedChannel, const QDateTime &nowUtc);

// The machine's place in a release's rollout, 0-99:
//   SHA-256 over the UTF-8 text  lower(machineGuid) + "\n" + channel + "\n" + version,
//   the first four bytes of the digest read as a big-endian unsigned 32-bit number, modulo 100.
// The machine takes the release when its bucket is below the rollout percentage. The same
// machine gets the same bucket for a release every time, and each release picks its first
// machines anew.
int bucket(const QString &machineGuid, const QString &channel, const QString &version);

// The administrator's policy.
struct Policy
{
    bool updatesEnabled = true;
    QString channel;              // which channel's document the caller fetches
    QString targetVersionPrefix;  // only versions in this line: "3.1" takes 3.1 and 3.1.x, not 3.10
};

struct Decision
{
    enum Outcome { UpToDate, Update, HeldBack, HeldByPolicy, TurnedOff };
    Outcome outcome = UpToDate;
    QString target;  // the version to update to; set for Update only
    QString line;    // one line for the log and the window
};

// What this installation does about the document, bucket being its bucket() for the document's
// channel and version. In order: a policy that turns updates off wins; the same version is up to
// date; a version outside the policy's prefix is never taken, up or down; a higher installed
// version goes back only when the document allows it; a lower one updates when it is below the
// minimum, or when its bucket is below the rollout, and is held back otherwise.
Decision decide(const QString &installed, const Document &doc, int bucket, const Policy &policy);

} // namespace Channel
