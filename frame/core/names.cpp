/*
 * Checks texts from VX.ini or the registry before they become one path part or name a version
 * folder.
 */
#include "names.h"

#include <QStringList>

namespace Names {

bool isPlain(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : name) {
        // Control characters below 0x20 and the listed reserved characters make the name unusable.
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            return false;
    }
    return true;
}

bool isVersion(const QString &text)
{
    // Splitting leaves empty parts for "", "1..2", ".1" or "1.", so each of these fails; "1.2.10"
    // passes.
    const QStringList parts = text.split(QLatin1Char('.'));
    for (const QString &part : parts) {
        if (part.isEmpty())
            return false;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
    }
    return true;
}

} // namespace Names
