/*
 * Builds a whole URL so QUrl does the percent-encoding, then cuts the encoded path value out of
 * its query.
 */
#include "wirepath.h"

#include <QUrl>

QString wirePath(const QString &path, const QString &name, const QString &version)
{
    const QUrl url(QStringLiteral("http://127.0.0.1/getVersionStream.htm?path=files/") + path + QLatin1Char('/') + name
                   + QStringLiteral("&version=") + version);
    const QString query = url.query(QUrl::FullyEncoded);
    const int end = query.lastIndexOf(QStringLiteral("&version="));
    // Position 5 skips "path="; the value ends where "&version=" begins.
    return query.mid(5, end - 5);
}
