#pragma once

// vx_testproxy (VX_TEST_PROXY, the binary's path) for as long as the object lives, logging the
// request lines it receives.
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

class TestProxy
{
public:
    explicit TestProxy(const QStringList &args)
    {
        process.start(QStringLiteral(VX_TEST_PROXY), args + QStringList{QStringLiteral("--log"), logPath()});
        if (process.waitForReadyRead(10000))
            port = quint16(process.readLine().trimmed().toUInt());
    }
    ~TestProxy()
    {
        process.kill();
        process.waitForFinished();
    }
    Q_DISABLE_COPY(TestProxy)

    QList<QByteArray> log() const
    {
        QFile f(logPath());
        f.open(QIODevice::ReadOnly);
        QList<QByteArray> lines = f.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

    quint16 port = 0;

private:
    QString logPath() const { return dir.path() + QStringLiteral("/requests.log"); }

    QTemporaryDir dir;
    QProcess process;
};

} // namespace TestSupport
