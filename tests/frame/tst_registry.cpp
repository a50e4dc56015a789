// The Linux registry stand-in: hive files in the text Qt's INI format writes, and writes that a
// full or read-only file system refuses without costing the hive anything.
#include "brokenstorage.h"
#include "needed.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/registryhive_posix.h"
#include "testroot.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRect>
#include <QUuid>
#include <QtTest>

using namespace TestSupport;


namespace {

// What QSettings' IniFormat with the UTF-8 codec makes of the values: the text the hives held
// before, and what other tools expect.
QByteArray qtText(const QSettings::SettingsMap &values)
{
    // Writes through a real QSettings in a throwaway folder to get the reference bytes for the
    // same map.
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/hive.ini");
    {
        QSettings ini(path, QSettings::IniFormat);
        // serialize is compared byte for byte against this output, so both must encode non-ASCII
        // text the same way.
        ini.setIniCodec("UTF-8");
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            ini.setValue(it.key(), it.value());
    }
    // The file is read only after the inner scope ends, since QSettings writes it out when
    // destroyed.
    return readFile(path);
}

// What QSettings' IniFormat reads from the text.
QSettings::SettingsMap qtRead(const QByteArray &text)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/hive.ini");
    writeFile(path, text);
    // Keys come back as section/key, with keys of the General section at the top level, which is
    // the shape Platform::Hive::parse must match.
    QSettings ini(path, QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    QSettings::SettingsMap values;
    for (const QString &key : ini.allKeys())
        values.insert(key, ini.value(key));
    return values;
}

QString randomText(QRandomGenerator &random, int maxLength)
{
    // The alphabet mixes plain characters with those INI text must quote or escape (';', '=', ',',
    // quotes, '#', brackets, '@', backslash, '%', controls, NUL), and with Latin-1, CJK and U+0080
    // text.
    static const QString alphabet = QStringLiteral("aZ09_-. %;=,\"'#[]@\\\t\n\r\x01\x1f\x7f") + QChar(0xe9)
                                    + QChar(0xa0) + QStringLiteral("渲染客户端") + QChar(0x80) + QChar(0);
    QString text;
    // bounded(maxLength + 1) gives lengths from 0 to maxLength inclusive, so empty strings occur
    // too.
    const int length = random.bounded(maxLength + 1);
    for (int i = 0; i < length; ++i)
        text += alphabet.at(random.bounded(alphabet.size()));
    return text;
}

// A key as QSettings keeps it: non-empty parts joined by "/".
QString randomKey(QRandomGenerator &random)
{
    QStringList parts;
    // Each key has one to three parts. NUL is stripped and empty parts are dropped, so no key
    // holds an empty part, though the whole key may come out empty and is then skipped by the
    // caller.
    const int count = 1 + random.bounded(3);
    for (int i = 0; i < count; ++i) {
        const QString part = randomText(random, 5).remove(QChar(0));
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

QStringList files(const QString &dir)
{
    // Hidden files count too, so any extra file left in the folder shows in the comparison; only
    // .filler is left out.
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT
private:
    // Registry paths use backslashes and a root name. The root picks the hive file and the rest
    // becomes a slash-separated key, as the keys read back in fullDiskKeepsTheHive show.
    const QString uninstallKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

    // A machine hive as the tests break it: our record among other vendors' keys, more than two
    // free pages hold, less than Qt buffers before its first write to the disk (where a failed
    // write went unnoticed).
    QByteArray seedMachineHive(const MachineRoot &root)
    {
        // Fifty vendor entries, each with its text repeated eight times, give the hive its size.
        auto uninstall = Platform::openRegistryKey(uninstallKey);
        uninstall->setValue(QStringLiteral("VantrixZMT/DisplayVersion"), QStringLiteral("3.0.1"));
        uninstall->setValue(QStringLiteral("VantrixZMT/installDir"), QStringLiteral("C:\\Program Files\\Vantrix\\VantrixZMT\\3.0.1.06749"));
        for (int i = 0; i < 50; ++i)
            uninstall->setValue(QStringLiteral("Vendor%1/DisplayName").arg(i), QStringLiteral("其他厂商的程序 %1 ").arg(i).repeated(8));
        if (!Platform::flushRegistry(*uninstall))
            return QByteArray();
        const QByteArray text = readFile(hivePath(root));
        // Between 8192 and 16384 bytes, the hive outgrows two 4096-byte free pages. Outside that
        // range, an empty result makes the caller's check fail rather than test a hive of the
        // wrong size.
        return text.size() > 2 * 4096 && text.size() < 16 * 1024 ? text : QByteArray();
    }
    static QString hivePath(const MachineRoot &root)
    {
        return root.path() + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini");
    }

private slots:
    void hiveTextIsQtText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // Each row writes one key and value through both writers. The rows cover the forms Qt
        // marks with '@' (byte arrays, variants, rectangles, sizes, points, dates, lists) and text
        // that must not be mistaken for them.
        QTest::newRow("plain") << "a" << QVariant(QStringLiteral("hello"));
        QTest::newRow("empty") << "a" << QVariant(QString());
        QTest::newRow("Windows path") << "Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/installDir"
                                      << QVariant(QStringLiteral("C:\\Program Files\\Vantrix\\VantrixZMT\\3.0.1.06749"));
        QTest::newRow("JSON") << "Software/Norvale/VantrixZMT/Settings/info"
                              << QVariant(QStringLiteral("{\"exe\":\"VX.exe\",\"name\":\"渲染客户端\",\"third\":\"\"}"));
        QTest::newRow("start-up value") << "Run/VX.exe" << QVariant(QStringLiteral("C:\\a b\\VX.exe RegAutoRun"));
        QTest::newRow("blanks around") << "a" << QVariant(QStringLiteral("  x  "));
        QTest::newRow("only blanks") << "a" << QVariant(QStringLiteral("   "));
        QTest::newRow("separators") << "a" << QVariant(QStringLiteral("a;b=c,d"));
        QTest::newRow("controls") << "a" << QVariant(QStringLiteral("t\tn\nr\r\a\b\f\v|\x01" "Fab\x1f" "9z"));
        QTest::newRow("NUL") << "a" << QVariant(QStringLiteral("n") + QChar(0) + QStringLiteral("1x"));
        QTest::newRow("DEL, Latin-1, CJK") << "a" << QVariant(QStringLiteral("\x7f") + QChar(0xe9) + QChar(0x80) + QStringLiteral("渲染"));
        // Text starting with '@' is written with an extra '@' so it reads back as text, not as a
        // marked value.
        QTest::newRow("marked text") << "a" << QVariant(QStringLiteral("@foo"));
        QTest::newRow("doubly marked") << "a" << QVariant(QStringLiteral("@@foo"));
        QTest::newRow("text like bytes") << "a" << QVariant(QStringLiteral("@ByteArray(é)"));
        QTest::newRow("bytes") << "a" << QVariant(QByteArray("\0\x01\xff" "a;b", 6));
        QTest::newRow("number") << "a" << QVariant(42);
        QTest::newRow("large number") << "a" << QVariant(Q_INT64_C(-9000000000));
        QTest::newRow("fraction") << "a" << QVariant(1.5);
        QTest::newRow("truth") << "a" << QVariant(true);
        QTest::newRow("nothing") << "a" << QVariant();
        QTest::newRow("empty list") << "a" << QVariant(QStringList());
        QTest::newRow("list of one") << "a" << QVariant(QStringList{QStringLiteral("one")});
        QTest::newRow("list") << "a" << QVariant(QStringList{QStringLiteral(" x"), QStringLiteral("y,z"), QStringLiteral("@q"), QString()});
        QTest::newRow("mixed list") << "a" << QVariant(QVariantList{1, QStringLiteral("two"), QByteArray("3")});
        QTest::newRow("nested list") << "a" << QVariant(QVariantList{QStringList{QStringLiteral("a")}});
        QTest::newRow("rectangle") << "a" << QVariant(QRect(1, -2, 3, 4));
        QTest::newRow("size") << "a" << QVariant(QSize(5, 6));
        QTest::newRow("point") << "a" << QVariant(QPoint(-7, 8));
        QTest::newRow("date and time") << "a" << QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
        QTest::newRow("date") << "a" << QVariant(QDate(2021, 12, 31));
        QTest::newRow("uuid") << "a" << QVariant(QUuid(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}")));
        QTest::newRow("key with blanks and symbols") << "sect é/a b;=\"\\#[]%/渲染" << QVariant(QStringLiteral("v"));
        // Sections spelled like General, in any case, collide with the [General] section Qt keeps
        // for keys outside any group, so both writers must escape them alike.
        QTest::newRow("section named general") << "general/x" << QVariant(QStringLiteral("1"));
        QTest::newRow("section named GENERAL") << "GENERAL/x" << QVariant(QStringLiteral("1"));
        QTest::newRow("section named %general") << "%general/x" << QVariant(QStringLiteral("1"));
    }
    void hiveTextIsQtText()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        // Beside neighbours in sections before and after it.
        QSettings::SettingsMap values;
        values.insert(key, value);
        values.insert(QStringLiteral("AppData"), QStringLiteral("C:\\Users\\user\\AppData\\Roaming"));
        values.insert(QStringLiteral("zeta/b"), QStringLiteral("1"));
        values.insert(QStringLiteral("Software/Other/Key"), QStringLiteral("other vendor"));
        const QByteArray expected = qtText(values);
        // Writing must match Qt's bytes exactly, and reading those bytes must give the same map Qt
        // reads, including types and list shapes.
        QCOMPARE(Platform::Hive::serialize(values), expected);
        QCOMPARE(Platform::Hive::parse(expected), qtRead(expected));
    }

    void randomHivesAreQtText()
    {
        // A fixed seed makes each of the 300 rounds repeat the same maps, so a failure can be run
        // again.
        QRandomGenerator random(20240607);
        for (int round = 0; round < 300; ++round) {
            QSettings::SettingsMap values;
            const int count = 1 + random.bounded(8);
            for (int i = 0; i < count; ++i) {
                const QString key = randomKey(random);
                if (key.isEmpty())
                    continue;
                // About one key in four gets a list of two strings; the rest get a string of up to
                // 16 characters.
                if (random.bounded(4) == 0)
                    values.insert(key, QStringList{randomText(random, 6), randomText(random, 6)});
                else
                    values.insert(key, randomText(random, 16));
            }
            // A round whose keys all came out empty is skipped, as there is nothing to write.
            if (values.isEmpty())
                continue;
            const QByteArray expected = qtText(values);
            QCOMPARE(Platform::Hive::serialize(values), expected);
            QCOMPARE(Platform::Hive::parse(expected), qtRead(expected));
        }
    }

    // Characters beyond the first 65536 are written whole; Qt's writer drops them.
    void charactersBeyondTheBasicPlaneSurvive()
    {
        QSettings::SettingsMap values;
        // One 4-byte UTF-8 character sits between plain text.
        values.insert(QStringLiteral("a"), QString::fromUtf8("emoji \xf0\x9f\x98\x80 x"));
        const QByteArray text = Platform::Hive::serialize(values);
        // With no group the key lands under [General], and the character's four bytes appear
        // unescaped.
        QCOMPARE(text, QByteArray("[General]\na=emoji \xf0\x9f\x98\x80 x\n"));
        QCOMPARE(Platform::Hive::parse(text), values);
        // Qt's reader takes the bytes back as the same string, so the hives stay readable by it.
        QCOMPARE(qtRead(text), values);
    }

    // Each row is INI text as a person or another tool might write it, malformed parts included.
    // parse must give exactly the map Qt's reader gives, whatever Qt makes of duplicates, junk
    // lines, bad escapes or an unclosed section.
    void handWrittenHivesReadAsQtReadsThem_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("comments") << QByteArray("; top\n[sec]\n  ; indented\nkey = value ; trailing\n");
        QTest::newRow("CR LF") << QByteArray("[sec]\r\na=1\r\nb = two words \r\n");
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[sec]\na=1\n");
        QTest::newRow("continued line") << QByteArray("[sec]\na=one\\\n two\nb=x\\\r\ny\n");
        QTest::newRow("quoted line break") << QByteArray("[sec]\na=\"x\ny\"\nb=2\n");
        QTest::newRow("before any section") << QByteArray("a=1\n[sec]\nb=2\n");
        QTest::newRow("General sections") << QByteArray("[General]\na=1\n[%General]\nb=2\n[general]\nc=3\n");
        QTest::newRow("same key twice") << QByteArray("[sec]\na=1\na=2\n");
        QTest::newRow("line without value") << QByteArray("[sec]\njunk\na=1\n");
        QTest::newRow("list with quotes") << QByteArray("[sec]\na = \"x\" , y ,\"z, w\", \n");
        QTest::newRow("escapes") << QByteArray("[sec]\na=\\x41\\101\\q\\\"\\\\ \\t\nb=\\x\nc=x\\\nd=\\x4g\n");
        QTest::newRow("unterminated section") << QByteArray("[abc\nk=v\n");
        QTest::newRow("marked values") << QByteArray("[s]\na=@Rect(1 2 3)\nb=@Size(1 2)\nc=@Invalid()\nd=@@x\ne=@y\nf=@x, y\n");
        QTest::newRow("escaped keys") << QByteArray("[a%20b%U6E32]\nc\\d%3D=1\n%zz=2\n%U12=3\n");
        QTest::newRow("tabs and blanks") << QByteArray("\t[sec]\t\n\tkey\t=\t v \t\n");
        QTest::newRow("equals in quotes") << QByteArray("[sec]\n\"a=b\"=c\n");
        QTest::newRow("UTF-8") << QByteArray("[sec]\nname=渲染客户端\n");
    }
    void handWrittenHivesReadAsQtReadsThem()
    {
        QFETCH(QByteArray, text);
        QCOMPARE(Platform::Hive::parse(text), qtRead(text));
    }

    // A hive anyone may write must not make a program reserve memory it cannot have: such a
    // value reads as nothing, and the rest of the hive as written.
    void listsClaimingBillionsReadAsNothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Found by the fuzzer: a string list of 1,953,719,296 entries in a few bytes.
        QTest::newRow("string list") << QByteArray("[General]\nvar=@Variant(\\0\\0\\0\\xbytes\\0\\x5)\nkept=yes\n");
    }
    void listsClaimingBillionsReadAsNothing()
    {
        QFETCH(QByteArray, text);
        // The oversized value comes back invalid, and parsing carries on to the key after it.
        const QSettings::SettingsMap values = Platform::Hive::parse(text);
        QVERIFY(!values.value(QStringLiteral("var")).isValid());
        QCOMPARE(values.value(QStringLiteral("kept")).toString(), QStringLiteral("yes"));
    }

    void machineRootKeepsItsText()
    {
        MachineRoot root;
        Platform::machineRoot();
        // Seeded by the stand-in: the Shell Folders value reads as the text Qt would have written.
        const QByteArray seeded = readFile(root.path() + QStringLiteral("/registry/HKEY_CURRENT_USER.ini"));
        QVERIFY(!seeded.isEmpty());
        // Parsing the seeded hive and writing it back reproduces it byte for byte, and Qt's own
        // writer makes the same bytes from the parsed map.
        QCOMPARE(Platform::Hive::serialize(Platform::Hive::parse(seeded)), seeded);
        QCOMPARE(qtText(Platform::Hive::parse(seeded)), seeded);
    }

    // The disk fills up: with no room at all, with room for Qt's lock file only, and with room
    // for a part of the hive.
    void fullDiskKeepsTheHive_data()
    {
        QTest::addColumn<int>("freePages");
        QTest::newRow("no room") << 0;
        QTest::newRow("room for the lock file") << 1;
        QTest::newRow("room for part of the hive") << 2;
    }
    void fullDiskKeepsTheHive()
    {
        QFETCH(int, freePages);
        MachineRoot root;
        Platform::machineRoot();
        // The hive is seeded before the disk is filled, so before is the text every refused write
        // must leave in place.
        const QByteArray before = seedMachineHive(root);
        QVERIFY(!before.isEmpty());
        // This list is compared after the failed write, so that write may leave no lock or
        // temporary file behind.
        const QStringList hives = files(root.path() + QStringLiteral("/registry"));
        // The row's freePages, 0, 1 or 2, is the room left on the registry folder's file system,
        // while the seeded hive needs more than two pages.
        FullFolder full(root.path() + QStringLiteral("/registry"), freePages);
        VX_NEED(full.ready(), "a small file system to fill (root)");

        {
            // A change and a removal are both pending in the record when the flush is refused.
            auto record = Platform::openRegistryKey(uninstallKey + QStringLiteral("\\VantrixZMT"));
            record->setValue(QStringLiteral("DisplayVersion"), QStringLiteral("3.0.2"));
            record->remove(QStringLiteral("installDir"));
            QString why;
            QVERIFY(!Platform::flushRegistry(*record, &why));
            // why carries the system's message for a full disk.
            QVERIFY2(why.contains(QLatin1String("No space left")), qPrintable(why));
            QCOMPARE(readFile(hivePath(root)), before);
            QCOMPARE(files(root.path() + QStringLiteral("/registry")), hives);
            // The key reads what the hive holds, not what it was refused.
            QCOMPARE(record->value(QStringLiteral("DisplayVersion")).toString(), QStringLiteral("3.0.1"));
            QVERIFY(record->contains(QStringLiteral("installDir")));

            // Once there is room, nothing refused arrives with a later write of the hive.
            full.makeRoom();
            // Run sits in the same machine hive file as the record.
            auto run = Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
            run->setValue(QStringLiteral("Later.exe"), QStringLiteral("C:\\Later.exe"));
            QVERIFY(Platform::flushRegistry(*run));
        }
        // The hive is read back with Qt's reader, independent of the code under test.
        const QSettings::SettingsMap after = qtRead(readFile(hivePath(root)));
        QCOMPARE(after.value(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/DisplayVersion")).toString(),
                 QStringLiteral("3.0.1"));
        QVERIFY(after.contains(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/installDir")));
        // Vendor49, the last seeded entry, shows the later write kept the whole hive and not only
        // the keys touched.
        QVERIFY(after.contains(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/Vendor49/DisplayName")));
        QCOMPARE(after.value(QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Run/Later.exe")).toString(),
                 QStringLiteral("C:\\Later.exe"));
    }

    void readOnlyRegistryKeepsTheHive()
    {
        MachineRoot root;
        Platform::machineRoot();
        const QByteArray before = seedMachineHive(root);
        QVERIFY(!before.isEmpty());
        // ReadOnlyPath makes the registry folder unwritable, as a read-only mount or a missing
        // permission would.
        ReadOnlyPath readOnly(root.path() + QStringLiteral("/registry"));
        VX_NEED(readOnly.ready(), "a read-only mount (root)");

        auto record = Platform::openRegistryKey(uninstallKey + QStringLiteral("\\VantrixZMT"));
        record->setValue(QStringLiteral("DisplayVersion"), QStringLiteral("3.0.2"));
        QString why;
        QVERIFY(!Platform::flushRegistry(*record, &why));
        // The refusal may come as a read-only file system or as denied permission, depending on
        // how the folder was made unwritable.
        QVERIFY2(why.contains(QLatin1String("Read-only")) || why.contains(QLatin1String("Permission")), qPrintable(why));
        QCOMPARE(readFile(hivePath(root)), before);
        // The refused value stays invisible to the key, as it does on a full disk.
        QCOMPARE(record->value(QStringLiteral("DisplayVersion")).toString(), QStringLiteral("3.0.1"));
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
