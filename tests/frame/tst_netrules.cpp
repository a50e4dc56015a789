// The network seam's two pure rules: when a failed transfer is asked again, and which requests
// the environment sends through a proxy.
#include "net/retry.h"
#include "platform/proxy.h"

#include <QtTest>

class TestNetRules : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the retry index (0 for the first retry), the time already spent, a
    // Retry-After header and a jitter in [0, 1). wait is the delay in milliseconds the policy must
    // return.
    void retryWaits_data()
    {
        QTest::addColumn<int>("retry");
        QTest::addColumn<qint64>("spent");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<double>("jitter");
        QTest::addColumn<qint64>("wait"); // -1: no retry
        // With no header, the first retry waits between half and one and a half times 250 ms.
        // Jitter 0 gives 125, jitter 0.5 gives 250, and jitter 0.999 gives 374.75, truncated to
        // 374.
        QTest::newRow("first, least jitter") << 0 << qint64(0) << QByteArray() << 0.0 << qint64(125);
        QTest::newRow("first, most jitter") << 0 << qint64(0) << QByteArray() << 0.999 << qint64(374);
        // Retry 2 doubles the 250 ms base twice to 1000, and jitter 0.5 leaves it at that.
        QTest::newRow("third doubles twice") << 2 << qint64(0) << QByteArray() << 0.5 << qint64(1000);
        // Retry index 3 gets no wait at all, so a transfer is asked again at most three times.
        QTest::newRow("a fourth is not made") << 3 << qint64(0) << QByteArray() << 0.5 << qint64(-1);
        // Retry 1 would wait 500 ms, and 29800 already spent plus 500 passes the 30000 budget
        // given in retryWaits, so the policy gives up.
        QTest::newRow("beyond the stall budget") << 1 << qint64(29800) << QByteArray() << 0.5 << qint64(-1);
        // A readable Retry-After in seconds replaces the backoff when it is longer: 3 becomes 3000
        // ms, while 0 at retry 2 keeps the 1000 ms backoff.
        QTest::newRow("Retry-After seconds") << 0 << qint64(0) << QByteArray("3") << 0.5 << qint64(3000);
        QTest::newRow("Retry-After shorter than the backoff") << 2 << qint64(0) << QByteArray("0") << 0.5 << qint64(1000);
        // A server asking for 11 s, or for more seconds than any integer holds, ends the retries
        // instead of waiting, even though 11000 ms is within the budget.
        QTest::newRow("Retry-After past the cap") << 0 << qint64(0) << QByteArray("11") << 0.5 << qint64(-1);
        QTest::newRow("Retry-After huge") << 0 << qint64(0) << QByteArray("99999999999999999999") << 0.5 << qint64(-1);
        // A date form counts from the fixed now in retryWaits, so five seconds later gives 5000. A
        // date already past, text that is neither number nor date, and a negative count all fall
        // back to the plain 250 ms backoff.
        QTest::newRow("Retry-After date") << 0 << qint64(0) << QByteArray("Sun, 13 Dec 2026 12:00:05 GMT") << 0.5 << qint64(5000);
        QTest::newRow("Retry-After date past") << 0 << qint64(0) << QByteArray("Sun, 13 Dec 2026 11:00:00 GMT") << 0.5 << qint64(250);
        QTest::newRow("Retry-After unreadable") << 0 << qint64(0) << QByteArray("soon") << 0.5 << qint64(250);
        QTest::newRow("Retry-After negative") << 0 << qint64(0) << QByteArray("-5") << 0.5 << qint64(250);
    }
    void retryWaits()
    {
        QFETCH(int, retry);
        QFETCH(qint64, spent);
        QFETCH(QByteArray, retryAfter);
        QFETCH(double, jitter);
        QFETCH(qint64, wait);
        // A fixed UTC now keeps the date rows independent of the clock.
        const QDateTime now(QDate(2026, 12, 13), QTime(12, 0, 0), Qt::UTC);
        // 30000 is the stall budget in milliseconds that spent is measured against.
        QCOMPARE(Net::RetryPolicy().wait(retry, spent, 30000, retryAfter, now, jitter), wait);
    }

    // Each row names the URL, the variables to set as name=value, and the expected proxy URL,
    // which is empty for a direct connection.
    void environmentProxy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("environment"); // name=value
        QTest::addColumn<QString>("proxy");
        const QString p = QStringLiteral("http://proxy.test:3128");
        QTest::newRow("http_proxy") << "http://a.test/x" << QStringList{"http_proxy=" + p} << p;
        // A bare host:port gets the http scheme added, so it compares equal to p.
        QTest::newRow("no scheme given") << "http://a.test/x" << QStringList{"http_proxy=proxy.test:3128"} << p;
        // Only the lowercase http_proxy counts for http URLs; the uppercase name is left unread.
        QTest::newRow("HTTP_PROXY is a request header, not ours")
            << "http://a.test/x" << QStringList{"HTTP_PROXY=" + p} << QString();
        // An https URL uses the https variable, in either case, ahead of http_proxy, and falls
        // back to all_proxy when it has none.
        QTest::newRow("https takes its own") << "https://a.test/x" << QStringList{"http_proxy=http://other.test:1", "HTTPS_PROXY=" + p} << p;
        QTest::newRow("all_proxy for the rest") << "https://a.test/x" << QStringList{"ALL_PROXY=" + p} << p;
        // no_proxy lists comma-separated names that match a host and any of its subdomains.
        // b.a.test is excluded by a.test and a leading dot matches the name itself, but ba.test is
        // not excluded, because matching is by whole labels.
        QTest::newRow("no_proxy name and its subdomains") << "http://b.a.test/x" << QStringList{"http_proxy=" + p, "no_proxy=other.test,a.test"} << QString();
        QTest::newRow("no_proxy leading dot") << "http://a.test/x" << QStringList{"http_proxy=" + p, "NO_PROXY=.a.test"} << QString();
        QTest::newRow("no_proxy is no suffix match") << "http://ba.test/x" << QStringList{"http_proxy=" + p, "no_proxy=a.test"} << p;
        // A lone star turns the proxy off for every host.
        QTest::newRow("no_proxy star") << "http://a.test/x" << QStringList{"http_proxy=" + p, "no_proxy=*"} << QString();
        QTest::newRow("no_proxy address") << "http://127.0.0.1:8080/x" << QStringList{"http_proxy=" + p, "no_proxy= 127.0.0.1 "} << QString();
        QTest::newRow("no_proxy other address") << "http://127.0.0.2/x" << QStringList{"http_proxy=" + p, "no_proxy=127.0.0.1"} << p;
        QTest::newRow("no_proxy IPv6") << "http://[::1]/x" << QStringList{"http_proxy=" + p, "no_proxy=[::1]"} << QString();
        QTest::newRow("nothing set") << "http://a.test/x" << QStringList() << QString();
    }
    void environmentProxy()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, environment);
        QFETCH(QString, proxy);
        // All eight names are cleared first, so neither an earlier row nor the runner's own
        // environment leaks into this one.
        const char *names[] = { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                "no_proxy", "NO_PROXY" };
        for (const char *name : names)
            qunsetenv(name);
        for (const QString &pair : environment)
            qputenv(pair.section('=', 0, 0).toLatin1().constData(), pair.section('=', 1).toUtf8());
        // url is compared as text, which is why the expected proxy includes its scheme.
        QCOMPARE(Platform::systemProxyFor(QUrl(url)).url, proxy);
    }
};

QTEST_GUILESS_MAIN(TestNetRules)
#include "tst_netrules.moc"
