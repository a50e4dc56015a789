#pragma once

#include <QByteArray>
#include <QDateTime>

namespace Net {

// When to ask again after a transfer failed on the way (reset, timeout, 5xx, 429, 408): a few
// times, each wait about twice the last with jitter so that many clients cut off together do not
// come back together, and all of it within the stall budget, which is what the user waits for.
struct RetryPolicy
{
    int attempts = 3;                 // retries after the first try
    qint64 firstWaitMs = 250;
    qint64 retryAfterCapMs = 10000;   // a longer Retry-After is not waited for

    // The wait before retry number `retry` (0 for the first), or -1 for none. `spentMs` is what
    // the transfer has taken so far, `budgetMs` the stall budget, `jitter` in [0, 1).
    qint64 wait(int retry, qint64 spentMs, qint64 budgetMs, const QByteArray &retryAfter,
                const QDateTime &now, double jitter) const;
};

// A Retry-After value in milliseconds from now (delay-seconds or an HTTP date); -1 when absent
// or unreadable.
qint64 retryAfterMs(const QByteArray &value, const QDateTime &now);

} // namespace Net
