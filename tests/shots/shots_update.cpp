// Pictures of the updater's window: running, downloading, the stop question, stopped, failed for
// each cause, and finished, Chinese and English.
#include "core/installcontext.h"
#include "core/log.h"
#include "msgbox.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "shots.h"
#include "updateglobals.h"
#include "widget.h"

#include <QCryptographicHash>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

using Shots::save;
using namespace TestSupport;

namespace {

// Lists one file, readme.txt, with the SHA-1 of the readme already installed, so the manifest's
// hash matches the file on disk; the prefix is base followed by a slash.
QByteArray manifest(const QString &base, const QString &installDir)
{
    const QByteArray readme = readFile(installDir + QStringLiteral("/data/readme.txt"));
    const QByteArray hash = QCryptographicHash::hash(readme, QCryptographicHash::Sha1).toHex();
    return "<versionInfo version=\"3.0.2\"><prefix>" + base.toUtf8() + "/</prefix>"
           "<note>3.0.2\n- Faster scene upload\n- Fewer retries on slow links</note>"
           "<files><file name=\"readme.txt\" path=\"client/data\" hashCode=\"" + hash + "\"/></files></versionInfo>";
}

// A manifest with one new file to fetch into folder, listed with the hash given.
QByteArray newFileManifest(const QString &base, const QByteArray &folder, const QByteArray &hash)
{
    return "<versionInfo version=\"3.0.2\"><prefix>" + base.toUtf8() + "/</prefix><note>3.0.2</note>"
           "<files><file name=\"new.bin\" path=\"client/" + folder + "\" hashCode=\"" + hash + "\"/></files></versionInfo>";
}

// Rewrites the installed service.ini so that every server entry names base; the Widget made after
// this call is the one aimed at base, and each block restores the working service afterwards.
void pointServiceAt(const QString &installDir, const QString &base)
{
    writeFile(installDir + QStringLiteral("/service.ini"), serviceIni(base));
}

// Makes a fresh window and waits up to 15 s for updateFailed only if it has not already arrived;
// the picture is saved even when the wait times out.
void failedShot(const QString &name)
{
    Widget w;
    QSignalSpy failed(&w, &Widget::updateFailed);
    if (failed.isEmpty())
        failed.wait(15000);
    save(w, name);
    w.hide();
}

void updater(const QString &lang)
{
    Edition e;
    e.lang = lang;
    Shots::InstalledMachine m(e);
    if (m.installDir.isEmpty())
        return;
    const QString tag = lang == QLatin1String("en_us") ? QStringLiteral("en") : QStringLiteral("zh");
    InstallContext::overrideProgramDir(m.installDir);
    BaseWidget context;
    context.initLanguage();
    // The version asked of the service by every window below.
    requestedVersion = QStringLiteral("3.0.2");
    // The error pictures show the line that names the log.
    installLogHandler(QStringLiteral("update"));

    {   // The service answers no manifest: the attempt fails.
        Widget w;
        QSignalSpy failed(&w, &Widget::updateFailed);
        save(w, QStringLiteral("update-%1-running").arg(tag));
        // Waits up to 10 s only when the failure has not yet been signalled; the failed picture is
        // taken either way.
        if (failed.isEmpty())
            failed.wait(10000);
        save(w, QStringLiteral("update-%1-failed").arg(tag));
        // The note, then the retry button.
        Shots::tab(w, 2);
        save(w, QStringLiteral("update-%1-focus").arg(tag));
        Shots::untab(w);
        w.hide();
    }
    // From here the manifest's one file matches the installed readme, so this window is awaited
    // for updateFinished.
    m.service.reply("/getVersionFile.htm", 200, manifest(m.service.base(), m.installDir));
    {
        Widget w;
        QSignalSpy finished(&w, &Widget::updateFinished);
        if (finished.isEmpty())
            finished.wait(10000);
        save(w, QStringLiteral("update-%1-finished").arg(tag));
        w.hide();
    }

    {   // A server that takes the request and never answers keeps the attempt running.
        QTcpServer silent;
        silent.listen(QHostAddress::LocalHost);
        pointServiceAt(m.installDir, QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        Widget w;
        // Progress and byte counts are set by hand: 312 × 1024 × 1024 = 327,155,712 bytes of 1 GiB
        // at 40 percent, so the downloading picture shows these figures.
        w.pro(40);
        w.bytes(312 * 1024 * 1024LL, 1024 * 1024 * 1024LL);
        save(w, QStringLiteral("update-%1-downloading").arg(tag));
        // The window's close raises a MsgBox; this timer polls the top-level widgets every 20 ms,
        // pictures the first visible box, stops itself and presses okBtn, after which the stopped
        // picture waits for updateFailed.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<MsgBox *>(top);
                if (box && box->isVisible()) {
                    answer.stop();
                    save(*box, QStringLiteral("update-%1-stop-question").arg(tag));
                    box->findChild<QPushButton *>(QStringLiteral("okBtn"))->click();
                    return;
                }
            }
        });
        answer.start(20);
        QSignalSpy failed(&w, &Widget::updateFailed);
        w.close();
        if (failed.isEmpty())
            failed.wait(10000);
        save(w, QStringLiteral("update-%1-stopped").arg(tag));
        w.hide();
    }
    pointServiceAt(m.installDir, m.service.base());

    // The manifest request now gets a 404, the not-on-server case.
    m.service.reply("/getVersionFile.htm", 404, "no such version");
    failedShot(QStringLiteral("update-%1-error-not-on-server").arg(tag));

    {
        // Takes a free local port, then closes it so nothing listens there; the window below is
        // pointed at that port, and the working service is restored right after.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        pointServiceAt(m.installDir, QStringLiteral("http://127.0.0.1:%1").arg(port));
        failedShot(QStringLiteral("update-%1-error-unreachable").arg(tag));
        pointServiceAt(m.installDir, m.service.base());
    }

    const QByteArray served = "new file";
    const QByteArray hash = QCryptographicHash::hash(served, QCryptographicHash::Sha1).toHex();
    m.service.reply("/getVersionStream.htm", 200, served);
    // The listed hash is 40 zero characters rather than the SHA-1 of the served bytes, so the
    // fetched file cannot match it.
    m.service.reply("/getVersionFile.htm", 200, newFileManifest(m.service.base(), "fresh", QByteArray(40, '0')));
    failedShot(QStringLiteral("update-%1-error-unverified").arg(tag));

    // A file where the new folder must go refuses the write; the free space names the cause.
    m.service.reply("/getVersionFile.htm", 200, newFileManifest(m.service.base(), "blocked", hash));
    // A plain file stands where the manifest's folder "blocked" must be created.
    writeFile(m.installDir + QStringLiteral("/blocked"), "a file, not a folder");
    failedShot(QStringLiteral("update-%1-error-no-write-access").arg(tag));
    // The same blocked case again, with the free disk space reported as 4096 bytes; -1 lifts the
    // override afterwards.
    Platform::overrideFreeDiskBytes(4096);
    failedShot(QStringLiteral("update-%1-error-disk-full").arg(tag));
    Platform::overrideFreeDiskBytes(-1);

    // Waits up to 5 s for the window's workers before the program directory is cleared.
    Widget::waitForWorkers(5000);
    InstallContext::overrideProgramDir(QString());
}

} // namespace

int main(int argc, char **argv)
{
    return Shots::runAll(argc, argv, updater);
}
