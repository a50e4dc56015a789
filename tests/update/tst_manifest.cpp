/*
 * Checks, without network use, the rules that turn an update document into work. They cover which
 * files are kept and where they go, which documents are refused whole and which entries are marked
 * unsafe. They also cover what signed content, a signature reply and pinned keys must look like to
 * be taken. Each test feeds a crafted document or string to one static function of Manifest,
 * EditionGate or ManifestTrust and compares the outcome with a data table, so the rows spell out
 * the expected behaviour case by case. signedContent chains Manifest::parse into
 * ManifestTrust::contentRefusal under a fixed clock, and pinnedKeys goes from a written
 * service.ini through ServiceConfig::load to decodeKeys.
 */
#include "core/editiongate.h"
#include "core/serviceconfig.h"
#include "manifest.h"
#include "manifesttrust.h"
#include "testkey.h"

#include <QtTest>

using namespace TestSupport;

// The rules that turn a manifest into local files and requests.
class TestManifest : public QObject
{
    Q_OBJECT
private:
    // Builds a version-9 document whose entries all sit in "root/bin" with a placeholder hashCode.
    // Names are pasted in without escaping, so they must not contain quotes or ampersands.
    static QByteArray filesManifest(const QStringList &names)
    {
        QByteArray xml = "<update version=\"9\"><files>";
        for (const QString &n : names)
            xml += "<file name=\"" + n.toUtf8() + "\" path=\"root/bin\" hashCode=\"h\"/>";
        return xml + "</files></update>";
    }

    // 64 bytes whose base64 holds "+" and "/", where alphabets differ.
    static QByteArray signatureBytes() { return QByteArray::fromHex(QByteArray("fbffbf").repeated(22)).left(64); }

private slots:
    void versionGate_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("above");
        QTest::newRow("the gate itself") << "5.1.9.1" << false;
        QTest::newRow("next build") << "5.1.9.2" << true;
        QTest::newRow("two-digit minor compares as text") << "5.1.10.0" << false;
        QTest::newRow("shorter but greater") << "5.2" << true;
        QTest::newRow("major only") << "6" << true;
        QTest::newRow("ten is below as text") << "10.0" << false;
        QTest::newRow("gate extended") << "5.1.9.1.1" << true;
        QTest::newRow("gate prefix") << "5.1.9" << false;
        // An empty version is not above the gate.
        QTest::newRow("empty") << "" << false;
    }
    void versionGate()
    {
        QFETCH(QString, version);
        QFETCH(bool, above);
        QCOMPARE(EditionGate::above(version), above);
    }

    void expectedClientName_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("expected");
        // An empty third part yields "VX-X.exe". Otherwise the name is "VX-" + third + ".exe" with
        // each case-sensitive "Render" removed, so "RenderSampleRender" becomes "VX-Sample.exe".
        QTest::newRow("standard") << "" << "VX-X.exe";
        QTest::newRow("partner") << "Nimbrosia" << "VX-Nimbrosia.exe";
        QTest::newRow("Render removed") << "SampleRender" << "VX-Sample.exe";
        QTest::newRow("every Render removed") << "RenderSampleRender" << "VX-Sample.exe";
        QTest::newRow("render in lower case stays") << "Samplerender" << "VX-Samplerender.exe";
    }
    void expectedClientName()
    {
        QFETCH(QString, third);
        QFETCH(QString, expected);
        QCOMPARE(EditionGate::clientName(third), expected);
    }

    // Which entries survive and under which local name.
    void editionFilter_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("third");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("kept"); // local file names, in order
        // Above the gate, the upper-case "VX-" executables vanish while lower-case "vx-x.exe"
        // survives, so the match is case-sensitive. At or below the gate every entry stays, in its
        // listed order.
        const QStringList all{"VantrixZMT.exe", "VX-X.exe", "VX-Sample.exe", "vx-x.exe", "readme.txt"};
        QTest::newRow("standard above the gate")
            << "5.1.9.2" << "" << all << QStringList{"VantrixZMT.exe", "vx-x.exe", "readme.txt"};
        QTest::newRow("partner above the gate")
            << "6" << "SampleRender" << all << QStringList{"VantrixZMT.exe", "vx-x.exe", "readme.txt"};
        // Without the edition's own executable listed, the first name of all drops out too. Above
        // the gate, that local name is kept only when the edition's client is listed.
        QTest::newRow("partner above, own exe not listed")
            << "6" << "Nimbrosia" << all << QStringList{"vx-x.exe", "readme.txt"};
        QTest::newRow("at the gate all stay") << "5.1.9.1" << "" << all << all;
        QTest::newRow("below as text all stay") << "5.1.10.0" << "" << all << all;
        // Only names ending in ".exe" are candidates: "VX-X.dll" stays, while "VX-.exe", with
        // nothing after the dash, is removed above the gate.
        QTest::newRow("VX- without .exe is no candidate")
            << "6" << "" << QStringList{"VX-X.dll", "VX-.exe"} << QStringList{"VX-X.dll"};
    }
    void editionFilter()
    {
        QFETCH(QString, version);
        QFETCH(QString, third);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, kept);
        const Manifest::Result r = Manifest::parse(filesManifest(listed), version, third, "R", "D");
        QVERIFY(r.wellFormed);
        QStringList names;
        for (const FileItem &item : r.items.files) {
            const QString local = item.localPath.mid(item.localPath.lastIndexOf('/') + 1);
            names << local;
            // The roots "R" and "D" are one character each, so this says the download path is the
            // local path with only its root swapped.
            QCOMPARE(item.downPath, QString("D" + item.localPath.mid(1)));
            // A freshly parsed entry carries nothing in current.
            QVERIFY(item.current.isEmpty());
            // The server name always travels in the URL, also for the renamed client.
            QVERIFY(listed.contains(item.name));
        }
        // Kept local names must come out in the listed order.
        QCOMPARE(names, kept);
    }

    void dirRule_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("dir");
        // dirOf keeps everything from the first slash on, slash included, so "abc/def/ghi" gives
        // "/def/ghi". Without a slash the string is returned whole, and a leading slash drops only
        // an empty first segment.
        QTest::newRow("first segment dropped") << "abc/def/ghi" << "/def/ghi";
        QTest::newRow("trailing slash") << "abc/" << "/";
        QTest::newRow("no slash keeps all") << "abc" << "abc";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("leading slash") << "/abc" << "/abc";
    }
    void dirRule()
    {
        QFETCH(QString, path);
        QFETCH(QString, dir);
        QCOMPARE(Manifest::dirOf(path), dir);
    }

    void paths()
    {
        const QByteArray xml = "<u><prefix>http://h/s/</prefix><files>"
                               "<f name=\"a.dll\" path=\"root/bin\" hashCode=\"x\"/></files></u>";
        // Path "root/bin" gives dir "/bin", and localPath joins root, "/", dir, "/" and name.
        // "C:\inst" + "/" + "/bin" + "/a.dll" therefore keeps the doubled slash, and downPath
        // follows the same rule.
        const Manifest::Result r = Manifest::parse(xml, "3.1", "", "C:\\inst", "C:\\down");
        QCOMPARE(r.items.files.size(), 1);
        const FileItem &item = r.items.files.first();
        QCOMPARE(item.dir, QString("/bin"));
        QCOMPARE(item.localPath, QString("C:\\inst//bin/a.dll"));
        QCOMPARE(item.downPath, QString("C:\\down//bin/a.dll"));
        // streamUrl is the prefix with "getVersionStream.htm" appended. The file URL adds the
        // section name "files", the raw path and name, and the version, none of them
        // percent-encoded.
        QCOMPARE(r.streamUrl, QString("http://h/s/getVersionStream.htm"));
        QCOMPARE(Manifest::fileUrl(r.streamUrl, item, "3.1"),
                 QString("http://h/s/getVersionStream.htm?path=files/root/bin/a.dll&version=3.1"));
    }

    void manifestUrl_data()
    {
        QTest::addColumn<bool>("isEn");
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("url");
        // The non-English request goes to updatePrimary and the English one to updateAlternate,
        // whose trailing slash is not doubled. The version is inserted as given, space included.
        QTest::newRow("Chinese: primary") << false << "" << "http://p:1/getVersionFile.htm?version=5.2 beta";
        QTest::newRow("English: alternate") << true << "" << "http://a/getVersionFile.htm?version=5.2 beta";
        // Only two edition names, matched with exact letter case, add a client parameter, each
        // with its own short code. Other third parts, partner ones included, add nothing.
        QTest::newRow("Nimbrosia") << false << "Nimbrosia"
                                   << "http://p:1/getVersionFile.htm?version=5.2 beta&client=nim";
        QTest::newRow("Corvanta") << true << "Corvanta" << "http://a/getVersionFile.htm?version=5.2 beta&client=u3d";
        QTest::newRow("other letter case adds nothing") << false << "nimbrosia"
                                                         << "http://p:1/getVersionFile.htm?version=5.2 beta";
        QTest::newRow("partner adds nothing") << false << "SampleRender"
                                              << "http://p:1/getVersionFile.htm?version=5.2 beta";
    }
    void manifestUrl()
    {
        QFETCH(bool, isEn);
        QFETCH(QString, third);
        QFETCH(QString, url);
        ServiceConfig config;
        config.updatePrimary = "http://p:1";
        config.updateAlternate = "http://a/";
        QCOMPARE(Manifest::manifestUrl(config, isEn, third, "5.2 beta"), url);
    }

    // Every manifest element, repeated elements, and nodes that are not elements.
    void documentWalk()
    {
        // The root element's name does not matter, only its version attribute. Repeated files
        // sections add up in order and the later prefix wins. Comments and children of unknown
        // sections are skipped, and notes are read in order with CDATA text kept as written.
        const QByteArray xml = "<anything version=\"7.0\">"
                               "<note>first</note>"
                               "<prefix>http://one/</prefix>"
                               "<files><f name=\"a\" path=\"r/\" hashCode=\"1\"/><!-- c --></files>"
                               "<plugins><p name=\"pl\" path=\"pp\" hashCode=\"2\"/></plugins>"
                               "<regs><r name=\"r1\"/><r name=\"r2\"/></regs>"
                               "<bats><b name=\"b1\"/></bats>"
                               "<files><f name=\"b\" path=\"r/x\"/></files>"
                               "<prefix>http://two/</prefix>"
                               "<other><f name=\"ignored\"/></other>"
                               "<note><![CDATA[<b>second</b>]]></note>"
                               "</anything>";
        const Manifest::Result r = Manifest::parse(xml, "1", "", "R", "R");
        QVERIFY(r.wellFormed);
        QCOMPARE(r.version, QString("7.0"));
        QCOMPARE(r.items.files.size(), 2);
        QCOMPARE(r.items.files.at(1).name, QString("b"));
        // An entry without hashCode is still listed, with an empty hash.
        QVERIFY(r.items.files.at(1).hashCode.isEmpty());
        QCOMPARE(r.items.plugins.size(), 1);
        QCOMPARE(r.items.plugins.first().hashCode, QString("2"));
        // Plugin entries get no local path, unlike file entries.
        QVERIFY(r.items.plugins.first().localPath.isEmpty());
        QCOMPARE(r.items.regs, QStringList({"r1", "r2"}));
        QCOMPARE(r.items.bats, QStringList({"b1"}));
        QCOMPARE(r.streamUrl, QString("http://two/getVersionStream.htm"));
        QCOMPARE(r.notes, QStringList({"first", "<b>second</b>"}));
        QVERIFY(r.unsafe.isEmpty());
    }

    // A file entry's chunk listing: read when well formed, otherwise only spoilt for that entry.
    // Either way the entry itself reads exactly as without it, which is all an updater without
    // chunk support sees.
    void chunkListings_data()
    {
        // Two distinct 64-character lower-case names; the upper-case row shows that only
        // lower-case ones are accepted.
        const QByteArray a(64, 'a');
        const QByteArray b(64, 'b');
        const auto chunk = [](const QByteArray &hash, const char *offset, const char *size) -> QByteArray {
            return "<chunk sha256=\"" + hash + "\" offset=\"" + offset + "\" size=\"" + size + "\" stored=\"9\"/>";
        };
        QTest::addColumn<QByteArray>("inner");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<bool>("listFile");
        QTest::addColumn<bool>("lists");
        // Inline pieces give a listing with two chunks and no list file. A list attribute with a
        // count gives a listing with no inline pieces.
        QTest::newRow("inline") << "<chunks>" + chunk(a, "0", "5") + chunk(b, "5", "7") + "</chunks>" << 2 << false
                                << true;
        QTest::newRow("list file") << "<chunks list=\"" + b + "\" count=\"3\"/>" << 0 << true << true;
        // Each remaining row breaks one rule: lower-case hashes, unsigned digits, chunk only
        // inside chunks, a single chunks element, a list or pieces but not both, a count with
        // every list, a full-length list name, and nothing nested below chunk.
        QTest::newRow("upper-case hash") << "<chunks>" + chunk(a.toUpper(), "0", "5") + "</chunks>" << 0 << false
                                         << false;
        QTest::newRow("signed number") << "<chunks>" + chunk(a, "+0", "5") + "</chunks>" << 0 << false << false;
        QTest::newRow("chunk outside chunks") << chunk(a, "0", "5") << 0 << false << false;
        QTest::newRow("two listings") << "<chunks>" + chunk(a, "0", "5") + "</chunks><chunks/>" << 0 << false << false;
        QTest::newRow("list and pieces") << "<chunks list=\"" + b + "\" count=\"1\">" + chunk(a, "0", "5") + "</chunks>"
                                         << 0 << false << false;
        QTest::newRow("list without count") << "<chunks list=\"" + b + "\"/>" << 0 << false << false;
        QTest::newRow("short list name") << QByteArray("<chunks list=\"abc\" count=\"1\"/>") << 0 << false << false;
        QTest::newRow("deeper") << QByteArray("<chunks><chunk><x/></chunk></chunks>") << 0 << false << false;
    }
    void chunkListings()
    {
        QFETCH(QByteArray, inner);
        QFETCH(int, pieces);
        QFETCH(bool, listFile);
        QFETCH(bool, lists);
        const QByteArray head = "<update version=\"9\"><files>"
                                "<file name=\"big.bin\" path=\"root/scene\" hashCode=\"h\" size=\"12\" sha256=\"s\"";
        const QByteArray tail = "<file name=\"next\" path=\"root\" hashCode=\"n\"/></files></update>";
        // The same entry parsed without children, to show that a listing, good or spoilt, changes
        // none of the entry's other fields.
        const Manifest::Result plain = Manifest::parse(head + "/>" + tail, "9", "", "R", "D");
        const Manifest::Result r = Manifest::parse(head + ">" + inner + "</file>" + tail, "9", "", "R", "D");
        QVERIFY(r.wellFormed);
        QCOMPARE(r.items.files.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const FileItem &x = r.items.files.at(i);
            const FileItem &y = plain.items.files.at(i);
            QCOMPARE(QStringList({x.name, x.path, x.dir, x.hashCode, x.sha256, x.localPath, x.downPath}),
                     QStringList({y.name, y.path, y.dir, y.hashCode, y.sha256, y.localPath, y.downPath}));
            QCOMPARE(x.size, y.size);
        }
        const FileItem &item = r.items.files.first();
        QCOMPARE(item.listsChunks(), lists);
        // A listing that is not taken is marked broken in each row, since every row gives the
        // entry some children.
        QCOMPARE(item.chunksBroken, !lists);
        if (lists) {
            QCOMPARE(item.chunks.size(), pieces);
            QCOMPARE(!item.chunkList.isEmpty(), listFile);
        }
        // The following entry has no listing and must not inherit the broken mark.
        QVERIFY(!r.items.files.last().listsChunks() && !r.items.files.last().chunksBroken);
    }

    // Refused as a whole: nothing of such a document is used.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // Each row must be refused whole.
        QTest::newRow("unclosed") << QByteArray("<update><files>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("mismatched") << QByteArray("<html>oops</body>");
        QTest::newRow("two documents") << QByteArray("<a/><b/>");
        QTest::newRow("nested 50,000 deep")
            << QByteArray("<a>").repeated(50000) + QByteArray("</a>").repeated(50000);
        // 17 nested elements are refused while accepted() takes 16, so 16 is the deepest nesting
        // allowed.
        QTest::newRow("nested just too deep")
            << QByteArray("<a>").repeated(17) + QByteArray("</a>").repeated(17);
        // 20000 references to a 100 KiB entity would expand to about 2 GB of text. The declaration
        // alone already leads to refusal, as the next row shows with a bare DOCTYPE.
        QTest::newRow("internal entity")
            << QByteArray("<!DOCTYPE u [<!ENTITY e \"") + QByteArray(100 * 1024, 'x')
                   + "\">]><u><note>" + QByteArray("&e;").repeated(20000) + "</note></u>";
        QTest::newRow("any declaration") << QByteArray("<!DOCTYPE u><u version=\"1\"/>");
        QTest::newRow("external entity")
            << QByteArray("<!DOCTYPE u [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><u><note>&e;</note></u>");
        // One entry past 50000 is enough to refuse the whole document.
        QTest::newRow("too many entries")
            << "<u><files>" + QByteArray("<f name=\"a\" path=\"r/\"/>").repeated(50001) + "</files></u>";
    }
    void refused()
    {
        QFETCH(QByteArray, xml);
        const Manifest::Result r = Manifest::parse(xml, "1", "", "R", "R");
        QVERIFY(!r.wellFormed);
        // No part of a refused document is kept: no files, notes or version.
        QVERIFY(r.items.files.isEmpty() && r.notes.isEmpty() && r.version.isEmpty());
    }

    // Deep enough for any real manifest, and text read as a document reader would.
    void accepted()
    {
        const QByteArray deep = QByteArray("<a>").repeated(16) + QByteArray("</a>").repeated(16);
        // 16 levels pass.
        QVERIFY(Manifest::parse(deep, "1", "", "R", "R").wellFormed);
        // Whitespace around the CDATA prefix is dropped. In the note, entities are decoded while
        // the child element's text is left out, giving "a & b <c>".
        const Manifest::Result r = Manifest::parse("<u>\n <prefix>\n  <![CDATA[http://h/]]></prefix>\n"
                                                   " <note>a &amp; b &lt;c&gt;<i>x</i></note>\n"
                                                   " <note>" + QByteArray(70000, 'n') + "</note></u>",
                                                   "1", "", "R", "R");
        QVERIFY(r.wellFormed);
        QCOMPARE(r.streamUrl, QString("http://h/getVersionStream.htm"));
        QCOMPARE(r.notes.size(), 2);
        QCOMPARE(r.notes.first(), QString("a & b <c>"));
        QCOMPARE(r.notes.last().size(), 64 * 1024); // a release note is shown, not stored whole
    }

    // Entries whose local file would not be below the installation directory.
    void staysBelowRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        // Path and name are joined below the root and judged after dot segments resolve:
        // "root/bin/../lib" stays inside, while "root/../.." climbs out.
        QTest::newRow("plain") << "root/bin" << "a.dll" << true;
        QTest::newRow("top level") << "root/" << "a.dll" << true;
        QTest::newRow("climb and return") << "root/bin/../lib" << "a.dll" << true;
        QTest::newRow("climb out in path") << "root/../.." << "a.dll" << false;
        QTest::newRow("climb out in name") << "root/" << "../a.dll" << false;
        // Backslashes count as separators and drive letters as absolute roots, whether in path or
        // name.
        QTest::newRow("backslash climb") << "root/bin" << "..\\..\\a.dll" << false;
        QTest::newRow("drive letter in path") << "root/C:/Windows" << "a.dll" << false;
        QTest::newRow("drive letter in name") << "root/" << "C:\\a.dll" << false;
        QTest::newRow("whole path is a drive") << "D:" << "a.dll" << false;
        // Names that resolve to the folder itself, whether empty, "." or "..", are unsafe.
        QTest::newRow("empty name is the folder") << "root/bin" << "" << false;
        QTest::newRow("name dot-dot") << "root/bin" << ".." << false;
        QTest::newRow("name dot") << "root/bin" << "." << false;
        // Dot segments with trailing spaces are treated like the plain dot segments.
        QTest::newRow("dot-dot with a trailing space") << "root/.. /.. " << "a.dll" << false;
        QTest::newRow("dots and spaces") << "root/" << ". ." << false;
    }
    void staysBelowRoot()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(bool, safe);
        // toHtmlEscaped keeps names with quotes or ampersands from breaking the attribute.
        const QByteArray xml = "<u><files><f name=\"" + name.toHtmlEscaped().toUtf8() + "\" path=\""
                               + path.toHtmlEscaped().toUtf8() + "\" hashCode=\"h\"/></files></u>";
        const Manifest::Result r = Manifest::parse(xml, "1", "", "R", "R");
        // An unsafe entry is still listed; it is reported through unsafe instead.
        QCOMPARE(r.items.files.size(), 1);
        QCOMPARE(r.unsafe.isEmpty(), safe);
    }

    // What a manifest signed by a pinned key must also say to be taken for this request.
    void signedContent_data()
    {
        QTest::addColumn<QString>("root");     // the document element's attributes
        QTest::addColumn<QString>("file");     // the listed file's size and SHA-256
        QTest::addColumn<QString>("asked");    // the edition key asked with
        QTest::addColumn<QString>("refusal");  // what the refusal names; empty when taken
        // This expiry is one second after the fixed clock in signedContent.
        const QString fits = "version=\"5.3.0\" client=\"\" expires=\"2030-06-01T00:00:01Z\"";
        const QString sha = QString(64, 'a');
        const QString listed = "size=\"3\" sha256=\"" + sha + "\"";
        QTest::newRow("fits") << fits << listed << "" << "";
        // The asked edition code must equal the client attribute.
        QTest::newRow("edition's own") << "version=\"5.3.0\" client=\"nim\" expires=\"2099-01-01T00:00:00Z\""
                                       << listed << "nim" << "";
        // 250 ms after the clock is still in time, so fractions of a second count.
        QTest::newRow("expiry with milliseconds")
            << "version=\"5.3.0\" client=\"\" expires=\"2030-06-01T00:00:00.250Z\"" << listed << "" << "";
        // A size of zero is a valid listing.
        QTest::newRow("empty file") << fits << "size=\"0\" sha256=\"" + sha + "\"" << "" << "";
        QTest::newRow("another version") << "version=\"5.2.9\" client=\"\" expires=\"2099-01-01T00:00:00Z\""
                                         << listed << "" << "signed for version \"5.2.9\"";
        QTest::newRow("no version") << "client=\"\" expires=\"2099-01-01T00:00:00Z\"" << listed << ""
                                    << "signed for version \"\"";
        // The client attribute must be present even for the standard edition, where it is empty.
        QTest::newRow("no client") << "version=\"5.3.0\" expires=\"2099-01-01T00:00:00Z\"" << listed << ""
                                   << "names no client edition";
        QTest::newRow("standard's for an edition") << fits << listed << "nim" << "client edition \"\"";
        QTest::newRow("edition's for the standard")
            << "version=\"5.3.0\" client=\"u3d\" expires=\"2099-01-01T00:00:00Z\"" << listed << ""
            << "client edition \"u3d\"";
        QTest::newRow("another edition's") << "version=\"5.3.0\" client=\"u3d\" expires=\"2099-01-01T00:00:00Z\""
                                           << listed << "nim" << "client edition \"u3d\"";
        // An expiry equal to the clock counts as expired.
        QTest::newRow("expired this very second")
            << "version=\"5.3.0\" client=\"\" expires=\"2030-06-01T00:00:00Z\"" << listed << "" << "expired at";
        QTest::newRow("expired long ago")
            << "version=\"5.3.0\" client=\"\" expires=\"2020-01-01T00:00:00Z\"" << listed << "" << "expired at";
        // Expiry must be a valid date-time ending in Z; an offset, local time and an impossible
        // date are refused alike.
        QTest::newRow("no expiry") << "version=\"5.3.0\" client=\"\"" << listed << "" << "is no UTC time";
        QTest::newRow("expiry in a zone")
            << "version=\"5.3.0\" client=\"\" expires=\"2099-01-01T00:00:00+08:00\"" << listed << ""
            << "is no UTC time";
        QTest::newRow("expiry in local time")
            << "version=\"5.3.0\" client=\"\" expires=\"2099-01-01T00:00:00\"" << listed << "" << "is no UTC time";
        QTest::newRow("expiry no date")
            << "version=\"5.3.0\" client=\"\" expires=\"2099-13-45T00:00:00Z\"" << listed << "" << "is no UTC time";
        QTest::newRow("no size") << fits << "sha256=\"" + sha + "\"" << "" << "lists no size or SHA-256";
        // The size must be plain decimal digits: a sign, a space or an exponent is refused.
        QTest::newRow("signed size") << fits << "size=\"+3\" sha256=\"" + sha + "\"" << "" << "lists no size";
        QTest::newRow("negative size") << fits << "size=\"-1\" sha256=\"" + sha + "\"" << "" << "lists no size";
        QTest::newRow("size with a space") << fits << "size=\" 3\" sha256=\"" + sha + "\"" << "" << "lists no size";
        QTest::newRow("size as exponent") << fits << "size=\"3e0\" sha256=\"" + sha + "\"" << "" << "lists no size";
        QTest::newRow("no SHA-256") << fits << "size=\"3\"" << "" << "lists no size or SHA-256";
        // The SHA-256 must be exactly 64 lower-case characters.
        QTest::newRow("SHA-256 in upper case") << fits << "size=\"3\" sha256=\"" + QString(64, 'A') + "\"" << ""
                                               << "lists no size or SHA-256";
        QTest::newRow("SHA-256 short") << fits << "size=\"3\" sha256=\"" + QString(63, 'a') + "\"" << ""
                                       << "lists no size or SHA-256";
    }
    void signedContent()
    {
        QFETCH(QString, root);
        QFETCH(QString, file);
        QFETCH(QString, asked);
        QFETCH(QString, refusal);
        // Another edition's executable lists nothing more: it is dropped, not downloaded.
        const QByteArray xml = "<versionInfo " + root.toUtf8() + "><files><file name=\"a.dll\" path=\"root/bin\" "
                               "hashCode=\"h\" " + file.toUtf8() + "/><file name=\"VX-Other.exe\" path=\"root/\" "
                               "hashCode=\"h\"/></files></versionInfo>";
        // Asking for "nim" parses with the matching edition name, so the edition gate treats that
        // edition's entries as its own.
        const Manifest::Result r = Manifest::parse(xml, "5.3.0", asked == "nim" ? "Nimbrosia" : "", "R", "R");
        QVERIFY(r.wellFormed);
        // The clock is pinned, so the expiry rows need no real time.
        const QDateTime now(QDate(2030, 6, 1), QTime(0, 0), Qt::UTC);
        // Refusal rows are matched as substrings of the returned message.
        const QString why = ManifestTrust::contentRefusal(r, "5.3.0", asked, now);
        if (refusal.isEmpty())
            QVERIFY2(why.isEmpty(), qPrintable(why));
        else
            QVERIFY2(why.contains(refusal), qPrintable(why));
    }

    // The reply to the signature request: one line of base64 for r and s, nothing else.
    void signatureReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("taken");
        const QByteArray raw = signatureBytes();
        // 64 bytes make 21 full groups of three plus one byte, so the line is 88 characters ending
        // in "==".
        const QByteArray line = raw.toBase64();
        QTest::newRow("bare line") << line << true;
        // One trailing line end, LF or CRLF, is allowed; a second is not.
        QTest::newRow("line end") << line + "\n" << true;
        QTest::newRow("Windows line end") << line + "\r\n" << true;
        QTest::newRow("two line ends") << line + "\n\n" << false;
        QTest::newRow("leading space") << " " + line << false;
        // Splitting after 76 characters, as MIME wrapping does, is refused.
        QTest::newRow("wrapped") << line.left(76) + "\n" + line.mid(76) << false;
        // 86 characters is the line without its two padding characters.
        QTest::newRow("without padding") << line.left(86) << false;
        // The URL alphabet differs exactly where signatureBytes puts "+" and "/", so it cannot
        // pass as standard base64.
        QTest::newRow("URL alphabet") << raw.toBase64(QByteArray::Base64UrlEncoding) << false;
        // The decoded length must be exactly 64.
        QTest::newRow("63 bytes") << raw.left(63).toBase64() << false;
        QTest::newRow("65 bytes") << QByteArray(raw + "x").toBase64() << false;
        // A DER-framed value is refused; only the raw r and s pair is taken.
        QTest::newRow("DER") << QByteArray::fromHex("3044022000").toBase64() << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("error page") << QByteArray("<html><body>404 Not Found</body></html>") << false;
    }
    void signatureReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, taken);
        const QByteArray signature = ManifestTrust::signatureFrom(reply);
        QCOMPARE(!signature.isEmpty(), taken);
        // Besides being taken, the decoded bytes must match exactly.
        if (taken)
            QCOMPARE(signature, signatureBytes());
    }

    // Keys as service.ini pins them: several for a rotation; an unreadable one is never taken.
    void pinnedKeys_data()
    {
        QTest::addColumn<QString>("value");   // the publicKeys line; @1 and @2 stand for two keys
        QTest::addColumn<int>("taken");
        QTest::addColumn<int>("unreadable");
        // Each @ marker is replaced with a fresh test key's base64 before the file is written.
        QTest::newRow("one") << "publicKeys=@1" << 1 << 0;
        QTest::newRow("two") << "publicKeys=@1,@2" << 2 << 0;
        // Spaces around keys and quotes around the whole value are tolerated.
        QTest::newRow("spaces around") << "publicKeys= @1 , @2 " << 2 << 0;
        QTest::newRow("quoted") << "publicKeys=\"@1,@2\"" << 2 << 0;
        QTest::newRow("empty") << "publicKeys=" << 0 << 0;
        // An empty publicKeys line and a missing one both give no keys and no unreadable entries.
        QTest::newRow("absent") << "" << 0 << 0;
        QTest::newRow("not base64") << "publicKeys=key?" << 0 << 1;
        QTest::newRow("base64 of something else") << "publicKeys=aGVsbG8=" << 0 << 1;
        // The second key loses its last four base64 characters, so it is counted unreadable while
        // the first is still taken.
        QTest::newRow("cut short") << "publicKeys=@1,@2" << 1 << 1;
    }
    void pinnedKeys()
    {
        QFETCH(QString, value);
        QFETCH(int, taken);
        QFETCH(int, unreadable);
        const TestKey one;
        const TestKey two;
        QString second = two.publicBase64();
        // The data tag picks out the row whose second key is cut.
        if (QString(QTest::currentDataTag()) == "cut short")
            second.chop(4);
        value.replace("@1", one.publicBase64()).replace("@2", second);
        QTemporaryDir dir;
        QFile ini(dir.path() + "/service.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The value goes into the [update] section of service.ini, which ServiceConfig::load reads
        // from the directory.
        ini.write("[update]\nprimary=http://127.0.0.1:9\n" + value.toUtf8() + "\n");
        ini.close();
        const ServiceConfig config = ServiceConfig::load(dir.path());
        const ManifestTrust::Keys keys = ManifestTrust::decodeKeys(config.updatePublicKeys);
        QCOMPARE(keys.keys.size(), taken);
        QCOMPARE(keys.unreadable.size(), unreadable);
        // The first key taken is the first listed, so order is kept.
        if (taken > 0)
            QCOMPARE(keys.keys.first(), QByteArray::fromBase64(one.publicBase64().toLatin1()));
    }
};

QTEST_GUILESS_MAIN(TestManifest)
#include "tst_manifest.moc"
