#pragma once

#include <QString>

// Why a piece of work failed, as far as it tells the user what to do next.
namespace FailureCause {

enum Cause {
    Unknown,
    ArchiveDamaged,    // the installer's payload cannot be read
    DiskFull,
    NoWriteAccess,     // a read-only folder or file system, or missing permissions
    ServerUnreachable, // refused, not found, timed out, stalled, a server error
    NotOnServer,       // the server does not have the version asked for
    Unverified,        // a signature, size or hash that does not match
    ProxyUnreachable,  // the proxy named by the system or service.ini does not answer
    ProxyRefused,      // the proxy answers but refuses (its authentication failed)
    Untrusted,         // the server's certificate is for another name or from an unknown authority
    InsecureRedirect,  // the server sent the request on to an address without TLS or the web
};

// The short message for the cause; empty for Unknown.
QString text(Cause cause, bool zh);

// Whether doing the same again can succeed (after the user freed space, or the network is back).
bool retryHelps(Cause cause);

// Tells a full disk from a refused write at folder (native path): the system's error codes do not
// come across every file API, the free space does.
Cause ofWriteFailure(const QString &folder);

// "详见日志：<file>" / "Details in the log: <file>", or empty text without a log file.
QString logHint(bool zh);

// Free space shortfall: "磁盘空间不足：需要 X MB，可用 Y MB。" and the English counterpart.
QString spaceShortfall(qint64 needed, qint64 available, bool zh);

// Whole megabytes, rounded up so that a shortfall never reads as equal figures.
qint64 megabytes(qint64 bytes);

} // namespace FailureCause
