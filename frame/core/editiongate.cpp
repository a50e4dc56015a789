/*
 * Maps an edition's name to its client executable and request key, and compares versions with the
 * gate textually.
 */
#include "editiongate.h"

namespace EditionGate {

bool above(const QString &version)
{
    return QString::compare(version, QLatin1String(gateVersion()), Qt::CaseSensitive) > 0;
}

QString clientName(const QString &third)
{
    if (third.isEmpty())
        return QStringLiteral("VX-X.exe");
    // A third of "NimbrosiaRender" gives "VX-Nimbrosia.exe"; every "Render" in the name is
    // removed.
    return QStringLiteral("VX-%1.exe").arg(QString(third).remove(QStringLiteral("Render")));
}

QString clientKey(const QString &third)
{
    if (third == QLatin1String("Nimbrosia"))
        return QStringLiteral("nim");
    if (third == QLatin1String("Corvanta"))
        return QStringLiteral("u3d");
    return QString();
}

QStringList clientKeys()
{
    return {clientKey(QStringLiteral("Nimbrosia")), clientKey(QStringLiteral("Corvanta"))};
}

} // namespace EditionGate
