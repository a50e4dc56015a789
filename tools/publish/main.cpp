// vx-publish: turns a client build folder into one version of an update tree that nginx serves.
#include "signing.h"
#include "toolkit.h"

#include "core/editiongate.h"
#include "platform/digest.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamWriter>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

using namespace Toolkit;

namespace {

const char *const kHelp = R"(usage: vx-publish --client <client build folder> --version <version> --out <update tree>
                  [--port <port, default 8080>] [--prefix <download base URL ending in />]
                  [--note <release note>] [--editions <edition,edition,...>]
                  [--sign-key <update-key.pem>] [--valid-days <days, default 30>]
       vx-publish keygen --out <folder>

Adds one version to an update tree (several versions may share one tree):
  <tree>/www/versions/<version>/manifest.xml   the manifest the updater reads; manifest-<key>.xml
                                               for the editions that ask with a client key
  <tree>/www/versions/<version>/manifest*.sig  with --sign-key: the signature of each
  <tree>/www/versions/<version>/files/...      the files it downloads
  <tree>/nginx.conf                            serves the tree on 127.0.0.1:<port>:
      /getVersionFile.htm?version=V[&client=K], the same with &signature=1 for the signature,
      and /getVersionStream.htm?path=files/...&version=V, refusing any path or version that
      climbs out of the tree.
Start it with: nginx -p <tree> -c <tree>/nginx.conf
Above version 5.1.9.1 the client is listed as the edition executables the updater expects
(VX-X.exe for the standard edition, VX-<edition without "Render">.exe for each of --editions).

Each manifest names its version and client key, expires --valid-days after publishing (UTC),
and lists each file's size and SHA-256 beside its SHA-1. With --sign-key each is signed (ECDSA
P-256, SHA-256) over its exact bytes; an updater whose service.ini pins the public key
(vx-pack --update-public-key) installs only what such a signature covers, until it expires.

keygen writes <folder>/update-key.pem, the private key (readable by its owner only; keep it off
the update server), and prints the public key as one base64 line.
)";

const char *const kKeygenHelp = R"(usage: vx-publish keygen --out <folder>

Makes an update signing key pair (ECDSA P-256): writes <folder>/update-key.pem, readable by its
owner only, refuses to replace one, and prints the public key as one base64 line for
vx-pack --update-public-key.
)";

struct Hashes
{
    QString sha1;
    QString sha256;
    qint64 size = 0;
};

Hashes hashesOf(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read \"%1\"").arg(file));
    Platform::Sha1 sha1;
    Platform::Sha256 sha256;
    Hashes out;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 got; (got = f.read(block.data(), block.size())) > 0;) {
        sha1.add(block.constData(), got);
        sha256.add(block.constData(), got);
        out.size += got;
    }
    if (f.error() != QFileDevice::NoError)
        fail(QStringLiteral("cannot read \"%1\"").arg(file));
    out.sha1 = sha1.hex();
    out.sha256 = sha256.hex();
    return out;
}

struct Entry
{
    QString name;
    QString path;
    Hashes hashes;
};

// One manifest: for the standard edition (clientKey empty) or the editions asking with a key.
QByteArray manifestXml(const QString &version, const QString &clientKey, const QString &expires,
                       const QString &prefix, const QString &note, const QList<Entry> &entries)
{
    QByteArray manifest;
    QXmlStreamWriter xml(&manifest);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("versionInfo"));
    xml.writeAttribute(QStringLiteral("version"), version);
    xml.writeAttribute(QStringLiteral("client"), clientKey);
    xml.writeAttribute(QStringLiteral("expires"), expires);
    xml.writeTextElement(QStringLiteral("prefix"), prefix);
    xml.writeTextElement(QStringLiteral("note"), note);
    xml.writeStartElement(QStringLiteral("files"));
    for (const Entry &entry : entries) {
        xml.writeEmptyElement(QStringLiteral("file"));
        xml.writeAttribute(QStringLiteral("name"), entry.name);
        xml.writeAttribute(QStringLiteral("path"), entry.path);
        xml.writeAttribute(QStringLiteral("hashCode"), entry.hashes.sha1);
        xml.writeAttribute(QStringLiteral("size"), QString::number(entry.hashes.size));
        xml.writeAttribute(QStringLiteral("sha256"), entry.hashes.sha256);
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return manifest;
}

int keygen(QStringList arguments)
{
    arguments.removeAt(1);
    const Arguments a(arguments, {"help", "out"});
    if (a.has(QStringLiteral("help"))) {
        std::fputs(kKeygenHelp, stdout);
        return 0;
    }
    const QString dir = a.required(QStringLiteral("out"));
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("cannot create the folder \"%1\"").arg(dir));
    const QString pem = QDir(dir).filePath(QStringLiteral("update-key.pem"));
    const QString publicKey = Signing::generate(pem);
    std::fprintf(stderr, "vx-publish: wrote %s; pin the public key below with vx-pack --update-public-key\n",
                 qPrintable(QDir::cleanPath(QFileInfo(pem).absoluteFilePath())));
    std::printf("%s\n", qPrintable(publicKey));
    return 0;
}

// The path query value exactly as the updater sends it, which is where nginx looks for the file.
QString wirePath(const QString &path, const QString &name, const QString &version)
{
    const QUrl url(QStringLiteral("http://127.0.0.1/getVersionStream.htm?path=files/") + path + QLatin1Char('/') + name
                   + QStringLiteral("&version=") + version);
    const QString query = url.query(QUrl::FullyEncoded);
    const int end = query.lastIndexOf(QStringLiteral("&version="));
    return query.mid(5, end - 5);
}

QByteArray nginxConf(const QString &tree, int port)
{
    const QString conf = QStringLiteral(R"(# Serves the update tree on loopback. Generated by vx-publish.
worker_processes 1;
@USER@pid @TREE@/run/nginx.pid;
error_log @TREE@/run/error.log;
events { worker_connections 256; }
http {
    access_log @TREE@/run/access.log;
    client_body_temp_path @TREE@/run/body;
    proxy_temp_path @TREE@/run/proxy;
    fastcgi_temp_path @TREE@/run/fastcgi;
    uwsgi_temp_path @TREE@/run/uwsgi;
    scgi_temp_path @TREE@/run/scgi;
    default_type application/octet-stream;
    map $arg_client $vx_edition {
        default "";
@EDITIONS@    }
    map $arg_signature $vx_form {
        default xml;
        1 sig;
    }
    server {
        listen 127.0.0.1:@PORT@;
        root @TREE@/www;
        # The edition's own manifest, or its signature with signature=1. A version published
        # before editions had manifests of their own answers with the standard one.
        location = /getVersionFile.htm {
            if ($arg_version !~ "^[0-9A-Za-z][0-9A-Za-z._-]*$") { return 404; }
            if ($arg_version ~ "\.\.") { return 404; }
            types { text/plain sig; }
            default_type text/xml;
            try_files /versions/$arg_version/manifest$vx_edition.$vx_form /versions/$arg_version/manifest.$vx_form =404;
        }
        location = /getVersionStream.htm {
            if ($arg_version !~ "^[0-9A-Za-z][0-9A-Za-z._-]*$") { return 404; }
            if ($arg_version ~ "\.\.") { return 404; }
            if ($arg_path !~ "^files/") { return 404; }
            if ($arg_path ~ "(^|/)\.\.(/|$)|%2[eEfF]") { return 404; }
            try_files /versions/$arg_version/$arg_path =404;
        }
        location / { return 404; }
    }
}
)");
    // Workers run as whoever publishes, so trees in private temporary folders can be served.
    const passwd *account = getpwuid(geteuid());
    const QString user = account ? QString::fromLocal8Bit(account->pw_name) : QString();
    const QString userLine = user.isEmpty() ? QString() : QStringLiteral("user %1;\n").arg(user);
    QString editions;
    for (const QString &key : EditionGate::clientKeys())
        editions += QStringLiteral("        %1 -%1;\n").arg(key);
    return QString(conf).replace(QStringLiteral("@EDITIONS@"), editions).replace(QStringLiteral("@USER@"), userLine).replace(QStringLiteral("@TREE@"), tree).replace(QStringLiteral("@PORT@"), QString::number(port)).toUtf8();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vx-publish"));
    if (app.arguments().value(1) == QLatin1String("keygen"))
        return keygen(app.arguments());
    const Arguments a(app.arguments(), {"help", "client", "version", "out", "port", "prefix", "note", "editions",
                                        "sign-key", "valid-days"});
    if (a.has(QStringLiteral("help"))) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const QString client = a.required(QStringLiteral("client"));
    const QString version = a.required(QStringLiteral("version"));
    static const QRegularExpression versionText(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z._-]*$"));
    if (!versionText.match(version).hasMatch() || version.contains(QLatin1String("..")))
        fail(QStringLiteral("the version \"%1\" may hold only letters, digits, dots, dashes and underscores").arg(version));
    if (!QFileInfo(client + QStringLiteral("/VantrixZMT.exe")).isFile())
        fail(QStringLiteral("the client build folder \"%1\" does not hold VantrixZMT.exe").arg(client));
    bool portOk = false;
    const int port = a.value(QStringLiteral("port"), QStringLiteral("8080")).toInt(&portOk);
    if (!portOk || port <= 0 || port > 65535)
        fail(QStringLiteral("the port must be a number from 1 to 65535"));
    const QString prefix = a.value(QStringLiteral("prefix"), QStringLiteral("http://127.0.0.1:%1/").arg(port));
    if (!prefix.endsWith(QLatin1Char('/')))
        fail(QStringLiteral("the prefix must end with \"/\""));
    bool daysOk = false;
    const int validDays = a.value(QStringLiteral("valid-days"), QStringLiteral("30")).toInt(&daysOk);
    if (!daysOk || validDays < 1 || validDays > 3650)
        fail(QStringLiteral("--valid-days must be a number of days from 1 to 3650"));
    std::unique_ptr<Signing::Signer> signer;
    if (a.has(QStringLiteral("sign-key")))
        signer = std::make_unique<Signing::Signer>(a.required(QStringLiteral("sign-key")));

    const QString tree = QDir::cleanPath(QFileInfo(a.required(QStringLiteral("out"))).absoluteFilePath());
    const QString versions = tree + QStringLiteral("/www/versions");
    if (!QDir().mkpath(versions) || !QDir().mkpath(tree + QStringLiteral("/run")))
        fail(QStringLiteral("cannot create the update tree \"%1\"").arg(tree));
    StagedFolder staged(versions + QLatin1Char('/') + version);

    // Each file is listed under "client/<its folder>", which the updater maps back to its folder.
    QStringList clientNames{QStringLiteral("VantrixZMT.exe")};
    if (EditionGate::above(version)) {
        clientNames = QStringList{EditionGate::clientName(QString())};
        for (const QString &edition : a.value(QStringLiteral("editions")).split(QLatin1Char(','), Qt::SkipEmptyParts))
            clientNames << EditionGate::clientName(edition);
    }
    QList<Entry> entries;
    for (const QString &file : filesBelow(client)) {
        const int slash = file.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : file.left(slash);
        const QString path = QStringLiteral("client/") + folder;
        const Hashes hashes = hashesOf(client + QLatin1Char('/') + file);
        const QStringList names = file == QLatin1String("VantrixZMT.exe") ? clientNames
                                                                           : QStringList{file.mid(slash + 1)};
        for (const QString &name : names) {
            copyFile(client + QLatin1Char('/') + file, staged.path() + QLatin1Char('/') + wirePath(path, name, version));
            entries << Entry{name, path, hashes};
        }
    }
    // Signed content names the request it answers: the version, the edition's key and how long
    // the signature holds, so that a genuine manifest cannot be served for another request.
    const QString expires =
        QDateTime::currentDateTimeUtc().addDays(validDays).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    const QString note = a.value(QStringLiteral("note"), QStringLiteral("Version %1").arg(version));
    for (const QString &key : QStringList{QString()} + EditionGate::clientKeys()) {
        const QString stem = staged.path() + QStringLiteral("/manifest") + (key.isEmpty() ? QString() : QLatin1Char('-') + key);
        const QByteArray manifest = manifestXml(version, key, expires, prefix, note, entries);
        writeBytes(stem + QStringLiteral(".xml"), manifest);
        if (signer)
            writeBytes(stem + QStringLiteral(".sig"), signer->sign(manifest));
    }
    staged.commit();
    writeBytes(tree + QStringLiteral("/nginx.conf"), nginxConf(tree, port));
    std::printf("published %s into %s%s\n", qPrintable(version), qPrintable(tree),
                signer ? qPrintable(QStringLiteral(", signed until ") + expires) : "");
    return 0;
}
