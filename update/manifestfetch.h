#pragma once

#include "core/failurecause.h"
#include "manifesttrust.h"
#include "ratewatch.h"

#include <QObject>
#include <QStringList>

#include <memory>

class Inflater;
namespace Net {
class Session;
class Transfer;
}

// The manifest and, where service.ini pins keys, its signature: asked for side by side, decoded
// under a cap as they arrive, and the signature checked before a byte of the manifest is given
// on. Either arrived() or failed() comes, once, unless cancel() came first.
class ManifestFetch final : public QObject
{
    Q_OBJECT
public:
    ManifestFetch(Net::Session *network, const QStringList &publicKeys, QObject *parent = nullptr);
    ~ManifestFetch() override;

    void start(const QString &url);
    bool verifying() const { return !publicKeys.isEmpty(); }
    // Asked once a second by the owner: fails a transfer below the minimum rate over the window.
    void watch(int windowSeconds);
    // Ends both transfers without a signal.
    void cancel();

signals:
    void arrived(const QByteArray &manifest);
    // unverified: the manifest could not be verified against the pinned keys.
    void failed(FailureCause::Cause cause, bool unverified);

private:
    void manifestData();
    void manifestDone();
    void signatureData();
    void signatureDone();
    void verifyAndHandOver();
    void fail(FailureCause::Cause cause);
    void refuse(const QString &why);

    Net::Session *network;
    QStringList publicKeys;
    ManifestTrust::Keys trust;
    bool ended = false;

    Net::Transfer *manifest = nullptr;
    QByteArray manifestBytes; // decoded
    std::unique_ptr<Inflater> inflater;
    RateWatch manifestRate;
    bool manifestIn = false;

    Net::Transfer *signature = nullptr;
    QByteArray signatureBytes;
    RateWatch signatureRate;
    bool signatureIn = false;
};

// "Not found" means the server lacks the version; no answer at all, that it cannot be reached. A
// server that answered with another error is told as the step's failure alone.
FailureCause::Cause causeOf(const Net::Transfer &transfer);
