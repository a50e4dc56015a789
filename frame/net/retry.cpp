/*
 * Decides how long to wait before asking again: a doubling backoff with jitter, raised to the
 * server's Retry-After. It declines when the retries are used up, the server asks for too long, or
 * the wait would pass the stall budget.
 */
#include "net/retry.h"

#include <QLocale>

#include <algorithm>

namespace Net {

qint64 retryAfterMs(const QByteArray &value, const QDateTime &now)
{
    const QByteArray v = value.trimmed();
    if (v.isEmpty())
        return -1;
    bool digits = true;
    for (char c : v)
        digits = digits && c >= '0' && c <= '9';
    if (digits)
        return v.size() > 9 ? std::numeric_limits<qint64>::max() / 2 : v.toLongLong() * 1000;
    // IMF-fixdate, the only form servers are to send: "Sun, 06 Nov 1994 08:49:37 GMT".
    QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(v), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!at.isValid())
        return -1;
    at.setTimeSpec(Qt::UTC);
    return std::max<qint64>(0, now.msecsTo(at));
}

qint64 RetryPolicy::wait(int retry, qint64 spentMs, qint64 budgetMs, const QByteArray &retryAfter,
                         const QDateTime &now, double jitter) const
{
    if (retry < 0 || retry >= attempts)
        return -1;
    // The wait falls between half and one and a half times firstWaitMs << retry. For retry 2, 1000
    // ms becomes a value from 500 ms up to, but not including, 1500 ms.
    qint64 ms = (firstWaitMs << retry) / 2 + qint64(double(firstWaitMs << retry) * jitter);
    const qint64 asked = retryAfterMs(retryAfter, now);
    if (asked > retryAfterCapMs)
        return -1;
    ms = std::max(ms, asked);
    return spentMs + ms > budgetMs ? -1 : ms;
}

} // namespace Net
