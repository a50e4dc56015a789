#pragma once

// What every fuzz target shares: a quiet Qt application, an emulated machine of its own, checks
// that end the run the way libFuzzer records a crash, and file writes QSettings cannot miss.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

inline void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// A QCoreApplication for the whole run, warnings silenced (a refused input is expected to warn),
// and VX_SYSROOT pointed at a fresh machine root, which is returned.
inline QString start(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    static QTemporaryDir root;
    qputenv("VX_SYSROOT", root.path().toLocal8Bit());
    qunsetenv("PROGRAMFILES");
    return root.path();
}

[[noreturn]] inline void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fuzz check failed: %s: %s\n", what, qPrintable(detail));
    std::abort();
}

inline void check(bool ok, const char *what, const QString &detail = QString())
{
    if (!ok)
        fail(what, detail);
}

// The input as text both ways a name can reach us: UTF-8 bytes, and raw UTF-16 code units (which
// reach every QChar, lone surrogates included).
inline QString utf8(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
}
inline QString utf16(const uint8_t *data, size_t size)
{
    QString text(int(size / 2), Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i)
        text[i] = QChar(ushort(data[2 * i] | data[2 * i + 1] << 8));
    return text;
}

// True when path, with either separator, names something strictly below root once "." and ".."
// are resolved: what the system would open.
inline bool strictlyBelow(const QString &root, const QString &path)
{
    const QString clean = QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
    return clean.startsWith(root + QLatin1Char('/')) && clean.size() > root.size() + 1;
}

// Replaces a file QSettings reads. Its cache keeps a file whose size and time did not change, and
// two inputs of one size can land in the same millisecond, so every write gets a time of its own.
inline void writeSettingsFile(const QString &path, const uint8_t *data, size_t size)
{
    static qint64 stamp = 0;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("cannot write", path);
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + ++stamp), QFileDevice::FileModificationTime);
}

} // namespace FuzzSupport
