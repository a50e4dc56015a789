// The uninstaller window in this process: form, survey against a loopback service, removal and
// the self-removal batch.
#include "appstart.h"
#include "brokenstorage.h"
#include "core/unattended.h"
#include "fakesurvey.h"
#include "installation.h"
#include "needed.h"
#include "removal.h"
#include "widget.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include "net/transfer.h"
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QtTest>

#include <cmath>

using namespace TestSupport;

namespace {

// No other test's process carries this name, so the client check ends nothing of theirs.
const char testExe[] = "VxWindowTest.exe";

// exe is always the test name and lang defaults to Chinese; only one third value gets a display
// name of its own.
Edition edition(const QString &third = QString(), const QString &lang = QStringLiteral("zh_cn"))
{
    Edition e;
    e.exe = QLatin1String(testExe);
    e.third = third;
    e.lang = lang;
    if (third == QLatin1String("Nimbrosia"))
        e.name = QStringLiteral("云图");
    return e;
}

// Types text as a keyboard would, any script included (QTest::keyClicks takes ASCII only).
void typeText(QWidget *target, const QString &text)
{
    // Each QChar is sent as one key click carrying its text with Qt::Key_unknown; a character
    // outside the basic plane would be sent as two surrogate halves.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Relative luminance as the contrast rule defines it.
double luminance(QRgb c)
{
    auto channel = [](int v) {
        // Channels at or below 0.03928 of full scale are divided by 12.92 and higher ones are
        // raised to the power 2.4, so 255 gives 1.0 and 0 gives 0.
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // White has luminance 1 and black 0, so their ratio (1 + 0.05) / (0 + 0.05) is 21, the highest
    // possible.
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The strongest contrast between the field's background and anything drawn inside its border.
double textContrast(QWidget *field)
{
    const QImage image = field->grab().toImage();
    // The background is sampled 6 pixels in from the right edge at half height, a point taken to
    // hold no text.
    const double background = luminance(image.pixel(image.width() - 6, image.height() / 2));
    // best starts at 1, the ratio of a colour with itself, so an empty field scores 1.
    double best = 1;
    // The 3-pixel margin keeps the border itself out of the scan.
    for (int y = 3; y < image.height() - 3; ++y) {
        for (int x = 3; x < image.width() - 3; ++x) {
            const double l = luminance(image.pixel(x, y));
            // The lighter luminance always goes on top, so the ratio is at least 1 whichever of
            // the two is brighter.
            best = qMax(best, (qMax(l, background) + 0.05) / (qMin(l, background) + 0.05));
        }
    }
    return best;
}

} // namespace

class TestUninstallWindow : public QObject
{
    Q_OBJECT
private:
    // Created in init and dropped in cleanup, so each test function and data row starts with a new
    // machine root and survey service.
    std::unique_ptr<MachineRoot> root;
    std::unique_ptr<FakeSurvey> survey;
    std::unique_ptr<Widget> window;
    // open fills this with the layout the window started on, so tests can check its files and
    // shortcuts.
    Installation inst;

    // Opens the window as the uninstaller started from the installation directory would.
    Widget *open(const Edition &e, const QString &recordedDir = QString())
    {
        // The survey base handed to layOut is what sends the window's list and report requests to
        // the fake service.
        inst = layOut(e, survey->base());
        if (!recordedDir.isEmpty())
            writeRecord(inst, recordedDir);
        // The window takes the version folder as its program directory, as it would when started
        // from there; cleanup clears the override.
        InstallContext::overrideProgramDir(inst.version);
        // As the texts rows show, en_us gives English texts while EN_US stays Chinese.
        InstallContext::isZh = InstallContext::isChinese(e.lang);
        // The assignment destroys any earlier window first.
        window = std::make_unique<Widget>();
        window->show();
        return window.get();
    }
    template<typename T>
    T *child(const char *name) const
    {
        T *found = window->findChild<T *>(QLatin1String(name));
        // A child that cannot be found is logged by name, and null is returned.
        if (!found)
            qWarning() << "no" << name;
        return found;
    }
    void waitForReasons()
    {
        // The list's transfer goes once its answer filled the boxes.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<Net::Transfer *>().isEmpty(), 10000);
    }
    // Keys go where a keyboard sends them: to the focused control, else to the window.
    void press(Qt::Key key)
    {
        QWidget *focused = window->focusWidget();
        QTest::keyClick(focused ? focused : window.get(), key);
    }

    // The self-removal batch is written to the machine root.
    QString batchFile() const { return root->path() + QStringLiteral("/ClearZMT.bat"); }

private slots:
    void init()
    {
        root = std::make_unique<MachineRoot>();
        Platform::machineRoot();   // seeded before the fixtures write registry files of their own
        survey = std::make_unique<FakeSurvey>();
        // InstallContext is static state that outlives a test, so third and exe from an earlier
        // window are cleared.
        InstallContext::third.clear();
        InstallContext::exe.clear();
    }
    void cleanup()
    {
        // The window goes first, before the survey service and the machine root it was set up
        // against.
        window.reset();
        InstallContext::overrideProgramDir(QString());
        // isZh goes back to true for the next test.
        InstallContext::isZh = true;
        survey.reset();
        root.reset();
    }

    void form_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry");
        // Each geometry is relative to the widget's parent.
        QTest::newRow("widget_2") << "widget_2" << "QWidget" << QRect(3, 3, 580, 380);
        QTest::newRow("label") << "label" << "QLabel" << QRect(5, 10, 16, 16);
        QTest::newRow("title") << "title" << "QLabel" << QRect(25, 10, 181, 16);
        QTest::newRow("minBtn") << "minBtn" << "QPushButton" << QRect(520, 0, 28, 28);
        QTest::newRow("closeBtn") << "closeBtn" << "QPushButton" << QRect(550, 0, 28, 28);
        QTest::newRow("stackedWidget") << "stackedWidget" << "QStackedWidget" << QRect(0, 40, 580, 321);
        QTest::newRow("label_bg") << "label_bg" << "QLabel" << QRect(135, 20, 308, 154);
        QTest::newRow("uninstall") << "uninstall" << "QPushButton" << QRect(135, 200, 140, 40);
        QTest::newRow("cancel") << "cancel" << "QPushButton" << QRect(300, 200, 140, 40);
        QTest::newRow("widget") << "widget" << "QWidget" << QRect(90, 0, 401, 261);
        QTest::newRow("label_2") << "label_2" << "QLabel" << QRect(10, 10, 171, 21);
        QTest::newRow("check1") << "check1" << "QCheckBox" << QRect(10, 40, 161, 16);
        QTest::newRow("check2") << "check2" << "QCheckBox" << QRect(180, 40, 161, 16);
        QTest::newRow("check3") << "check3" << "QCheckBox" << QRect(10, 70, 161, 16);
        QTest::newRow("check4") << "check4" << "QCheckBox" << QRect(180, 70, 161, 16);
        QTest::newRow("checkOther") << "checkOther" << "QCheckBox" << QRect(10, 100, 71, 16);
        QTest::newRow("textEdit") << "textEdit" << "QTextEdit" << QRect(10, 120, 340, 50);
        QTest::newRow("label_3") << "label_3" << "QLabel" << QRect(10, 180, 201, 21);
        QTest::newRow("phone") << "phone" << "QLineEdit" << QRect(10, 210, 340, 30);
        QTest::newRow("uninstall_commit") << "uninstall_commit" << "QPushButton" << QRect(410, 280, 140, 40);
        QTest::newRow("label_bg_2") << "label_bg_2" << "QLabel" << QRect(130, 90, 306, 138);
        QTest::newRow("progressBar") << "progressBar" << "QProgressBar" << QRect(130, 250, 310, 10);
        QTest::newRow("uninstall_ok") << "uninstall_ok" << "QPushButton" << QRect(130, 290, 310, 40);
    }
    void form()
    {
        QFETCH(QString, object);
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        open(edition());
        QWidget *w = window->findChild<QWidget *>(object);
        QVERIFY(w);
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
        QCOMPARE(w->geometry(), geometry);
        // Every button on the form must show the pointing-hand cursor.
        if (auto *button = qobject_cast<QPushButton *>(w))
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    }

    void windowAndStacking()
    {
        open(edition());
        // 586 by 386 is the 580 by 380 widget_2 plus its 3-pixel offset on every side.
        QCOMPARE(window->size(), QSize(586, 386));
        QCOMPARE(window->windowTitle(), QStringLiteral("卸载渲染客户端"));
        // QWidget::raise and lower reorder the parent's children list, so the list order is the
        // stacking order, bottom first.
        QStringList order;   // bottom to top
        for (QObject *o : child<QWidget>("widget_2")->children())
            if (o->isWidgetType())
                order << o->objectName();
        QCOMPARE(order, (QStringList{"progressBar", "uninstall_ok", "title", "label", "minBtn", "closeBtn",
                                     "label_bg_2", "stackedWidget"}));
        QCOMPARE(child<QLineEdit>("phone")->maxLength(), 30);
        QCOMPARE(child<QLineEdit>("phone")->placeholderText(), QStringLiteral("电话/邮箱/QQ"));
        QVERIFY(!child<QProgressBar>("progressBar")->isTextVisible());
    }

    void texts_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("texts");   // title, uninstall, cancel, commit, ok
        QTest::newRow("Chinese") << "zh_cn" << QStringList{"渲染客户端", "卸载", "取消", "确定卸载", "卸载完成"};
        QTest::newRow("English") << "en_us" << QStringList{"Render Client", "Uninstall", "Cancel", "Uninstall", "Finish"};
        QTest::newRow("code in capitals is Chinese") << "EN_US" << QStringList{"渲染客户端", "卸载", "取消", "确定卸载", "卸载完成"};
    }
    void texts()
    {
        QFETCH(QString, lang);
        QFETCH(QStringList, texts);
        open(edition(QString(), lang));
        QCOMPARE(child<QLabel>("title")->text(), texts.at(0));
        QCOMPARE(child<QPushButton>("uninstall")->text(), texts.at(1));
        QCOMPARE(child<QPushButton>("cancel")->text(), texts.at(2));
        QCOMPARE(child<QPushButton>("uninstall_commit")->text(), texts.at(3));
        QCOMPARE(child<QPushButton>("uninstall_ok")->text(), texts.at(4));
        // The finish button starts hidden, and page 0 is the confirmation page.
        QVERIFY(child<QPushButton>("uninstall_ok")->isHidden());
        QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
        // Before the reason list arrives, each reason box shows the placeholder text that empty
        // boxes also keep in reasonsFillBoxes.
        QCOMPARE(child<QCheckBox>("check1")->text(), QStringLiteral("无"));
        QCOMPARE(child<QCheckBox>("checkOther")->text(), QStringLiteral("其他"));
    }

    void editionLook_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("background");
        QTest::newRow("standard") << "" << ":/bg1.png";
        QTest::newRow("Corvanta") << "Corvanta" << ":/bg1_third.png";
        QTest::newRow("partner") << "Skyhaus" << ":/bg1_third.png";
        QTest::newRow("channel with its own") << "Nimbrosia" << ":/bg1_Nimbrosia.png";
        QTest::newRow("channel mark inside the name") << "NimbrosiaPro" << ":/bg1_Nimbrosia.png";
        QTest::newRow("mark compared with case") << "nimbrosia" << ":/bg1_third.png";
    }
    void editionLook()
    {
        QFETCH(QString, third);
        QFETCH(QString, background);
        // backgroundFor looks for the channel mark anywhere in third, with case; any other
        // non-empty third gets the shared third-party picture.
        QCOMPARE(Widget::backgroundFor(third), background);
        open(edition(third));
        // The logo is set only when third is empty.
        QCOMPARE(child<QLabel>("label")->styleSheet().contains(QStringLiteral(":/logo.png")), third.isEmpty());
    }

    void reasonListRequest_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("standard") << "" << "zh_cn" << QByteArray("/cms/uninstallReason/getPresentByType?type=2");
        QTest::newRow("standard, English") << "" << "en_us" << QByteArray("/cms/uninstallReason/getPresentByType?type=2");
        QTest::newRow("Corvanta") << "Corvanta" << "zh_cn" << QByteArray("/cms/uninstallReason/getPresentByType?type=1");
        QTest::newRow("partner") << "Nimbrosia" << "zh_cn" << QByteArray("/cms/uninstallReason/getPresentByType?type=");
    }
    void reasonListRequest()
    {
        QFETCH(QString, third);
        QFETCH(QString, lang);
        QFETCH(QByteArray, target);
        open(edition(third, lang));
        // QTRY waits for the request sent when the window opened; lang does not change its target.
        QTRY_COMPARE(survey->requestsOf("GET").size(), 1);
        QCOMPARE(survey->requests.at(0).target, target);
    }

    void surveyPageOnlyForChineseReportingEditions_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("surveyed");
        QTest::newRow("standard") << "" << "zh_cn" << true;
        QTest::newRow("Corvanta") << "Corvanta" << "zh_cn" << true;
        QTest::newRow("standard, English") << "" << "en_us" << false;
        QTest::newRow("partner") << "Nimbrosia" << "zh_cn" << false;
    }
    void surveyPageOnlyForChineseReportingEditions()
    {
        QFETCH(QString, third);
        QFETCH(QString, lang);
        QFETCH(bool, surveyed);
        open(edition(third, lang));
        QTest::mouseClick(child<QPushButton>("uninstall"), Qt::LeftButton);
        // The uninstall button either shows the survey page or removes at once.
        QCOMPARE(window->uninstalled(), !surveyed);
        if (surveyed)
            QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    }

    void reasonsFillBoxes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("texts");   // check1..check4
        QTest::addColumn<QStringList>("tips");    // check1..check4, checkOther
        // Tooltips hold each box's reason id. After a status 200 answer, even one that is not
        // JSON, checkOther carries -1; after a server error it stays empty.
        QTest::newRow("orders 5, 1, 3") << 200
            << QByteArray(R"({"rows":[{"id":5,"order":5,"reason":"贵"},{"id":1,"order":1,"reason":"慢"},{"id":3,"order":3,"reason":"难用"}]})")
            << QStringList{"慢", "难用", "贵", "无"} << QStringList{"1", "3", "5", "", "-1"};
        QTest::newRow("same order twice keeps the later") << 200
            << QByteArray(R"({"rows":[{"id":1,"order":1,"reason":"旧"},{"id":2,"order":1,"reason":"新"}]})")
            << QStringList{"新", "无", "无", "无"} << QStringList{"2", "", "", "", "-1"};
        QTest::newRow("six rows, four shown") << 200
            << QByteArray(R"({"rows":[{"id":16,"order":6,"reason":"f"},{"id":15,"order":5,"reason":"e"},{"id":14,"order":4,"reason":"d"},{"id":13,"order":3,"reason":"c"},{"id":12,"order":2,"reason":"b"},{"id":11,"order":1,"reason":"a"}]})")
            << QStringList{"a", "b", "c", "d"} << QStringList{"11", "12", "13", "14", "-1"};
        QTest::newRow("body not JSON still enables the free text") << 200 << QByteArray("oops")
            << QStringList{"无", "无", "无", "无"} << QStringList{"", "", "", "", "-1"};
        QTest::newRow("server error changes nothing") << 500
            << QByteArray(R"({"rows":[{"id":1,"order":1,"reason":"a"}]})")
            << QStringList{"无", "无", "无", "无"} << QStringList{"", "", "", "", ""};
    }
    void reasonsFillBoxes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, tips);
        // Set before open, since the list is requested as the window opens.
        survey->reasonStatus = status;
        survey->reasonBody = body;
        open(edition());
        waitForReasons();
        const char *const names[] = {"check1", "check2", "check3", "check4", "checkOther"};
        for (int i = 0; i < 5; ++i) {
            if (i < 4)
                QCOMPARE(child<QCheckBox>(names[i])->text(), texts.at(i));
            QCOMPARE(child<QCheckBox>(names[i])->toolTip(), tips.at(i));
        }
    }

    void commitFollowsTicks()
    {
        open(edition());
        auto *commit = child<QPushButton>("uninstall_commit");
        QTest::mouseClick(child<QPushButton>("uninstall"), Qt::LeftButton);
        // The commit button stays disabled until at least one box is ticked.
        QVERIFY(!commit->isEnabled());
        child<QCheckBox>("check2")->click();
        QVERIFY(commit->isEnabled());
        // Ticking check4 and then unticking check2 leaves one tick, so commit stays enabled;
        // unticking check4 leaves none.
        child<QCheckBox>("check4")->click();
        child<QCheckBox>("check2")->click();
        QVERIFY(commit->isEnabled());
        child<QCheckBox>("check4")->click();
        QVERIFY(!commit->isEnabled());
        // A click on a disabled button is ignored, so no removal starts.
        QTest::mouseClick(commit, Qt::LeftButton);   // disabled: nothing happens
        QVERIFY(!window->uninstalled());
    }

    void freeTextAndOther()
    {
        open(edition());
        auto *other = child<QCheckBox>("checkOther");
        auto *text = child<QTextEdit>("textEdit");
        // Typing into the free text ticks Other by itself.
        typeText(text, QStringLiteral("ab"));
        QVERIFY(other->isChecked());
        QTest::keyClick(text, Qt::Key_Backspace);
        QTest::keyClick(text, Qt::Key_Backspace);
        // Erasing the last character unticks it, and with nothing ticked commit is disabled.
        QVERIFY(!other->isChecked());
        QVERIFY(!child<QPushButton>("uninstall_commit")->isEnabled());
        typeText(text, QStringLiteral("cd"));
        // Unticking Other clears the text that ticked it.
        other->click();
        QVERIFY(text->toPlainText().isEmpty());
        QVERIFY(!other->isChecked());
    }

    void hundredFirstCharacterIsDropped_data()
    {
        QTest::addColumn<int>("cursor");
        QTest::newRow("start") << 0;
        QTest::newRow("middle") << 40;
        QTest::newRow("end") << 100;
    }
    void hundredFirstCharacterIsDropped()
    {
        QFETCH(int, cursor);
        open(edition());
        auto *text = child<QTextEdit>("textEdit");
        QString full;
        // 100 characters cycling from a to z, exactly the limit.
        for (int i = 0; i < 100; ++i)
            full += QChar(QLatin1Char('a' + i % 26));
        text->setPlainText(full);
        QTextCursor at = text->textCursor();
        at.setPosition(cursor);
        text->setTextCursor(at);
        // The typed character lands at the cursor and dropAtCursor removes the character just
        // before the cursor, which is that typed one. For cursor 0 it lands at 0, the cursor moves
        // to 1, and removing the character before it restores both the text and cursor 0.
        typeText(text, QStringLiteral("字"));
        QCOMPARE(text->toPlainText(), full);
        QCOMPARE(text->textCursor().position(), cursor);
    }

    void contactField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        // The rows keep letters, digits, @, ., +, - and blanks, drop underscore, tab and non-ASCII
        // letters, and fit at most 30 characters.
        QTest::newRow("mail address") << "li.lei@mail.cn" << "li.lei@mail.cn";
        QTest::newRow("international number") << "+86 138-0000-0000" << "+86 138-0000-0000";
        QTest::newRow("underscore") << "li_lei" << "lilei";
        QTest::newRow("tab") << "li\tlei" << "lilei";
        QTest::newRow("non-ASCII letters") << "李lei" << "lei";
        QTest::newRow("accented letter") << "café" << "caf";
        // 35 digits are typed, and the field's maxLength of 30 keeps only the first 30.
        QTest::newRow("thirty at most") << QString(35, QLatin1Char('7')) << QString(30, QLatin1Char('7'));
    }
    void contactField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        open(edition());
        auto *phone = child<QLineEdit>("phone");
        typeText(phone, typed);
        QCOMPARE(phone->text(), kept);
    }

    void reportOfReasonsAndNote_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("report");
        QTest::newRow("standard") << "" << 200
            << QByteArray(R"({"rows":[{"id":7},{"contact":"qq@1.cn","id":0,"other":"太贵了"}],"type":2})");
        QTest::newRow("Corvanta") << "Corvanta" << 200
            << QByteArray(R"({"rows":[{"id":7},{"contact":"qq@1.cn","id":0,"other":"太贵了"}],"type":1})");
        // With a 503 answer the boxes get no ids and checkOther no -1, so check3 and the Other box
        // ticked by the typed text both report id 0, and the note is left out.
        QTest::newRow("no reason list: ids 0, no note") << "" << 503
            << QByteArray(R"({"rows":[{"id":0},{"id":0}],"type":2})");
    }
    void reportOfReasonsAndNote()
    {
        QFETCH(QString, third);
        QFETCH(int, status);
        QFETCH(QByteArray, report);
        survey->reasonStatus = status;
        // Orders 1, 2 and 3 put ids 4, 5 and 7 into check1 to check3, so ticking check3 reports id
        // 7.
        survey->reasonBody = R"({"rows":[{"id":4,"order":1,"reason":"a"},{"id":5,"order":2,"reason":"b"},{"id":7,"order":3,"reason":"c"}]})";
        open(edition(third));
        waitForReasons();
        QTest::mouseClick(child<QPushButton>("uninstall"), Qt::LeftButton);
        child<QCheckBox>("check3")->click();
        // Typing the note ticks Other, which adds the free-text row.
        typeText(child<QTextEdit>("textEdit"), QStringLiteral("太贵了"));
        typeText(child<QLineEdit>("phone"), QStringLiteral("qq@1.cn"));
        QTest::mouseClick(child<QPushButton>("uninstall_commit"), Qt::LeftButton);
        QVERIFY(window->uninstalled());
        // The report goes out after the removal, so QTRY waits for it.
        QTRY_COMPARE(survey->requestsOf("POST").size(), 1);
        const SurveyRequest post = survey->requestsOf("POST").at(0);
        // The report is posted as JSON to an endpoint other than the list's.
        QCOMPARE(post.target, QByteArray("/cms/uninstallReason/getUserUninstallReasonByType"));
        QCOMPARE(post.contentType, QByteArray("application/json"));
        QCOMPARE(post.body, report);
    }

    void englishPostsEmptyReport()
    {
        // English skips the survey page, so the first click removes.
        open(edition(QString(), QStringLiteral("en_us")));
        QTest::mouseClick(child<QPushButton>("uninstall"), Qt::LeftButton);
        QVERIFY(window->uninstalled());
        QTRY_COMPARE(survey->requestsOf("POST").size(), 1);
        // An English run still posts a report, with no rows and the standard type.
        QCOMPARE(survey->requestsOf("POST").at(0).body, QByteArray(R"({"rows":[],"type":2})"));
        // English shortcut names went too.
        for (const QString &s : inst.shortcuts)
            QVERIFY2(!QFileInfo(s).isSymLink(), qPrintable(s));
    }

    void partnerPostsNothing()
    {
        open(edition(QStringLiteral("Nimbrosia")));
        QTRY_COMPARE(survey->requestsOf("GET").size(), 1);
        QTest::mouseClick(child<QPushButton>("uninstall"), Qt::LeftButton);
        QVERIFY(window->uninstalled());
        // 300 ms gives a report time to arrive; only the list request may be recorded.
        QTest::qWait(300);
        QCOMPARE(survey->requests.size(), 1);
        for (const QString &s : inst.shortcuts)   // Start-menu folder named after the display name
            QVERIFY2(!QFileInfo(s).isSymLink(), qPrintable(s));
    }

    void closingBeforeRemovalKeepsEverything_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("toSurvey");
        QTest::newRow("cancel") << "cancel" << false;
        // closeBtn on either page, like cancel, must close the window without removing anything.
        QTest::newRow("close on the confirmation page") << "closeBtn" << false;
        QTest::newRow("close on the survey page") << "closeBtn" << true;
    }
    void closingBeforeRemovalKeepsEverything()
    {
        QFETCH(QString, button);
        QFETCH(bool, toSurvey);
        open(edition());
        if (toSurvey)
            QTest::mouseClick(child<QPushButton>("uninstall"), Qt::LeftButton);
        // The row's button name is converted to Latin-1 for child().
        QTest::mouseClick(child<QPushButton>(button.toLatin1().constData()), Qt::LeftButton);
        QVERIFY(!window->isVisible());
        // No batch, no deleted files, and the record still in place.
        QVERIFY(!QFileInfo::exists(batchFile()));
        for (const QString &f : inst.clientFiles)
            QVERIFY(QFileInfo::exists(f));
        QVERIFY(registryHasGroup(root->path(), "HKEY_LOCAL_MACHINE",
                                 "Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT"));
    }

    void removalAndBatch()
    {
        // In the 2012 folder the o_ script goes and the plain one stays; in the 2014 folder it is
        // the reverse.
        const QString max2012 = seedMax(root->path(), "3dsMax", "14.0\\MAX-1:804", "3ds Max 2012");
        const QString max2014 = seedMax(root->path(), "3dsMax", "16.0", "3ds Max 2014");
        const QString sketch17 = seedSketchUp("SketchUp 2017");
        const QString sketch19 = seedSketchUp("SketchUp 2019");
        open(edition());
        QTest::mouseClick(child<QPushButton>("uninstall"), Qt::LeftButton);
        child<QCheckBox>("check1")->click();
        QTest::mouseClick(child<QPushButton>("uninstall_commit"), Qt::LeftButton);

        QVERIFY(window->uninstalled());
        // After removal the progress bar is hidden at 100, minimise is hidden, and close and
        // finish are shown.
        QVERIFY(child<QProgressBar>("progressBar")->isHidden());
        QCOMPARE(child<QProgressBar>("progressBar")->value(), 100);
        QVERIFY(child<QPushButton>("minBtn")->isHidden());
        QVERIFY(!child<QPushButton>("closeBtn")->isHidden());
        QVERIFY(!child<QPushButton>("uninstall_ok")->isHidden());
        // The stacked widget is gone only after events are processed, so the check polls.
        QTRY_VERIFY(!window->findChild<QStackedWidget *>());

        // The version folder is removed by the window itself; the product folder is left to the
        // batch.
        QVERIFY(!QFileInfo::exists(inst.version));
        QVERIFY(QFileInfo::exists(inst.neighbour));
        for (const QString &s : inst.shortcuts)
            QVERIFY2(!QFileInfo(s).isSymLink(), qPrintable(s));
        // Another link in the same start menu folder stays.
        QVERIFY(QFileInfo::exists(QFileInfo(inst.shortcuts.at(0)).path() + "/Other.lnk"));
        QVERIFY(!QFileInfo::exists(max2012 + "/o_vantrixMenu.ms"));
        QVERIFY(QFileInfo::exists(max2012 + "/vantrixMenu.ms"));
        QVERIFY(!QFileInfo::exists(max2014 + "/vantrixMenu.ms"));
        QVERIFY(QFileInfo::exists(max2014 + "/o_vantrixMenu.ms"));
        for (const QString &plugins : {sketch17, sketch19}) {
            QVERIFY(!QFileInfo::exists(plugins + "/Vantrix_ZMT.rb"));
            QVERIFY(!QFileInfo::exists(plugins + "/Vantrix_ZMT"));
            QVERIFY(QFileInfo::exists(plugins + "/other_plugin.rb"));
        }
        const QString r = root->path();
        QVERIFY(!registryHasGroup(r, "HKEY_LOCAL_MACHINE", "Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT"));
        QVERIFY(registryHasGroup(r, "HKEY_LOCAL_MACHINE", "Software/Microsoft/Windows/CurrentVersion/Uninstall/OtherProduct"));
        QVERIFY(!registryValue(r, "HKEY_LOCAL_MACHINE", QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Run/") + testExe).isValid());
        QVERIFY(registryValue(r, "HKEY_LOCAL_MACHINE", "Software/Microsoft/Windows/CurrentVersion/Run/OtherApp.exe").isValid());
        QVERIFY(!registryHasGroup(r, "HKEY_CURRENT_USER", "Software/Norvale/VantrixZMT"));
        QVERIFY(registryHasGroup(r, "HKEY_CURRENT_USER", "Software/Norvale/OtherClient"));

        // The batch is written only when finish is pressed.
        QVERIFY(!QFileInfo::exists(batchFile()));
        QTest::mouseClick(child<QPushButton>("uninstall_ok"), Qt::LeftButton);
        QVERIFY(!window->isVisible());
        // Its text must equal batchText for the product folder.
        QCOMPARE(readFile(batchFile()), Removal::batchText(inst.product));
    }

    // The registry keeps the settings: the user reads which key and why, the window goes without
    // a finish view or a batch, and the record stays for a later run.
    void refusedRegistryIsTold_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("told");
        const QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Norvale\\VantrixZMT");
        // %1 is the key; %2, the system's error text, is filled in at the check.
        QTest::newRow("Chinese") << "zh_cn" << QStringLiteral("无法写入注册表“%1”（%2），卸载未完成，请稍后重新运行卸载程序！").arg(key);
        QTest::newRow("English") << "en_us"
                                 << QStringLiteral("The registry key \"%1\" cannot be written (%2); the uninstallation is not "
                                                   "complete. Please run the uninstaller again later.").arg(key);
    }
    void refusedRegistryIsTold()
    {
        QFETCH(QString, lang);
        QFETCH(QString, told);
        open(edition(QString(), lang));
        // Made read-only only after open, so the refusal hits the removal alone.
        ReadOnlyPath readOnly(root->path() + "/registry/HKEY_CURRENT_USER.ini");
        VX_NEED(readOnly.ready(), "a read-only bind mount (root)");
        // The expected system text depends on whether the test runs as root.
        const QString cause = geteuid() == 0 ? QStringLiteral("Read-only file system") : QStringLiteral("Permission denied");
        QString shown;
        // doUninstall returns only once the message box is dismissed, so a timer firing every 20
        // ms inside the box's event loop reads its info label and clicks okBtn.
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            QWidget *box = QApplication::activeModalWidget();
            // Ticks before the box opens find no modal widget, or the window itself, and do
            // nothing.
            if (!box || box == window.get())
                return;
            shown = box->findChild<QLabel *>("info")->text();
            box->findChild<QPushButton *>("okBtn")->click();
        });
        answer.start(20);
        window->doUninstall();
        QCOMPARE(shown, told.arg(cause));
        // The window is hidden, yet uninstalled stays false.
        QVERIFY(!window->isVisible());
        QVERIFY(!window->uninstalled());
        QVERIFY(!QFileInfo::exists(batchFile()));
        QVERIFY(registryHasGroup(root->path(), "HKEY_LOCAL_MACHINE",
                                 "Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT"));
        // The window closed as after a success; the program still ends with "failed", so that a
        // script which started it can tell.
        QCOMPARE(AppStart::finish(0), int(Unattended::Failed));
    }

    void foreignInstallDirIsLeftAlone_data()
    {
        QTest::addColumn<QString>("recorded");   // "<root>" and "<user>" are replaced
        QTest::newRow("user profile") << "<user>";
        QTest::newRow("user's documents") << "<user>/Documents";
        QTest::newRow("machine root") << "<root>";
        QTest::newRow("Program Files") << "<root>/Program Files";
        QTest::newRow("outside any product folder") << "<root>/Data/3.0.1.12345";
        QTest::newRow("the product folder itself") << "<root>/Program Files/Vantrix/VantrixZMT";
        QTest::newRow("another edition's product folder") << "<root>/Program Files/Vantrix/Vantrix for Unity/3.0.1.12345";
        // Backslashes and ../.. resolve to the vendor folder above the product folder, which is
        // refused.
        QTest::newRow("climbing out with dot-dot") << "<root>\\Program Files\\Vantrix\\VantrixZMT\\3.0.1.12345\\..\\..";
    }
    void foreignInstallDirIsLeftAlone()
    {
        QFETCH(QString, recorded);
        const QString user = QFileInfo(Platform::nativePath(Platform::desktopDir())).path();
        recorded.replace(QStringLiteral("<root>"), root->path()).replace(QStringLiteral("<user>"), user);
        // The sentinel files go where the recorded path resolves once backslashes and dot-dot are
        // dealt with.
        const QString target = QDir::cleanPath(Platform::nativePath(recorded));
        writeFile(target + "/sentinel.txt", "mine");
        writeFile(target + "/deep/er/file.txt", "mine");
        // The record holds recorded unchanged, backslashes and dot-dot included, and the message
        // quotes it the same way.
        open(edition(), recorded);
        const QByteArray hklm = readFile(root->path() + "/registry/HKEY_LOCAL_MACHINE.ini");
        QString told;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box || box == window.get())
                return;
            told = box->findChild<QLabel *>("info")->text();
            box->findChild<QPushButton *>("okBtn")->click();
        });
        answer.start(20);
        window->doUninstall();
        // The user is told which folder; the window goes without a finish view.
        QCOMPARE(told, QStringLiteral("记录的安装目录“%1”不是客户端的安装目录，未卸载任何内容！").arg(recorded));
        QVERIFY(!window->isVisible());
        QVERIFY(!window->uninstalled());
        // productFolder stays empty because the recorded path was refused.
        QVERIFY(window->productFolder().isEmpty());
        QVERIFY(QFileInfo::exists(target + "/sentinel.txt"));
        QVERIFY(QFileInfo::exists(target + "/deep/er/file.txt"));
        QVERIFY(QFileInfo::exists(inst.neighbour));
        QVERIFY(!QFileInfo::exists(batchFile()));
        // Nothing at all is removed: record and shortcuts still lead to the installation.
        QCOMPARE(readFile(root->path() + "/registry/HKEY_LOCAL_MACHINE.ini"), hklm);
        // Shortcuts are still links and the client files are still present.
        for (const QString &s : inst.shortcuts)
            QVERIFY2(QFileInfo(s).isSymLink(), qPrintable(s));
        for (const QString &f : inst.clientFiles)
            QVERIFY2(QFileInfo::exists(f), qPrintable(f));
    }
    // The survey in reading order; Tab leaves the free text instead of typing into it, and what
    // is typed stays readable.
    void surveyByKeyboard()
    {
        open(edition());
        // The window must be active for focus and key presses to reach its controls.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Return on the confirmation page opens the survey and gives focus to check1.
        press(Qt::Key_Return);
        QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 1);
        QCOMPARE(QApplication::focusWidget(), child<QWidget>("check1"));
        press(Qt::Key_Space);
        QVERIFY(child<QCheckBox>("check1")->isChecked());

        QStringList order;
        // Eight Tabs go round once: commit can take focus because check1 is ticked, and after it
        // focus comes back to check1.
        for (int i = 0; i < 8; ++i) {
            press(Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"check2", "check3", "check4", "checkOther", "textEdit", "phone",
                                     "uninstall_commit", "check1"}));

        auto *text = child<QTextEdit>("textEdit");
        text->setFocus();
        // keyClicks is enough here, since the text is ASCII.
        QTest::keyClicks(text, "MM ll");
        // Tab leaves the text edit instead of inserting a tab character.
        press(Qt::Key_Tab);
        QCOMPARE(text->toPlainText(), QStringLiteral("MM ll"));
        QCOMPARE(QApplication::focusWidget(), child<QWidget>("phone"));
        QTest::keyClicks(child<QLineEdit>("phone"), "+86 138-0000");
        QCOMPARE(child<QLineEdit>("phone")->text(), QStringLiteral("+86 138-0000"));
        // 4.5 is the lowest contrast ratio the check accepts between typed text and the field's
        // background.
        QVERIFY2(textContrast(text) >= 4.5, qPrintable(QString::number(textContrast(text))));
        QVERIFY2(textContrast(child<QLineEdit>("phone")) >= 4.5,
                 qPrintable(QString::number(textContrast(child<QLineEdit>("phone")))));
    }

    // Enter presses the page's default button and Escape the close button; a disabled or
    // hidden button stays unpressed.
    void enterAndEscape_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("key");
        // -1 means the removal ran, so no page index is checked.
        QTest::addColumn<int>("shownPage");   // -1: the removal ran
        QTest::addColumn<bool>("closes");
        QTest::newRow("confirmation, Enter") << "confirmation" << int(Qt::Key_Return) << 1 << false;
        QTest::newRow("confirmation, Escape") << "confirmation" << int(Qt::Key_Escape) << 0 << true;
        QTest::newRow("survey, nothing ticked, Enter") << "survey" << int(Qt::Key_Return) << 1 << false;
        QTest::newRow("survey, reason ticked, Enter") << "ticked" << int(Qt::Key_Return) << -1 << false;
        QTest::newRow("survey, Escape") << "ticked" << int(Qt::Key_Escape) << 1 << true;
        QTest::newRow("finish, Enter") << "finish" << int(Qt::Key_Return) << -1 << true;
        QTest::newRow("finish, Escape") << "finish" << int(Qt::Key_Escape) << -1 << true;
    }
    void enterAndEscape()
    {
        QFETCH(QString, page);
        QFETCH(int, key);
        QFETCH(int, shownPage);
        QFETCH(bool, closes);
        open(edition());
        // Every page but the confirmation is reached by clicking uninstall; ticked and finish also
        // tick check1, and finish then commits.
        if (page != QLatin1String("confirmation"))
            child<QPushButton>("uninstall")->click();
        if (page == QLatin1String("ticked") || page == QLatin1String("finish"))
            child<QCheckBox>("check1")->click();
        if (page == QLatin1String("finish"))
            child<QPushButton>("uninstall_commit")->click();

        press(Qt::Key(key));
        QCOMPARE(window->isVisible(), !closes);
        QCOMPARE(window->uninstalled(), shownPage == -1);
        if (shownPage >= 0)
            QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), shownPage);
        // Client files are present exactly when no removal ran.
        for (const QString &f : inst.clientFiles)
            QCOMPARE(QFileInfo::exists(f), shownPage >= 0);
        // A batch exists only when the finish page was closed, by Enter or Escape.
        QCOMPARE(QFileInfo::exists(batchFile()), closes && shownPage == -1);
    }
};

QTEST_MAIN(TestUninstallWindow)
#include "tst_uninstallwindow.moc"
