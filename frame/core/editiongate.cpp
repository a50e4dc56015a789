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
    return QStringLiteral("VX-%1.exe").arg(QString(third).remove(QStringLiteral("Render")));
}

} // namespace EditionGate
