// The running program of the family as a later start meets it: this test process is the first
// instance, and the knocks come from sockets of its own.
#include "platform/sysinfo.h"
#include "singleapp.h"
#include "testroot.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

namespace {

bool knock()
{
    QLocalSocket socket;
    socket.connectToServer(Platform::singleInstanceName());
    return socket.waitForConnected(1000);
}

} // namespace

class TestSingleApp : public QObject
{
    Q_OBJECT
private slots:
    // A second start brings the open window back from the taskbar and to the front; a box
    // waiting for an answer stays on top of it.
    void knockBringsWindowsToFront_data()
    {
        QTest::addColumn<bool>("withBox");
        QTest::newRow("window only") << false;
        QTest::newRow("window with a waiting box") << true;
    }
    void knockBringsWindowsToFront()
    {
        QFETCH(bool, withBox);
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget other;
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        other.hide();
        QWidget box;
        if (withBox) {
            box.setAttribute(Qt::WA_ShowModal);
            box.resize(100, 50);
            box.show();
        }
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());

        QVERIFY(knock());
        QTRY_VERIFY(!window.isMinimized());
        QWidget *front = withBox ? &box : &window;
        QTRY_COMPARE(QApplication::activeWindow(), front);
    }

    // Knocks are answered and let go: left queued they filled the backlog, and a later start
    // found no instance and ran beside this one.
    void manyKnocksAllFindTheInstance()
    {
        auto *app = qobject_cast<SingleApp *>(qApp);
        QSignalSpy shown(app, &SingleApp::showUp);
        for (int i = 0; i < 150; ++i) {
            QVERIFY2(knock(), qPrintable(QString::number(i)));
            QTest::qWait(1);
        }
        QTRY_COMPARE(shown.size(), 150);
    }
};

int main(int argc, char **argv)
{
    TestSupport::MachineRoot root;
    SingleApp app(argc, argv);
    if (app.exist())
        return 1;
    QTEST_SET_MAIN_SOURCE_PATH
    TestSingleApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapp.moc"
