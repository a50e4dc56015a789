/*
 * Reads the pause settings from the environment once, then lets exactly one matching pauseBefore
 * call record itself in the flag file and block until the test removes that file.
 */
#include "testpause.h"

#include <QByteArray>
#include <QFile>
#include <QThread>

#include <atomic>
#include <mutex>

namespace Platform {

namespace {

struct Pause
{
    QByteArray step;
    QString name;
    QString flag;
    std::atomic<bool> done{false};
    std::mutex lock;
};

Pause *armed()
{
    // The settings are read on first use only; the Pause is never freed and lasts for the whole
    // process.
    static Pause *pause = [] () -> Pause * {
        const QByteArray setting = qgetenv("VX_TEST_PAUSE");
        const QString flag = qEnvironmentVariable("VX_TEST_PAUSE_FLAG");
        const int colon = setting.indexOf(':');
        // An empty step, a setting without a colon, or no flag file leaves the seam unarmed.
        if (colon <= 0 || flag.isEmpty())
            return nullptr;
        auto *p = new Pause;
        p->step = setting.left(colon);
        p->name = QString::fromUtf8(setting.mid(colon + 1));
        p->flag = flag;
        return p;
    }();
    return pause;
}

} // namespace

bool pauseArmed()
{
    return armed() != nullptr;
}

void pauseBefore(const char *step, const QString &path)
{
    Pause *pause = armed();
    if (!pause || pause->done.load() || pause->step != step)
        return;
    // "name*" stands for any last component that starts with name (a version folder's time).
    const QString last = path.section(QLatin1Char('/'), -1);
    const bool matches = pause->name.endsWith(QLatin1Char('*'))
                             ? last.startsWith(pause->name.chopped(1))
                             : path == pause->name || path.endsWith(QLatin1Char('/') + pause->name);
    if (!matches)
        return;
    const std::lock_guard<std::mutex> hold(pause->lock);
    // The lock and the exchange let only the first matching thread pause; later calls return at
    // the done check.
    if (pause->done.exchange(true))
        return;
    QFile flag(pause->flag);
    // done is already set, so a flag file that cannot be written ends the seam without any pause.
    if (!flag.open(QIODevice::WriteOnly))
        return;
    flag.write(QByteArray(step) + ' ' + QFile::encodeName(path) + '\n');
    flag.close();
    // Polls every 10 ms and gives up after 120000 ms of sleeping.
    for (int waited = 0; QFile::exists(pause->flag) && waited < 120000; waited += 10)
        QThread::msleep(10);
}

} // namespace Platform
