/*
 * Reads service.ini from dir into a ServiceConfig. Missing keys fall back to the loopback
 * defaults, and the alternate update server falls back to the primary one.
 */
#include "serviceconfig.h"

#include <QSettings>

ServiceConfig ServiceConfig::load(const QString &dir)
{
    QSettings ini(dir + QStringLiteral("/service.ini"), QSettings::IniFormat);
    ServiceConfig config;
    config.surveyBase = ini.value(QStringLiteral("server/bs")).toString();
    config.updatePrimary =
        ini.value(QStringLiteral("update/primary"), QStringLiteral("http://127.0.0.1")).toString();
    config.updateAlternate =
        ini.value(QStringLiteral("update/alternate"), config.updatePrimary).toString();
    bool ok = false;
    const int stall = ini.value(QStringLiteral("update/stallTimeout")).toInt(&ok);
    // A missing, non-numeric, zero or negative value keeps the default of 30 seconds.
    if (ok && stall > 0)
        config.stallTimeoutSeconds = stall;
    // Commas split the value into a list already; a quoted value keeps them, so they split here.
    const QStringList keys = ini.value(QStringLiteral("update/publicKeys")).toStringList();
    for (const QString &value : keys) {
        // Both forms reach one list: `a, b` unquoted arrives as two values, and `"a, b"` quoted
        // arrives as one value split here. Each gives the keys a and b, and empty pieces are
        // dropped.
        for (const QString &key : value.split(QLatin1Char(','))) {
            if (!key.trimmed().isEmpty())
                config.updatePublicKeys << key.trimmed();
        }
    }
    config.channelHost =
        ini.value(QStringLiteral("channel/host"), QStringLiteral("http://127.0.0.1")).toString();
    config.productUrl =
        ini.value(QStringLiteral("product/url"), QStringLiteral("http://127.0.0.1/")).toString();
    // Surrounding blanks are removed, so a value of only spaces counts as empty.
    config.proxy = ini.value(QStringLiteral("network/proxy")).toString().trimmed();
    return config;
}
