/*
 * Carries out one channel check against the servers named in ServiceConfig, and reads the
 * administrator's policy from the registry. fetch asks each server base in turn for
 * channels/<channel>.xml and moves on only when a server cannot be reached. When public keys are
 * pinned, it then fetches the .sig from the same base and requires a pinned key's signature over
 * the exact bytes received. Only after that is the text parsed and checked by Channel::refusal,
 * and the result comes back as a Fetched with its outcome and a message in Chinese and English.
 * get performs each download synchronously in its own event loop, with a size cap and a deadline.
 */
#include "channelrun.h"

#include "core/serviceconfig.h"
#include "manifestfetch.h"
#include "manifesttrust.h"
#include "net/session.h"
#include "platform/registry.h"

#include <QDebug>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace ChannelRun {

namespace {

const QString policyKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Policies\\Norvale\\Update");

// A DWORD as the registry gives it: a number on Windows, its decimal text in the Linux stand-in.
bool dwordOf(const QVariant &value, uint *out)
{
    // Integer kinds go through toUInt. A string must be 1-10 decimal digits and also fit a uint,
    // so "4294967296" fails on the conversion and " 1" fails on the pattern.
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        bool ok = false;
        *out = value.toUInt(&ok);
        return ok;
    }
    case QMetaType::QString: {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
        bool ok = false;
        *out = value.toString().toUInt(&ok);
        return ok && digits.match(value.toString()).hasMatch();
    }
    // Any other variant type is refused.
    default:
        return false;
    }
}

QString stringOf(const QVariant &value)
{
    // A value of any other type reads as empty, which readPolicy then rejects as no channel name
    // or no dotted version.
    return value.type() == QVariant::String ? value.toString() : QString();
}

struct Reply
{
    bool ok = false;
    QByteArray bytes;
    FailureCause::Cause cause = FailureCause::Unknown;
    QString error;
};

// One GET, waited for: at most cap bytes, within twice the stall timeout however slowly it comes.
Reply get(Net::Session &network, const QString &url, int cap, int stallSeconds)
{
    Reply reply;
    // Identity encoding asks the server for the body uncompressed.
    Net::Transfer *transfer = network.get(QUrl(url, QUrl::TolerantMode), {{"Accept-Encoding", "identity"}});
    QEventLoop loop;
    bool tooLarge = false;
    // Each readyRead appends what arrived. Once the total passes cap, the loop is left and
    // tooLarge is set, so the quit happens only once.
    const auto take = [&] {
        reply.bytes += transfer->readAll();
        if (reply.bytes.size() > cap && !tooLarge) {
            tooLarge = true;
            loop.quit();
        }
    };
    QObject::connect(transfer, &Net::Transfer::readyRead, &loop, take);
    QObject::connect(transfer, &Net::Transfer::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The deadline bounds the whole transfer, not a gap between packets: a stall timeout of 30
    // gives 60000 ms.
    deadline.start(2 * stallSeconds * 1000);
    // A transfer that had already finished would never signal the loop, so the loop runs only
    // while the transfer is still going.
    if (!transfer->isFinished())
        loop.exec();
    const bool finished = transfer->isFinished();
    // Bytes that arrived after the last readyRead are drained here; a failed transfer's body is
    // not taken.
    if (finished && !transfer->failed())
        take();
    // The cap is tested first, so an oversize reply is reported by its size with cause Unknown
    // even if it also finished. An unfinished one counts as ServerUnreachable, the only cause that
    // makes fetch try the other server.
    if (tooLarge) {
        reply.error = QStringLiteral("larger than %1 bytes").arg(cap);
    } else if (!finished) {
        reply.cause = FailureCause::ServerUnreachable;
        reply.error = QStringLiteral("no whole answer within %1 s").arg(2 * stallSeconds);
    } else if (transfer->failed()) {
        reply.cause = causeOf(*transfer);
        reply.error = transfer->errorString();
    } else {
        reply.ok = true;
    }
    // Disconnecting before abort keeps any signal from the abort away from the lambda, whose
    // captured locals end with this function; the transfer is deleted here.
    transfer->disconnect(&loop);
    if (!finished || tooLarge)
        transfer->abort();
    delete transfer;
    return reply;
}

QString baseOf(const QString &endpoint)
{
    QString base = endpoint;
    // Every trailing slash goes, so a base ending in "/u//" ends in "/u", compares equal to the
    // same base without slashes, and joins the path with a single slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

Fetched refused(const QString &channel, const QString &why, bool unverified)
{
    // The log line is English; the message carries both languages, Chinese first.
    qWarning().noquote() << "channel" << channel << "refused:" << why;
    Fetched fetched;
    fetched.outcome = Fetched::Refused;
    fetched.message = {QStringLiteral("发布通道“%1”未被采用：%2。").arg(channel, why),
                       QStringLiteral("The release channel \"%1\" was refused: %2.").arg(channel, why)};
    // The signature's refusals say first what the manifest's say, for scripts that look for it.
    if (unverified)
        fetched.message = Unattended::Text{FailureCause::text(FailureCause::Unverified, true),
                                           FailureCause::text(FailureCause::Unverified, false)}
                              .followedBy(fetched.message);
    return fetched;
}

Fetched failed(const QString &channel, const Reply &reply)
{
    qWarning().noquote() << "channel" << channel << "not fetched:" << reply.error;
    Fetched fetched;
    fetched.outcome = Fetched::Failed;
    // NotOnServer gets a message naming the channel, any other known cause uses FailureCause's
    // text, and only Unknown, as the size cap leaves it, shows reply.error.
    if (reply.cause == FailureCause::NotOnServer)
        fetched.message = {QStringLiteral("服务器上没有发布通道“%1”！").arg(channel),
                           QStringLiteral("The release channel \"%1\" is not on the server!").arg(channel)};
    else if (reply.cause != FailureCause::Unknown)
        fetched.message = {FailureCause::text(reply.cause, true), FailureCause::text(reply.cause, false)};
    else
        fetched.message = {QStringLiteral("获取发布通道“%1”失败：%2。").arg(channel, reply.error),
                           QStringLiteral("The release channel \"%1\" could not be fetched: %2.").arg(channel, reply.error)};
    return fetched;
}

} // namespace

Channel::Policy readPolicy()
{
    Channel::Policy policy;
    // Each of the three values is optional; an absent one keeps the Policy default of updates on,
    // no channel and no prefix.
    auto key = Platform::openRegistryKey(policyKey);
    const QString enabled = QStringLiteral("UpdatesEnabled");
    if (key->contains(enabled)) {
        uint value = 1;
        if (dwordOf(key->value(enabled), &value)) {
            policy.updatesEnabled = value != 0;
        } else {
            qWarning() << "policy value UpdatesEnabled is no DWORD:" << key->value(enabled)
                       << "- updates are taken as turned off";
            // An unreadable UpdatesEnabled turns updates off rather than leaving them on.
            policy.updatesEnabled = false;
        }
    }
    const QString channel = QStringLiteral("Channel");
    if (key->contains(channel)) {
        const QString name = stringOf(key->value(channel));
        if (Channel::validName(name))
            policy.channel = name;
        else
            qWarning() << "policy value Channel is no channel name and is not used:" << key->value(channel);
    }
    const QString prefix = QStringLiteral("TargetVersionPrefix");
    if (key->contains(prefix)) {
        // Digits joined by single dots: "3.1" is used, while "3.1.", "v3" and an empty text are
        // ignored with a warning.
        static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
        const QString text = stringOf(key->value(prefix));
        if (dotted.match(text).hasMatch())
            policy.targetVersionPrefix = text;
        else
            qWarning() << "policy value TargetVersionPrefix is no dotted version and is not used:"
                       << key->value(prefix);
    }
    qDebug().noquote() << "policy: updates" << (policy.updatesEnabled ? "on" : "off") << "channel"
                       << (policy.channel.isEmpty() ? QStringLiteral("-") : policy.channel) << "prefix"
                       << (policy.targetVersionPrefix.isEmpty() ? QStringLiteral("-") : policy.targetVersionPrefix);
    return policy;
}

QString machineGuid()
{
    // Trimmed so that stray whitespace in the stored value does not change the bucket, which
    // hashes this text exactly apart from its case.
    return Platform::readMachineValue64(QStringLiteral("SOFTWARE\\Microsoft\\Cryptography"),
                                        QStringLiteral("MachineGuid"))
        .trimmed();
}

Unattended::Text turnedOffText()
{
    return {QStringLiteral("更新已被管理员关闭。"), QStringLiteral("updates are turned off by your administrator")};
}

Fetched fetch(const ServiceConfig &config, const QString &channel, const QDateTime &nowUtc)
{
    Net::Session network(Net::optionsFor(config));
    const int stall = config.stallTimeoutSeconds;
    // A primary and an alternate that differ only in trailing slashes count as one server and are
    // asked once.
    QStringList bases{baseOf(config.updatePrimary)};
    if (baseOf(config.updateAlternate) != bases.first())
        bases << baseOf(config.updateAlternate);
    Reply document;
    QString base;
    for (const QString &candidate : qAsConst(bases)) {
        // base keeps the last server asked, so after the loop it is the one that answered, and the
        // signature is fetched from that server.
        base = candidate;
        const QString url = base + QStringLiteral("/channels/") + channel + QStringLiteral(".xml");
        qDebug().noquote() << "channel document:" << url;
        // The cap is the same size limit that parse applies, so nothing larger is downloaded.
        document = get(network, url, Channel::maxDocumentSize, stall);
        // Only a server that cannot be reached sends the question to the other one.
        if (document.ok || document.cause != FailureCause::ServerUnreachable)
            break;
        qWarning().noquote() << "channel document:" << document.error;
    }
    // When every server was unreachable, the last reply supplies the failure.
    if (!document.ok)
        return failed(channel, document);

    if (!config.updatePublicKeys.isEmpty()) {
        const ManifestTrust::Keys trust = ManifestTrust::decodeKeys(config.updatePublicKeys);
        // Unreadable keys are only logged; the readable ones still verify.
        for (const QString &text : trust.unreadable)
            qWarning() << "a public key in service.ini is no P-256 key and is not used:" << text;
        const Reply signature =
            get(network, base + QStringLiteral("/channels/") + channel + QStringLiteral(".sig"), 4096, stall);
        if (!signature.ok)
            return refused(channel, QStringLiteral("no signature: ") + signature.error, true);
        const QByteArray signed_ = ManifestTrust::signatureFrom(signature.bytes);
        if (signed_.isEmpty())
            return refused(channel, QStringLiteral("the signature reply is no base64 P-256 signature"), true);
        // The signature must cover the exact bytes downloaded, before any parsing. signer gives
        // the index of the matching key or a negative number, and the index is logged below as a
        // 1-based position.
        const int by = ManifestTrust::signer(trust.keys, document.bytes, signed_);
        if (by < 0)
            return refused(channel,
                           QStringLiteral("the signature is by none of the %1 pinned keys, or the document was changed")
                               .arg(trust.keys.size()),
                           true);
        qDebug() << "channel document signed by pinned key" << by + 1;
    } else {
        // With no pinned keys the document is used unsigned, and only this warning records that.
        qWarning() << "the channel document is not verified: service.ini pins no public key";
    }

    Fetched fetched;
    QString why;
    // Parse and refusal failures come after any signature check, so they pass false and carry no
    // Unverified text.
    if (!Channel::parse(document.bytes, &fetched.document, &why))
        return refused(channel, QStringLiteral("it is no channel document: ") + why, false);
    why = Channel::refusal(fetched.document, channel, nowUtc);
    if (!why.isEmpty())
        return refused(channel, why, false);
    // Only a document that passed every check above reaches this outcome.
    fetched.outcome = Fetched::Trusted;
    qDebug().noquote() << "channel" << channel << "offers" << fetched.document.version << "to"
                       << fetched.document.rollout << "%";
    return fetched;
}

} // namespace ChannelRun
