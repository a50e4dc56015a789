#pragma once

// nginx on 127.0.0.1 over http and https (HTTP/2 offered), with certificates from a certificate
// authority made for the test by the openssl tool: one for 127.0.0.1, localhost and the names
// asked for, and one for another name only, on a port of its own.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

namespace TestSupport {

class TlsServer
{
public:
    static QString nginx() { return QStringLiteral("/usr/sbin/nginx"); }
    static QString openssl() { return QStringLiteral("/usr/bin/openssl"); }
    // Both tools are looked for only at these fixed paths; when either is not executable, no
    // server can be built.
    static bool available() { return QFileInfo(nginx()).isExecutable() && QFileInfo(openssl()).isExecutable(); }
    // The name on the certificate of wrongNamePort, which is no name a test asks for.
    static QString otherName() { return QStringLiteral("elsewhere.vx-test"); }

    // Serves root. locations is more of both plain and TLS server blocks, in nginx's syntax, where
    // @HTTP@ and @HTTPS@ stand for the two ports. names are more names the certificate holds.
    TlsServer(const QString &root, const QString &locations = QString(), const QStringList &names = QStringList())
    {
        if (!dir.isValid()) {
            failure = QStringLiteral("no temporary folder");
            return;
        }
        // makeAuthority must come first, because certify writes no config of its own: it reuses
        // req.cnf and signs with the ca.key and ca.pem that makeAuthority leaves.
        if (!makeAuthority() || !certify(QStringLiteral("local"), QStringList{"IP:127.0.0.1", "DNS:localhost"} + dnsNames(names))
            || !certify(QStringLiteral("other"), {"DNS:" + otherName()}))
            return;
        {
            // Held together, so that the three differ.
            QTcpServer probes[3];
            // Each probe listens on port 0, so the system picks a free port. The probes are
            // released at the closing brace, which lets nginx bind the same numbers.
            for (QTcpServer &probe : probes)
                probe.listen(QHostAddress::LocalHost, 0);
            httpPort = probes[0].serverPort();
            httpsPort = probes[1].serverPort();
            wrongNamePort = probes[2].serverPort();
        }
        const QString p = dir.path();
        QDir().mkpath(p + "/tmp");
        QString more = locations;
        // Placeholders are replaced only in the extra locations, which go into the first server
        // block alone.
        more.replace(QLatin1String("@HTTP@"), QString::number(httpPort)).replace(QLatin1String("@HTTPS@"), QString::number(httpsPort));
        // daemon off and master_process off keep nginx as the one process that was started, so
        // killing it stops the server. Every file nginx writes (pid, logs, temporary bodies) lands
        // in the temporary folder. arg(root, more) fills %5 and %6 in a single pass, so percent
        // signs inside them are not taken as placeholders.
        const QString conf = QStringLiteral(R"(daemon off;
master_process off;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 1024; }
http {
  log_format vx '$connection $server_protocol "$request" $status $body_bytes_sent';
  access_log %1/access.log vx;
  client_body_temp_path %1/tmp; proxy_temp_path %1/tmp; fastcgi_temp_path %1/tmp;
  uwsgi_temp_path %1/tmp; scgi_temp_path %1/tmp;
  server {
    listen 127.0.0.1:%2;
    listen 127.0.0.1:%3 ssl http2;
    ssl_certificate %1/local.pem;
    ssl_certificate_key %1/local.key;
    root %5;
%6
  }
  server {
    listen 127.0.0.1:%4 ssl http2;
    ssl_certificate %1/other.pem;
    ssl_certificate_key %1/other.key;
    root %5;
  }
}
)").arg(p).arg(httpPort).arg(httpsPort).arg(wrongNamePort).arg(root, more);
        if (!write(p + "/nginx.conf", conf.toUtf8()))
            return;
        // Merging the channels lets the failure message at the end read nginx's stdout and stderr
        // with one readAll.
        server.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList arguments{"-p", p, "-c", p + "/nginx.conf"};
        // A test that crashes takes its nginx with it, instead of leaving it listening.
        const QString setpriv = QStringLiteral("/usr/bin/setpriv");
        // With setpriv, the kernel sends nginx SIGKILL when this process dies. Without it, nginx
        // is started directly and only the destructor stops it.
        if (QFileInfo(setpriv).isExecutable())
            server.start(setpriv, QStringList{"--pdeathsig", "KILL", "--", nginx()} + arguments);
        else
            server.start(nginx(), arguments);
        if (!server.waitForStarted()) {
            failure = "nginx does not start: " + server.errorString();
            return;
        }
        // This takes at most 200 rounds of 25 ms, plus up to 100 ms per connect attempt. It stops
        // early if nginx exits, for example on a configuration error.
        for (int i = 0; i < 200 && server.state() == QProcess::Running; ++i) {
            if (listening(httpPort) && listening(httpsPort) && listening(wrongNamePort)) {
                up = true;
                return;
            }
            QThread::msleep(25);
        }
        failure = "nginx is not listening: " + QString::fromLocal8Bit(server.readAll() + read(p + "/error.log"));
    }
    ~TlsServer()
    {
        server.kill();
        server.waitForFinished();
    }
    Q_DISABLE_COPY(TlsServer)

    bool ready() const { return up; }
    QString error() const { return failure; }
    // The certificate authority's certificate, for SSL_CERT_FILE.
    QString authority() const { return dir.path() + "/ca.pem"; }
    QString http(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(path); }
    QString https(const QString &path) const { return QStringLiteral("https://127.0.0.1:%1%2").arg(httpsPort).arg(path); }
    // Lines of "connection protocol "request line" status bytes", oldest first.
    QList<QByteArray> accessLog() const
    {
        // Splitting on newlines leaves an empty last element, which removeAll drops. A missing log
        // reads as empty and yields no lines.
        QList<QByteArray> lines = read(dir.path() + "/access.log").split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    QByteArray errorLog() const { return read(dir.path() + "/error.log"); }

    quint16 httpPort = 0;
    quint16 httpsPort = 0;
    quint16 wrongNamePort = 0;

private:
    static QStringList dnsNames(const QStringList &names)
    {
        QStringList out;
        for (const QString &n : names)
            out << "DNS:" + n;
        return out;
    }

    // A connection accepted within 100 ms counts as listening. The probe socket closes when it
    // goes out of scope.
    static bool listening(quint16 port)
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(100);
    }

    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }

    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // openssl runs in the temporary folder, so the relative file names in args resolve there.
    // Success needs a normal exit with code 0 within 30 s. Otherwise failure records the command,
    // its output and the process error string.
    bool run(const QStringList &args)
    {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(openssl(), args);
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
        failure = "openssl " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAll()) + p.errorString();
        return false;
    }

    // P-256 keys: quick to make, and what TLS servers commonly carry.
    bool makeAuthority()
    {
        // The empty [dn] section satisfies req's distinguished_name setting while -subj supplies
        // the name. The [ca] section is selected by -extensions ca, and every certificate made
        // here is valid for 3 days.
        return write(dir.path() + "/req.cnf", "[req]\ndistinguished_name = dn\n[dn]\n[ca]\n"
                                               "basicConstraints = critical, CA:TRUE\n"
                                               "keyUsage = critical, keyCertSign, cRLSign\n"
                                               "subjectKeyIdentifier = hash\n")
            && run({"req", "-x509", "-config", "req.cnf", "-extensions", "ca", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "3",
                    "-subj", "/CN=vx test authority"});
    }

    bool certify(const QString &name, const QStringList &altNames)
    {
        const QByteArray extensions = "basicConstraints = CA:FALSE\n"
                                      "keyUsage = critical, digitalSignature\n"
                                      "extendedKeyUsage = serverAuth\n"
                                      "subjectKeyIdentifier = hash\n"
                                      "authorityKeyIdentifier = keyid\n"
                                      "subjectAltName = " + altNames.join(", ").toLatin1() + "\n";
        return write(dir.path() + "/" + name + ".ext", extensions)
            && run({"req", "-new", "-config", "req.cnf", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + altNames.first().section(':', 1)})
            && run({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial",
                    QString::number(QRandomGenerator::global()->bounded(1, 1 << 30)), "-days", "3",
                    "-extfile", name + ".ext", "-out", name + ".pem"});
    }

    QTemporaryDir dir;
    QProcess server;
    bool up = false;
    QString failure;
};

} // namespace TestSupport
