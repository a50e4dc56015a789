/*
 * Checks how InstallContext reads its edition from VX.ini and service.ini in the program folder or
 * from registry values, and checks Names::isPlain and the XFunc JSON helpers. Before each test,
 * init makes a new machine root and an empty program folder and clears the static third and exe.
 * Each test then writes the files or hive values, points InstallContext at a folder with
 * overrideProgramDir, and constructs an InstallContext, whose constructor does the reading. The
 * checks cover instance fields and the statics third, exe and isZh, which outlive any one context.
 * cleanup drops the override before deleting the folders.
 */
#include "core/installcontext.h"
#include "core/names.h"
#include "core/xfunc.h"
#include "testroot.h"

#include <QJsonArray>
#include <QtTest>

using namespace TestSupport;

// Under AddressSanitizer a size no machine has would end the test as an error of the allocator;
// here it is refused the way the system's allocator refuses it, so that the refusal reaches the
// code that must handle it.
extern "C" __attribute__((used)) const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

class TestContext : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // A fresh root per test keeps registry values written by one row out of the next.
        root = std::make_unique<MachineRoot>();
        program = std::make_unique<QTemporaryDir>();
        // These statics are shared by every InstallContext, so a value read in one row would
        // otherwise still show in the next.
        InstallContext::third.clear();
        InstallContext::exe.clear();
    }
    void cleanup()
    {
        // Clearing the override means no test starts with a program folder left over from the
        // previous one.
        InstallContext::overrideProgramDir(QString());
        program.reset();
        root.reset();
    }

    void editionFileWithChineseName()
    {
        Edition e;
        e.third = QStringLiteral("Nimbrosia");
        e.exe = QStringLiteral("VX-Nimbrosia.exe");
        e.name = QStringLiteral("云渲染，专业版");   // a comma survives when quoted
        writeEditionFile(program->path(), e);
        // service.ini supplies only the server address, which the context reads into bs.
        writeFile(program->path() + QStringLiteral("/service.ini"),
                  "[server]\nbs=http://127.0.0.1:1234\n");
        InstallContext::overrideProgramDir(program->path());

        InstallContext ctx;
        QCOMPARE(ctx.name, e.name);
        QCOMPARE(ctx.nameEN, e.nameEN);
        QCOMPARE(ctx.mark, e.mark);
        QCOMPARE(ctx.lang, e.lang);
        QCOMPARE(InstallContext::exe, e.exe);
        QCOMPARE(InstallContext::third, e.third);
        QCOMPARE(InstallContext::iniThird(), e.third);
        // No uninstall entry is written in this test, so no install folder is known.
        QVERIFY(ctx.installDir.isEmpty());
        QCOMPARE(ctx.bs, QStringLiteral("http://127.0.0.1:1234"));
        // The settings group is the standard branch, because this third value does not select the
        // other registry name (see registryName).
        QCOMPARE(ctx.settings()->group(), QStringLiteral("Software/Norvale/VantrixZMT/Settings"));
    }

    // Values QSettings does not read as the text they look like read as absent, from both readers
    // of the file; the installer must not end on any of them.
    void editionFileOddValues_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mark");
        // QSettings reads an unquoted a,b as a string list, not text, so name reads as absent
        // while mark, plain text, still reads.
        QTest::newRow("unquoted comma") << QByteArray("[info]\nname=a,b\nmark=m\n") << "" << "m";
        QTest::newRow("variant of another type")   // a point
            << QByteArray("[info]\nname=n\nthird=@Variant(\\0\\0\\0\\x1a\\0\\0\\0\\x1\\0\\0\\0\\x2)\n")
            << "n" << "";
        // The kind the fuzzer found: a string list claiming 2^31 - 1 entries, more than Qt holds.
        QTest::newRow("variant asking for more memory than there is")
            << QByteArray("[info]\nthird=@Variant(\\0\\0\\0\\xb\\x7f\\xff\\xff\\xff)\n") << "" << "";
    }
    void editionFileOddValues()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, name);
        QFETCH(QString, mark);
        writeFile(program->path() + QStringLiteral("/VX.ini"), ini);
        InstallContext::overrideProgramDir(program->path());
        InstallContext ctx;
        // No row carries a usable third, so both the static and the direct read of VX.ini stay
        // empty.
        QVERIFY(InstallContext::third.isEmpty());
        QVERIFY(InstallContext::iniThird().isEmpty());
        QCOMPARE(ctx.name, name);
        QCOMPARE(ctx.mark, mark);
        QVERIFY(ctx.bs.isEmpty());   // no service.ini
    }

    // Names that become one part of a path, from either source.
    void plainNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        QTest::newRow("client") << "VantrixZMT.exe" << true;
        // Spaces and non-Latin letters are allowed; only separators, drive or stream colons,
        // wildcards, control characters and names that Windows would trim into dots are refused.
        QTest::newRow("Chinese name with a space") << "云渲染 专业版" << true;
        // Dots inside a name are allowed; only a whole name of "." or ".." climbs.
        QTest::newRow("dots inside") << "a..b" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot-dot") << ".." << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("climbs with slash") << "../x.exe" << false;
        QTest::newRow("climbs with backslash") << "..\\x.exe" << false;
        QTest::newRow("drive") << "C:x.exe" << false;
        QTest::newRow("stream") << "x.exe:alt" << false;
        QTest::newRow("trailing space climbs on Windows") << ".. " << false;
        QTest::newRow("trailing dot") << "x." << false;
        QTest::newRow("wildcard") << "x*.exe" << false;
        QTest::newRow("control character") << "x\ty" << false;
    }
    void plainNames()
    {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        QCOMPARE(Names::isPlain(text), plain);
    }

    // A name that is not plain is reported and never kept, from VX.ini or from the registry.
    void unsafeNameIsDropped_data()
    {
        QTest::addColumn<bool>("fromRegistry");
        QTest::addColumn<QString>("reported");
        QTest::newRow("VX.ini") << false << "exe \"../../x.exe\"";
        QTest::newRow("registry") << true << "exe \"..\\..\\x.exe\"";
    }
    void unsafeNameIsDropped()
    {
        QFETCH(bool, fromRegistry);
        QFETCH(QString, reported);
        QString dir = program->path();
        if (fromRegistry) {
            // The program folder is put in a version folder under the product folder, the layout
            // from which the registry branch is found (see registryBranch).
            dir += QStringLiteral("/Vantrix/VantrixZMT/3.0.1.07415");
            QDir().mkpath(dir);
            auto hklm = hive(root->path(), QStringLiteral("HKEY_LOCAL_MACHINE"));
            hklm->setValue(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/installDir"),
                           QStringLiteral("C:\\x"));
            hklm->sync();
            auto hkcu = hive(root->path(), QStringLiteral("HKEY_CURRENT_USER"));
            hkcu->setValue(QStringLiteral("Software/Norvale/VantrixZMT/Settings/info"),
                           QStringLiteral("{\"exe\":\"..\\\\..\\\\x.exe\",\"name\":\"../../Desktop\"}"));
            hkcu->sync();
        } else {
            writeFile(dir + QStringLiteral("/VX.ini"), "[info]\nexe=../../x.exe\nname=../../Desktop\n");
        }
        InstallContext::overrideProgramDir(dir);
        InstallContext ctx;
        QCOMPARE(ctx.unsafeName, reported);
        QVERIFY(InstallContext::exe.isEmpty());
        QVERIFY(ctx.name.isEmpty());
    }

    void registryBranch_data()
    {
        QTest::addColumn<QString>("subdir");
        QTest::addColumn<QString>("group");
        // The folder name picks the group exactly and is case-sensitive: the same letters in
        // another case fall into the second group.
        QTest::newRow("standard folder") << "Vantrix/VantrixZMT/3.0.1.07415" << "VantrixZMT";
        QTest::newRow("Corvanta folder") << "Vantrix/Vantrix for Unity/3.0.1.07415" << "VantrixCV";
        QTest::newRow("other letter case") << "Vantrix/vantrixzmt/3.0.1.07415" << "VantrixCV";
    }
    void registryBranch()
    {
        QFETCH(QString, subdir);
        QFETCH(QString, group);
        const QString dir = program->path() + QLatin1Char('/') + subdir;
        QDir().mkpath(dir);
        auto hklm = hive(root->path(), QStringLiteral("HKEY_LOCAL_MACHINE"));
        hklm->setValue(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/") + group
                           + QStringLiteral("/installDir"),
                       QString(QStringLiteral("C:\\x\\") + group));
        hklm->sync();
        auto hkcu = hive(root->path(), QStringLiteral("HKEY_CURRENT_USER"));
        hkcu->setValue(QStringLiteral("Software/Norvale/") + group + QStringLiteral("/Settings/info"),
                       QStringLiteral("{\"exe\":\"VX-A.exe\",\"lang\":\"en_us\",\"mark\":7,"
                                      "\"name\":\"名\",\"nameEN\":\"N\",\"third\":\"A\"}"));
        hkcu->sync();
        InstallContext::overrideProgramDir(dir);

        InstallContext ctx;
        QCOMPARE(ctx.installDir, QStringLiteral("C:\\x\\") + group);
        QCOMPARE(InstallContext::third, QStringLiteral("A"));
        QCOMPARE(InstallContext::exe, QStringLiteral("VX-A.exe"));
        QCOMPARE(ctx.name, QStringLiteral("名"));
        QCOMPARE(ctx.nameEN, QStringLiteral("N"));
        QVERIFY(ctx.mark.isEmpty());   // a number is no text
        // With lang en_us, initLanguage returns false and sets the static isZh to match.
        QVERIFY(!ctx.initLanguage());
        QVERIFY(!InstallContext::isZh);
    }

    void languageRule_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("chinese");
        // Only the exact lower-case en_us is English; capitals, an empty value and any other
        // language all count as Chinese.
        QTest::newRow("en_us") << "en_us" << false;
        QTest::newRow("capitals") << "EN_US" << true;
        QTest::newRow("zh_cn") << "zh_cn" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("other") << "de_de" << true;
    }
    void languageRule()
    {
        QFETCH(QString, lang);
        QFETCH(bool, chinese);
        Edition e;
        e.lang = lang;
        writeEditionFile(program->path(), e);
        InstallContext::overrideProgramDir(program->path());
        InstallContext ctx;
        QCOMPARE(ctx.initLanguage(), chinese);
        QCOMPARE(InstallContext::isZh, chinese);
    }

    void registryName_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("name");
        // Only the exact third value of the second row, with that letter case, selects the second
        // registry name; an empty third, another case or another partner keeps the standard one.
        QTest::newRow("standard") << "" << "VantrixZMT";
        QTest::newRow("Corvanta") << "Corvanta" << "VantrixCV";
        QTest::newRow("corvanta lower case") << "corvanta" << "VantrixZMT";
        QTest::newRow("partner") << "Nimbrosia" << "VantrixZMT";
    }
    void registryName()
    {
        QFETCH(QString, third);
        QFETCH(QString, name);
        Edition e;
        e.third = third;
        writeEditionFile(program->path(), e);
        InstallContext::overrideProgramDir(program->path());
        InstallContext ctx;
        QCOMPARE(InstallContext::registryName(), name);
        // settings() opens its group under the registry name chosen from third.
        QCOMPARE(ctx.settings()->group(), QStringLiteral("Software/Norvale/%1/Settings").arg(name));
    }

    void jsonText()
    {
        QJsonObject info;
        info.insert(QStringLiteral("third"), QString());
        info.insert(QStringLiteral("name"), QStringLiteral("渲染"));
        info.insert(QStringLiteral("nameEN"), QStringLiteral("Render"));
        info.insert(QStringLiteral("exe"), QStringLiteral("VantrixZMT.exe"));
        info.insert(QStringLiteral("mark"), QStringLiteral("vx"));
        info.insert(QStringLiteral("lang"), QStringLiteral("zh_cn"));
        const QString text = XFunc::jsonToString(info);
        // Keys come out alphabetically, whatever the insertion order, because a QJsonObject keeps
        // its keys sorted; the text is compact and an empty third is kept as "".
        QCOMPARE(text, QStringLiteral("{\"exe\":\"VantrixZMT.exe\",\"lang\":\"zh_cn\",\"mark\":\"vx\","
                                      "\"name\":\"渲染\",\"nameEN\":\"Render\",\"third\":\"\"}"));
        QCOMPARE(XFunc::stringToJson(text), info);
        // An empty string, a JSON array and malformed text all give an empty object rather than an
        // error.
        QVERIFY(XFunc::stringToJson(QString()).isEmpty());
        QVERIFY(XFunc::stringToJson(QStringLiteral("[1,2]")).isEmpty());
        QVERIFY(XFunc::stringToJson(QStringLiteral("{bad")).isEmpty());
    }

private:
    std::unique_ptr<MachineRoot> root;
    std::unique_ptr<QTemporaryDir> program;
};

QTEST_GUILESS_MAIN(TestContext)
#include "tst_context.moc"
