// vx-pack: turns a client build folder into a complete installer folder.
#include "signing.h"
#include "toolkit.h"

#include "core/names.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTextCodec>

#include <cstdio>

using namespace Toolkit;

namespace {

const char *const kHelp = R"(usage: vx-pack --client <client build folder> --out <installer folder> --version <version>
               [--third <edition>] [--name <Chinese name>] [--name-en <English name>]
               [--exe <client file name>] [--mark <channel mark>] [--lang zh_cn|en_us]
               [--service <base URL>] [--survey <URL>] [--update <URL>] [--update-alt <URL>]
               [--channel <URL>] [--product-url <URL>] [--stall-timeout <seconds>]
               [--update-public-key <base64>[,<base64>]]...
               [--programs <folder with install, update, uninstall, or the three .exe>]
               [--runtime <folder>]
               [--moldra <MOsetup.exe>]

Makes an installer folder: the installer, files.zip (the client build folder, uninstall.exe,
update.exe, service.ini), VX.ini (GB2312), service.ini, version, VX.ico, SPCache, the runtime
files (empty stand-ins unless --runtime names a folder holding them) and MOsetup.exe when given.
The client build folder must hold VantrixZMT.exe. --service sets every service address at once.
--update-public-key pins the key(s) vx-publish keygen printed into service.ini ([update]
publicKeys): the updater then installs only manifests signed by one of them. Several keys (the
option repeated, or separated by commas) let a new key take over from an old one.
The output folder must not exist or be empty; on any failure nothing is left behind.
)";

// Runtime files placed beside the installer; each one that is not found in the --runtime folder is
// written as an empty file of the same name.
const char *const kRuntime[] = {"icudt52.dll", "icuin52.dll", "icuuc52.dll", "msvcp100.dll",
                                "msvcr100.dll", "Qt5Core.dll", "Qt5Gui.dll", "Qt5Widgets.dll"};

QStringList publicKeys(const Arguments &a)
{
    // Each --update-public-key may hold several keys separated by commas. Empty parts are skipped
    // and each key is trimmed before the check, so --update-public-key "A, B" --update-public-key
    // C gives A, B, C.
    QStringList keys;
    for (const QString &value : a.values(QStringLiteral("update-public-key"))) {
        for (const QString &key : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!Signing::isPublicKey(key.trimmed()))
                fail(QStringLiteral("the update public key \"%1\" is no P-256 public key as vx-publish keygen prints it")
                         .arg(key));
            keys << key.trimmed();
        }
    }
    return keys;
}

QByteArray serviceIni(const Arguments &a)
{
    const QString base = a.value(QStringLiteral("service"), QStringLiteral("http://127.0.0.1"));
    auto line = [](const char *key, const QString &value) -> QByteArray { return QByteArray(key) + '=' + value.toUtf8() + '\n'; };
    return "[server]\n" + line("bs", a.value(QStringLiteral("survey"), base))
           + "[update]\n" + line("primary", a.value(QStringLiteral("update"), base))
           + line("alternate", a.value(QStringLiteral("update-alt"), a.value(QStringLiteral("update"), base)))
           + line("stallTimeout", a.value(QStringLiteral("stall-timeout"), QStringLiteral("30")))
           + (publicKeys(a).isEmpty() ? QByteArray() : line("publicKeys", publicKeys(a).join(QLatin1Char(','))))
           + "[channel]\n" + line("host", a.value(QStringLiteral("channel"), base))
           + "[product]\n" + line("url", a.value(QStringLiteral("product-url"), base + QStringLiteral("/")));
}

QByteArray editionFile(const Arguments &a, const QString &exe)
{
    // VX.ini is written in GB2312 with CRLF line ends, unlike service.ini, which uses UTF-8 and
    // LF.
    QTextCodec *gb = QTextCodec::codecForName("GB2312");
    QByteArray ini = "[info]\r\n";
    const QList<QPair<const char *, QString>> keys = {
        {"exe", exe},
        {"name", a.value(QStringLiteral("name"), QStringLiteral("渲染客户端"))},
        {"nameEN", a.value(QStringLiteral("name-en"), QStringLiteral("Render Client"))},
        {"third", a.value(QStringLiteral("third"))},
        {"mark", a.value(QStringLiteral("mark"), QStringLiteral("vx"))},
        {"lang", a.value(QStringLiteral("lang"), QStringLiteral("zh_cn"))}};
    for (const auto &key : keys) {
        // A value the code page cannot hold ends the tool instead of being written with replaced
        // characters.
        if (!gb->canEncode(key.second))
            fail(QStringLiteral("the %1 \"%2\" cannot be written in the GB2312 code page").arg(QLatin1String(key.first), key.second));
        // Values are wrapped in quotes without any escaping, so a quote inside a value would end
        // it early; such a value is refused.
        if (key.second.contains(QLatin1Char('"')))
            fail(QStringLiteral("the %1 must not contain a double quote").arg(QLatin1String(key.first)));
        // Quoted so that commas stay part of the value.
        ini += QByteArray(key.first) + "=\"" + gb->fromUnicode(key.second) + "\"\r\n";
    }
    return ini;
}

void checkEdition(const Arguments &a, const QString &exe)
{
    // The installer refuses what these rules refuse; an installer it cannot use is no product.
    if (!exe.endsWith(QLatin1String(".exe")) || !Names::isPlain(exe))
        fail(QStringLiteral("the client file name \"%1\" must be a plain file name ending in .exe").arg(exe));
    // third may be left out; only a given edition has to pass Names::isPlain.
    const QString third = a.value(QStringLiteral("third"));
    if (!third.isEmpty() && !Names::isPlain(third))
        fail(QStringLiteral("the edition \"%1\" must be usable as a folder name").arg(third));
    // name and name-en are checked only when given; the defaults that editionFile uses are not
    // checked here.
    for (const char *key : {"name", "name-en"}) {
        const QString name = a.value(QLatin1String(key));
        if (!name.isEmpty() && !Names::isPlain(name))
            fail(QStringLiteral("the %1 \"%2\" must be usable as a file name").arg(QLatin1String(key), name));
    }
    const QString lang = a.value(QStringLiteral("lang"), QStringLiteral("zh_cn"));
    if (lang != QLatin1String("zh_cn") && lang != QLatin1String("en_us"))
        fail(QStringLiteral("the language must be zh_cn or en_us, not \"%1\"").arg(lang));
    // required also ends the tool when --version is missing, before any output exists.
    const QString version = a.required(QStringLiteral("version"));
    if (!Names::isVersion(version))
        fail(QStringLiteral("the version \"%1\" may hold only digits and dots").arg(version));
}

void addToZip(QuaZip &zip, const QString &file, const QString &entry)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read \"%1\"").arg(file));
    QuaZipFile out(&zip);
    if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(entry, file)))
        fail(QStringLiteral("cannot add \"%1\" to files.zip").arg(entry));
    // The file is streamed in 1 MiB blocks, so a large client file is never held whole in memory.
    while (!source.atEnd()) {
        const QByteArray block = source.read(1 << 20);
        if (out.write(block) != block.size())
            fail(QStringLiteral("cannot write \"%1\" into files.zip").arg(entry));
    }
    out.close();
    // The zip error is read only after close, so a failure while finishing the entry is caught as
    // well.
    if (out.getZipError() != 0)
        fail(QStringLiteral("cannot write \"%1\" into files.zip").arg(entry));
}

// Draws the 32 by 32 icon used when the client folder has no VX.ico: a rounded square with a
// blue-to-green gradient and a dark V drawn over it.
QByteArray iconBytes()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 32, 32);
    g.setColorAt(0, QColor(0x73, 0xb6, 0xff));
    g.setColorAt(1, QColor(0x03, 0xe0, 0xaf));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 2, 28, 28, 6, 6);
    p.setPen(QPen(QColor(40, 40, 40), 4));
    p.drawLine(9, 9, 16, 24);
    p.drawLine(16, 24, 23, 9);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // When the ICO format cannot be written, the same image is saved as PNG; bytes is empty only
    // if both fail.
    if (!image.save(&buffer, "ICO"))
        image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vx-pack"));
    // These names are the only options Arguments accepts; any other ends the tool with exit code
    // 1.
    const Arguments a(app.arguments(),
                      {"help", "client", "out", "version", "third", "name", "name-en", "exe", "mark", "lang",
                       "service", "survey", "update", "update-alt", "channel", "product-url", "stall-timeout",
                       "programs", "runtime", "moldra", "update-public-key"});
    // --help is checked before anything is required, so it works even without --client.
    if (a.has(QStringLiteral("help"))) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const QString client = a.required(QStringLiteral("client"));
    const QString exe = a.value(QStringLiteral("exe"), QStringLiteral("VantrixZMT.exe"));
    // Every check runs before StagedFolder is made, so a refused command line creates no output
    // folder.
    checkEdition(a, exe);
    // Called only for its checks, so a malformed key ends the tool before any output exists;
    // serviceIni reads the keys again later.
    publicKeys(a);
    // VantrixZMT.exe must exist whatever --exe names; it is also copied beside the installer near
    // the end.
    if (!QFileInfo(client + QStringLiteral("/VantrixZMT.exe")).isFile())
        fail(QStringLiteral("the client build folder \"%1\" does not hold VantrixZMT.exe").arg(client));
    // Without --programs, the folder holding vx-pack itself is searched.
    const QString programs = a.value(QStringLiteral("programs"), QCoreApplication::applicationDirPath());
    // A folder of Windows programs holds install.exe and its kin; the Linux build's have no suffix.
    const QString suffix = QFileInfo(programs + QStringLiteral("/install.exe")).isFile() ? QStringLiteral(".exe") : QString();
    // All three programs must carry the suffix that install has; for example, install.exe together
    // with an update that has no .exe is refused.
    for (const char *program : {"install", "update", "uninstall"}) {
        if (!QFileInfo(programs + QLatin1Char('/') + QLatin1String(program) + suffix).isFile())
            fail(QStringLiteral("the programs folder \"%1\" does not hold %2").arg(programs, QLatin1String(program) + suffix));
    }
    const QString moldra = a.value(QStringLiteral("moldra"));
    if (!moldra.isEmpty() && !QFileInfo(moldra).isFile())
        fail(QStringLiteral("the companion installer \"%1\" does not exist").arg(moldra));
    const QString runtime = a.value(QStringLiteral("runtime"));
    if (!runtime.isEmpty() && !QFileInfo(runtime).isDir())
        fail(QStringLiteral("the runtime folder \"%1\" does not exist").arg(runtime));

    StagedFolder out(a.required(QStringLiteral("out")));
    const QString dir = out.path();
    // Built once, so that the service.ini stored in files.zip and the one beside the installer
    // hold identical bytes.
    const QByteArray service = serviceIni(a);

    QuaZip zip(dir + QStringLiteral("/files.zip"));
    if (!zip.open(QuaZip::mdCreate))
        fail(QStringLiteral("cannot create files.zip in \"%1\"").arg(dir));
    for (const QString &file : filesBelow(client))
        addToZip(zip, client + QLatin1Char('/') + file, file);
    // The entries are named uninstall.exe and update.exe even when the programs without suffix are
    // packed.
    addToZip(zip, programs + QStringLiteral("/uninstall") + suffix, QStringLiteral("uninstall.exe"));
    addToZip(zip, programs + QStringLiteral("/update") + suffix, QStringLiteral("update.exe"));
    // service.ini is written into the staging folder first because addToZip reads its input from a
    // file.
    writeBytes(dir + QStringLiteral("/service.ini"), service);
    addToZip(zip, dir + QStringLiteral("/service.ini"), QStringLiteral("service.ini"));
    zip.close();
    // close finishes the archive, so its error is checked only after close.
    if (zip.getZipError() != 0)
        fail(QStringLiteral("cannot finish files.zip"));

    copyFile(programs + QStringLiteral("/install") + suffix, dir + QStringLiteral("/install") + suffix);
    writeBytes(dir + QStringLiteral("/VX.ini"), editionFile(a, exe));
    // The version file holds the --version text followed by a newline.
    writeBytes(dir + QStringLiteral("/version"), a.required(QStringLiteral("version")).toUtf8() + '\n');
    if (QFileInfo(client + QStringLiteral("/VX.ico")).isFile())
        copyFile(client + QStringLiteral("/VX.ico"), dir + QStringLiteral("/VX.ico"));
    else
        writeBytes(dir + QStringLiteral("/VX.ico"), iconBytes());
    // Without SPCache in the client folder, an empty SPCache is written, so the installer folder
    // always holds one.
    if (QFileInfo(client + QStringLiteral("/SPCache")).isFile())
        copyFile(client + QStringLiteral("/SPCache"), dir + QStringLiteral("/SPCache"));
    else
        writeBytes(dir + QStringLiteral("/SPCache"), QByteArray());
    for (const char *file : kRuntime) {
        const QString name = QLatin1String(file);
        if (!runtime.isEmpty() && QFileInfo(runtime + QLatin1Char('/') + name).isFile())
            copyFile(runtime + QLatin1Char('/') + name, dir + QLatin1Char('/') + name);
        else
            writeBytes(dir + QLatin1Char('/') + name, QByteArray());
    }
    copyFile(client + QStringLiteral("/VantrixZMT.exe"), dir + QStringLiteral("/VantrixZMT.exe"));
    if (!moldra.isEmpty())
        copyFile(moldra, dir + QStringLiteral("/MOsetup.exe"));
    // Only after every file is in place does the staging folder become the output folder.
    out.commit();
    // The path is made absolute and cleaned the same way StagedFolder does, so it names the folder
    // that commit renamed into.
    std::printf("packed %s\n", qPrintable(QDir::cleanPath(QFileInfo(a.value(QStringLiteral("out"))).absoluteFilePath())));
    return 0;
}
