/*
 * Drives the installer Widget inside this process, on a packed installer folder served by a
 * FakeHttp. prepare builds a Setup per test, points InstallContext at its folder, names the log
 * through VX_STANDIN_LOG and sets the language. cleanup undoes the first two and checks that no
 * modal window is left. The tests start work through on_install_clicked, clicks and keys sent
 * through press. They wait on installationEnded, whose first argument is 0 on success. Timers
 * answer message boxes and folder dialogs as a user would. Checks cover texts, size, Tab order and
 * outline, progress pacing, stopping with undo, folder fixing and which programs get started.
 */
#include "core/unattended.h"
#include "fakehttp.h"
#include "focusframe.h"
#include "installerfolder.h"
#include "msgbox.h"
#include "platform/paths.h"
#include "progresswatch.h"
#include "testroot.h"
#include "widget.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace TestSupport;

Q_DECLARE_METATYPE(Edition)

// The installer window in this process, on a packed installer folder.
class TestInstallWindow : public QObject
{
    Q_OBJECT
private:
    // All a test's fixtures in one object: the machine root, the fake service, the installer
    // folder and the log folder. It lives as long as the test holds the pointer.
    struct Setup
    {
        MachineRoot root;
        FakeHttp service;
        QTemporaryDir installer;
        QTemporaryDir logs;
        // The log that started programs write to; each line names one start, and completion reads
        // it back line by line.
        QString log() const { return logs.path() + QStringLiteral("/starts.log"); }
    };

    std::unique_ptr<Setup> prepare(const Edition &e, const Payload &payload = Payload())
    {
        auto s = std::make_unique<Setup>();
        makeInstallerFolder(s->installer.path(), e, s->service.base(), payload);
        // Set before any window exists, so every start in the test writes to this Setup's log.
        qputenv("VX_STANDIN_LOG", s->log().toLocal8Bit());
        InstallContext::overrideProgramDir(s->installer.path());
        // The BaseWidget is built only to call initLanguage and is gone on return.
        BaseWidget context;
        context.initLanguage();
        return s;
    }

    template <typename T>
    static T *child(QWidget &w, const char *name)
    {
        return w.findChild<T *>(QLatin1String(name));
    }

    // Keys go where a keyboard sends them: to the focused control, else to the window.
    static void press(Widget &w, Qt::Key key)
    {
        QWidget *focused = w.focusWidget();
        QTest::keyClick(focused ? focused : &w, key);
    }

    // Deletes itself on close, so callers watch its end through a QPointer. It returns null when
    // the window never becomes active, and callers verify that.
    static Widget *openActive()
    {
        auto *w = new Widget;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        w->activateWindow();
        return QTest::qWaitForWindowActive(w) ? w : nullptr;
    }

    QString productFolder(const Setup &s) const
    {
        // The emulated location of the default product folder, which the user sees as C:\Program
        // Files\Vantrix\VantrixZMT.
        return s.root.path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT");
    }

    static bool installAndWait(Widget &w)
    {
        // The spy exists before the click, so an end that comes quickly is still seen.
        QSignalSpy ended(&w, &Widget::installationEnded);
        w.on_install_clicked();
        // True only if the signal came within 60 seconds and its first argument is 0.
        return ended.wait(60000) && ended.first().first().toInt() == 0;
    }

    // Four hundred entries of 64 KiB that do not compress away: enough to watch the bar move.
    static Payload largePayload()
    {
        Payload p;
        // A fixed seed makes the same bytes every run. Each byte is bits 23 to 30 of a linear
        // congruential step, so the data does not compress away. In total that is 400 × 64 KiB =
        // 25,600 KiB.
        quint32 seed = 11;
        for (int i = 0; i < 400; ++i) {
            QByteArray bytes(64 * 1024, Qt::Uninitialized);
            for (int k = 0; k < bytes.size(); ++k) {
                seed = seed * 1103515245u + 12345u;
                bytes[k] = char(seed >> 23);
            }
            // Entries spread over eight folders by i % 8; for example, entry 399 lands in
            // data/7/399.bin.
            p.files.insert(QStringLiteral("data/%1/%2.bin").arg(i % 8).arg(i), bytes);
        }
        return p;
    }

    // Answers the suite's message box with the button named once it shows; its text goes to asked.
    static void answerWhenAsked(const char *button, QString *asked)
    {
        // Allocated on the heap because it outlives the caller. It deletes itself once a box is
        // answered.
        auto *timer = new QTimer;
        timer->setInterval(20);
        // It keeps only the pointers, so button and asked must stay valid until a box has shown.
        QObject::connect(timer, &QTimer::timeout, [timer, button, asked] {
            // When no visible MsgBox is found, nothing happens and the next tick looks again.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<MsgBox *>(top);
                if (!box || !box->isVisible())
                    continue;
                *asked = box->findChild<QLabel *>(QStringLiteral("info"))->text();
                // "Enter": the key a hurried user presses, sent where the keyboard sends it.
                if (QLatin1String(button) == QLatin1String("Enter"))
                    QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
                else
                    box->findChild<QPushButton *>(QLatin1String(button))->click();
                // Stopping at the first box keeps a second question from being answered by
                // accident.
                timer->stop();
                timer->deleteLater();
                return;
            }
        });
        timer->start();
    }

private slots:
    void cleanup()
    {
        // Resets process-wide state so the next test does not inherit this one's installer folder
        // or log.
        InstallContext::overrideProgramDir(QString());
        qunsetenv("VX_STANDIN_LOG");
        // Either every window is gone, or none of those left is modal.
        QVERIFY(QApplication::topLevelWidgets().isEmpty() || !QApplication::activeModalWidget());
    }

    void englishTextsAndOptionsPanel()
    {
        Edition e;
        e.lang = QStringLiteral("en_us");
        auto s = prepare(e);
        Widget w;
        QCOMPARE(child<QLabel>(w, "title")->text(), e.nameEN);
        QCOMPARE(child<QPushButton>(w, "install")->text(), QStringLiteral("Install"));
        QCOMPARE(child<QPushButton>(w, "para")->text(), QStringLiteral("Custom"));
        QCOMPARE(child<QPushButton>(w, "browse")->text(), QStringLiteral("Browse"));
        QCOMPARE(child<QCheckBox>(w, "startMenu")->text(), QStringLiteral("Add to start menu"));
        QCOMPARE(child<QCheckBox>(w, "autoRun")->text(), QStringLiteral("Auto-start-system"));
        // The folder a Windows user would see, not where the emulated machine keeps it.
        QCOMPARE(child<QLineEdit>(w, "path")->text(), QStringLiteral("C:\\Program Files\\Vantrix"));
        QVERIFY(child<QLineEdit>(w, "path")->isReadOnly());
        QCOMPARE(w.version, QStringLiteral("3.0.1"));

        // Collapsed height is 386; the options panel adds 130 to reach 516, and a second click
        // restores 386.
        QCOMPARE(w.height(), 386);
        QPushButton *para = child<QPushButton>(w, "para");
        para->click();
        QCOMPARE(w.height(), 516);
        QVERIFY(para->styleSheet().contains(QLatin1String(":/up.png")));
        para->click();
        QCOMPARE(w.height(), 386);
        QVERIFY(para->styleSheet().contains(QLatin1String(":/down.png")));
        // The arrow image is replaced, not added beside the old one.
        QVERIFY(!para->styleSheet().contains(QLatin1String("up.png")));
    }

    void completion_data()
    {
        QTest::addColumn<Edition>("edition");
        QTest::addColumn<bool>("companionRecorded");
        QTest::addColumn<QString>("buttonText");
        QTest::addColumn<bool>("companionOffered");
        Edition standard;
        Edition english;
        english.lang = QStringLiteral("en_us");
        Edition partner;
        partner.third = QStringLiteral("Nimbrosia");
        Edition corvanta;
        corvanta.third = QStringLiteral("Corvanta");
        // Only the standard Chinese edition offers the companion checkbox; English changes the
        // button to Finish.
        QTest::newRow("standard, Chinese") << standard << false << QString("开启" + standard.name) << true;
        QTest::newRow("standard, Chinese, companion there") << standard << true << QString("开启" + standard.name) << true;
        QTest::newRow("standard, English") << english << false << QString("Finish") << false;
        QTest::newRow("partner") << partner << false << QString("开启" + partner.name) << false;
        QTest::newRow("Corvanta") << corvanta << false << QString("开启" + corvanta.name) << false;
    }
    void completion()
    {
        QFETCH(Edition, edition);
        QFETCH(bool, companionRecorded);
        QFETCH(QString, buttonText);
        QFETCH(bool, companionOffered);
        auto s = prepare(edition);
        if (companionRecorded) {
            auto hkcu = hive(s->root.path(), QStringLiteral("HKEY_CURRENT_USER"));
            // An InstallDir key for the companion, even an empty one, counts as the companion
            // being recorded.
            hkcu->setValue(QStringLiteral("Software/Norvale/vantrixtools/Settings/InstallDir"), QString());
        }
        auto *w = new Widget;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        QVERIFY(installAndWait(*w));
        QPushButton *install = child<QPushButton>(*w, "install");
        QCOMPARE(install->text(), buttonText);
        QVERIFY(install->isVisible());
        QVERIFY(child<QPushButton>(*w, "closeBtn")->isVisible());
        QVERIFY(!child<QPushButton>(*w, "minBtn")->isVisible());
        QVERIFY(!child<QProgressBar>(*w, "progressBar")->isVisible());
        QCOMPARE(child<QCheckBox>(*w, "installMO")->isVisible(), companionOffered);

        // The client path in the installer's own Windows form, joined with a backslash.
        const QString client = w->installDir + QLatin1Char('\\') + InstallContext::exe;
        QPointer<Widget> guard(w);
        // The finished window closes and deletes itself on this click.
        install->click();
        QTRY_VERIFY(guard.isNull());
        // nativePath gives the emulated location, as the started program logs it.
        QStringList expected{Platform::nativePath(client)};
        if (companionOffered && !companionRecorded)
            expected << s->installer.path() + QStringLiteral("/MOsetup.exe\t/sp-\t/silent");
        // A started program writes its line in its own time; a loaded machine took longer than the
        // default five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(
            QString::fromLocal8Bit(readFile(s->log())).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(),
            expected.size(), 20000);
        // Programs may start in either order, so both lists are sorted before comparing.
        QStringList got = QString::fromLocal8Bit(readFile(s->log())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
    }

    // A close while the files are unpacked asks first. A stop removes this run's version folder and
    // registers nothing, leaves an earlier installation alone, and the window says it stopped;
    // going on completes the installation.
    void closeDuringExtraction_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("byEscape");
        QTest::addColumn<QString>("answer");
        QTest::newRow("stop") << true << false << "okBtn";
        QTest::newRow("continue") << false << false << "noBtn";
        QTest::newRow("Escape, stop") << true << true << "okBtn";
        QTest::newRow("Escape, then a reflex Enter goes on") << false << true << "Enter";
    }
    void closeDuringExtraction()
    {
        QFETCH(bool, stop);
        QFETCH(bool, byEscape);
        QFETCH(QString, answer);
        const QByteArray button = answer.toLatin1(); // outlives the answering timer: the test waits below
        auto s = prepare(Edition(), largePayload());
        const QString product = s->root.path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT");
        const QString earlier = product + QStringLiteral("/2.9.0.11111");
        // An earlier version folder that a stop must leave untouched.
        writeFile(earlier + QStringLiteral("/VantrixZMT.exe"), "earlier client");
        Widget w;
        w.show();
        QSignalSpy ended(&w, &Widget::installationEnded);
        QString asked;
        QProgressBar *bar = child<QProgressBar>(w, "progressBar");
        bool closed = false;
        // On the first value above the start mark of 10, the answer is armed and the close is
        // queued. Queuing runs the close after this handler returns, not from inside it.
        connect(bar, &QProgressBar::valueChanged, this, [&](int v) {
            // The flag makes the close happen only once, however many values follow.
            if (v > 10 && !closed) {
                closed = true;
                answerWhenAsked(button.constData(), &asked);
                if (byEscape)
                    QTimer::singleShot(0, &w, [&w] { QTest::keyClick(&w, Qt::Key_Escape); });
                else
                    QTimer::singleShot(0, &w, &QWidget::close);
            }
        });
        w.on_install_clicked();
        // The extraction of the large payload may take a while, so the wait allows up to 60
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
        QCOMPARE(asked, QString("正在安装，是否停止安装并撤销本次安装？"));
        // Neither answer closes the window.
        QVERIFY(w.isVisible());
        auto hklm = hive(s->root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"));
        const QString entry = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/DisplayVersion");
        QCOMPARE(readFile(earlier + QStringLiteral("/VantrixZMT.exe")), QByteArray("earlier client"));
        if (stop) {
            QCOMPARE(ended.first().first().toInt(), int(Unattended::Failed));
            // Only the earlier version remains in the product folder.
            QCOMPARE(QDir(product).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"2.9.0.11111"});
            QVERIFY(!hklm->contains(entry));
            QCOMPARE(child<QLabel>(w, "status")->text(), QString("安装已停止，本次安装的文件已删除。"));
            QVERIFY(child<QLabel>(w, "status")->isVisible());
            QVERIFY(child<QPushButton>(w, "closeBtn")->isVisible());
            QVERIFY(!bar->isVisible());
            QCOMPARE(Unattended::outcome(), Unattended::Failed);
            // After the stop, nothing runs any more, so a close goes through without a question.
            w.close(); // nothing runs any more
            QVERIFY(!w.isVisible());
        } else {
            QCOMPARE(ended.first().first().toInt(), 0);
            QCOMPARE(hklm->value(entry).toString(), QString("3.0.1"));
            // Entry 399 is the last of the payload, so its presence shows that the whole archive
            // was unpacked.
            QVERIFY(QFileInfo(Platform::nativePath(w.installDir) + QStringLiteral("/data/7/399.bin")).isFile());
        }
    }

    // Through four hundred entries the bar moves by bytes from the start mark to the next, stays
    // visible with the entry count under it, never goes back, and changes at most about twenty
    // times a second.
    void progressThroughLargeArchive()
    {
        auto s = prepare(Edition(), largePayload());
        Widget w;
        w.show();
        // The watch records values and the status lines shown between the marks 10 and 40.
        const ProgressWatch watch(child<QProgressBar>(w, "progressBar"), child<QLabel>(w, "status"), 10, 40);
        QVERIFY(installAndWait(w));
        const QList<int> &values = watch.values;
        const QStringList &lines = watch.lines;
        QVERIFY(watch.monotonic());
        QVERIFY(!watch.hidden);
        QCOMPARE(values.first(), 10);
        QCOMPARE(values.last(), 100);
        QVERIFY(values.contains(40));
        QVERIFY2(!lines.isEmpty(), "no progress between 10 and 40");
        // Every status line in that range must be the counted form, with two numbers.
        const QRegularExpression counted(QStringLiteral("^正在解压 (\\d+)/(\\d+)$"));
        for (const QString &line : qAsConst(lines)) {
            const QRegularExpressionMatch m = counted.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            // The count never passes the total, and the total covers at least the 400 entries.
            QVERIFY(m.captured(1).toInt() <= m.captured(2).toInt());
            QVERIFY(m.captured(2).toInt() >= 400);
        }
        // On failure, the number of lines is printed.
        QVERIFY2(watch.paced(), qPrintable(QString::number(lines.size())));
    }

    // Unattended, Ctrl+C or a termination request stops and undoes the installation as a confirmed
    // close does, and the run ends as failed.
    void terminationRequestStopsUnattended_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void terminationRequestStopsUnattended()
    {
        QFETCH(int, sig);
        auto s = prepare(Edition(), largePayload());
        Unattended::setOn(true);
        struct Attended {
            // The destructor turns unattended mode off even when a check ends the test early.
            ~Attended() { Unattended::setOn(false); }
        } attended;
        // The window is never shown: an unattended run has no user.
        Widget w;
        QSignalSpy ended(&w, &Widget::installationEnded);
        bool sent = false;
        connect(child<QProgressBar>(w, "progressBar"), &QProgressBar::valueChanged, this, [&](int v) {
            if (v > 10 && !sent) {
                sent = true;
                ::kill(::getpid(), sig);
            }
        });
        w.on_install_clicked();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
        QVERIFY(sent);
        QCOMPARE(ended.first().first().toInt(), int(Unattended::Failed));
        // There was no earlier installation, so the undo removes the whole product folder.
        QVERIFY(!QFileInfo::exists(s->root.path() + QStringLiteral("/Program Files/Vantrix/VantrixZMT")));
        QVERIFY(!hive(s->root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"))
                     ->contains(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/DisplayVersion")));
    }

    void closeAtCompletionStartsNothing()
    {
        auto s = prepare(Edition());
        auto *w = new Widget;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        QVERIFY(installAndWait(*w));
        QPointer<Widget> guard(w);
        child<QPushButton>(*w, "closeBtn")->click();
        QTRY_VERIFY(guard.isNull());
        // Gives a wrongly started program time to write its line before its absence is checked.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(s->log()));
    }
    // Where Tab stops in each state: never on a control the state does not show.
    void tabReachesOnlyWhatIsShown_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("ready, options collapsed") << "collapsed" << QStringList{"install", "para"};
        QTest::newRow("ready, options shown") << "expanded"
                                              << QStringList{"install", "para", "path", "browse", "startMenu", "autoRun"};
        QTest::newRow("installing") << "installing" << QStringList{};
        QTest::newRow("complete") << "complete" << QStringList{"install", "installMO"};
    }
    void tabReachesOnlyWhatIsShown()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, stops);
        auto s = prepare(Edition());
        Widget *w = openActive();
        QVERIFY(w);
        QPointer<Widget> guard(w);
        QSignalSpy ended(w, &Widget::installationEnded);
        if (state == QLatin1String("expanded"))
            child<QPushButton>(*w, "para")->click();
        if (state == QLatin1String("installing") || state == QLatin1String("complete"))
            w->on_install_clicked();
        if (state == QLatin1String("complete"))
            QVERIFY(ended.wait(60000));

        auto *frame = w->findChild<FocusFrame *>();
        QVERIFY(frame);
        QSet<QString> reached;
        // Twice as many Tabs as stops, plus two, so every stop is cycled through at least twice;
        // two stops give six presses.
        for (int i = 0; i < 2 * stops.size() + 2; ++i) {
            press(*w, Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            // While installing, nothing takes focus, so the press reaches no control.
            if (!focused)
                continue;
            reached << focused->objectName();
            // The outline surrounds whatever Tab reached, buttons, boxes and fields alike.
            QCOMPARE(frame->target(), focused);
            QVERIFY(frame->isVisible());
            // The outline's rectangle, in window coordinates, must cover the focused control.
            QVERIFY(frame->geometry().contains(QRect(focused->mapTo(w, QPoint(0, 0)), focused->size())));
        }
        QCOMPARE(reached, QSet<QString>(stops.cbegin(), stops.cend()));
        // A click on the background hides the outline.
        QTest::mouseClick(child<QLabel>(*w, "label_bg"), Qt::LeftButton);
        QVERIFY(!frame->isVisible());

        // The work must end before the close, so the close does not ask its question.
        if (state == QLatin1String("installing"))
            QVERIFY(ended.wait(60000));
        // WA_DeleteOnClose from openActive deletes the window, which the guard then sees.
        if (guard)
            guard->close();
        QTRY_VERIFY(guard.isNull());
    }

    // The folder and the options are fixed by the start: Browse, typed keys and the setters that
    // arrive during the work or after it change nothing, and nothing lands in another folder.
    void folderFixedWhenInstallationStarts()
    {
        auto s = prepare(Edition());
        const QString elsewhere = s->root.path() + QStringLiteral("/Elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        // Answers a directory chooser, should one open, with the other folder.
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, [&] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                dialog->selectFile(elsewhere);
                static_cast<QDialog *>(dialog)->accept();
            }
        });
        // It polls every 20 ms for the whole test, so any chooser that opens is answered.
        answerer.start(20);

        Widget *w = openActive();
        QVERIFY(w);
        QPointer<Widget> guard(w);
        // The options are shown, so Browse and the checkboxes can be reached.
        child<QPushButton>(*w, "para")->click();
        QSignalSpy ended(w, &Widget::installationEnded);
        child<QPushButton>(*w, "install")->setFocus();
        press(*w, Qt::Key_Return);
        QVERIFY(child<QProgressBar>(*w, "progressBar")->isVisible());
        const QString fixed = w->installDir;
        // The fixed folder is the default product folder plus a version folder starting with
        // 3.0.1.
        QVERIFY(fixed.startsWith(QLatin1String("C:\\Program Files\\Vantrix\\VantrixZMT\\3.0.1.")));

        // Keys a user might press during the work; they reach the options if any control still
        // takes them.
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Return})
            press(*w, key);
        child<QPushButton>(*w, "browse")->click();
        child<QPushButton>(*w, "para")->click();
        child<QPushButton>(*w, "install")->click();
        // Direct calls that arrive during the work must also leave the folder and the options
        // alone.
        w->on_browse_clicked();
        w->reinstallInto(QStringLiteral("C:\\Elsewhere"));
        w->setOptions(false, false);
        QCOMPARE(w->installDir, fixed);

        QVERIFY(ended.wait(60000));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().first().toInt(), 0);
        QCOMPARE(w->installDir, fixed);
        // The other folder stays empty, and the product folder holds just one version folder.
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(productFolder(*s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        auto hklm = hive(s->root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"));
        QCOMPARE(hklm->value(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/installDir")).toString(),
                 fixed);
        // Both options as they were at the start: ticked.
        QVERIFY(hklm->contains(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Run/VantrixZMT.exe")));

        // After completion the same keys, then Enter: the client of the fixed folder starts.
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space})
            press(*w, key);
        // The same attempts after completion change nothing either.
        w->on_browse_clicked();
        QCOMPARE(w->installDir, fixed);
        child<QPushButton>(*w, "install")->setFocus();
        press(*w, Qt::Key_Return);
        // Return on the finished window closes it and starts the client.
        QTRY_VERIFY(guard.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(s->log()), 20000);
        const QString started = QString::fromLocal8Bit(readFile(s->log()));
        // The first logged start is the client inside the fixed folder.
        QVERIFY2(started.startsWith(Platform::nativePath(fixed + QStringLiteral("\\VantrixZMT.exe"))), qPrintable(started));
    }

    // A folder a deployment tool gives to the window waits for the user's click, then is the one used.
    void offeredFolderWaitsForTheUser()
    {
        auto s = prepare(Edition());
        Widget w;
        // Offering only fills the path field: nothing starts and no folder is made until the
        // click.
        w.offerFolder(QStringLiteral("C:\\Elsewhere"));
        QCOMPARE(child<QLineEdit>(w, "path")->text(), QStringLiteral("C:\\Elsewhere"));
        QVERIFY(!child<QProgressBar>(w, "progressBar")->isVisible());
        QVERIFY(!QFileInfo::exists(s->root.path() + QStringLiteral("/Elsewhere")));
        QVERIFY(installAndWait(w));
        QVERIFY(w.installDir.startsWith(QLatin1String("C:\\Elsewhere\\")));
        QVERIFY(QFileInfo(Platform::nativePath(w.installDir)).isDir());
        // The default product folder is never created.
        QVERIFY(!QFileInfo::exists(productFolder(*s)));
    }

    // Enter presses the default button and Escape the close button, each only where the state
    // shows it: during the work Enter does nothing (Escape asks, as a close does: see above).
    void enterAndEscape_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("installs");
        QTest::addColumn<bool>("startsClient");
        QTest::newRow("ready, Enter installs") << "ready" << int(Qt::Key_Return) << false << true << false;
        QTest::newRow("ready, keypad Enter installs") << "ready" << int(Qt::Key_Enter) << false << true << false;
        QTest::newRow("ready, Escape closes") << "ready" << int(Qt::Key_Escape) << true << false << false;
        // During the work Enter changes nothing; the one installation already running still ends
        // once.
        QTest::newRow("installing, Enter") << "installing" << int(Qt::Key_Return) << false << true << false;
        QTest::newRow("complete, Enter opens the client") << "complete" << int(Qt::Key_Return) << true << true << true;
        QTest::newRow("complete, Escape closes") << "complete" << int(Qt::Key_Escape) << true << true << false;
    }
    void enterAndEscape()
    {
        QFETCH(QString, state);
        QFETCH(int, key);
        QFETCH(bool, closes);
        QFETCH(bool, installs);
        QFETCH(bool, startsClient);
        auto s = prepare(Edition());
        auto *w = new Widget;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        QPointer<Widget> guard(w);
        QSignalSpy ended(w, &Widget::installationEnded);
        if (state != QLatin1String("ready"))
            w->on_install_clicked();
        if (state == QLatin1String("complete"))
            QVERIFY(ended.wait(60000));

        press(*w, Qt::Key(key));
        // Rows that install wait for the end if it has not come yet.
        if (installs && ended.isEmpty())
            QVERIFY(ended.wait(60000));
        QCOMPARE(ended.size(), installs ? 1 : 0);
        if (closes)
            QTRY_VERIFY(guard.isNull());
        else
            QVERIFY(guard && guard->isVisible());
        // One version folder exists if the row installs, none otherwise.
        QCOMPARE(QDir(productFolder(*s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), installs ? 1 : 0);
        if (startsClient) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(s->log()), 20000);
        } else {
            // Leaves time for a start that should not happen to show up in the log.
            QTest::qWait(300);
            QVERIFY(!QFileInfo::exists(s->log()));
        }
        if (guard)
            guard->close();
        QTRY_VERIFY(guard.isNull());
    }

    // The taskbar shows the product, in the interface's language.
    void windowTitle_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("title");
        // Each row sets only the language; the title follows it.
        QTest::newRow("Chinese") << "zh_cn" << QString("渲染客户端");
        QTest::newRow("English") << "en_us" << QString("Render Client");
    }
    void windowTitle()
    {
        QFETCH(QString, lang);
        QFETCH(QString, title);
        Edition e;
        e.lang = lang;
        auto s = prepare(e);
        Widget w;
        QCOMPARE(w.windowTitle(), title);
    }
};

QTEST_MAIN(TestInstallWindow)
#include "tst_installwindow.moc"
