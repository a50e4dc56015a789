/*
 * Turns backslashes into slashes, refuses rooted names and any colon, and then judges the name
 * part by part. The result joins the surviving parts with slashes.
 */
#include "entryname.h"

#include <QStringList>

#include <algorithm>

namespace
{

bool onlyDotsAndSpaces(const QStringRef &part)
{
    return std::all_of(
        part.begin(), part.end(), [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char(' '); });
}

} // namespace

namespace EntryName
{

bool relativeName(const QString &stored, QString *relative)
{
    QString name = stored;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':')))
        return false;
    QStringList parts;
    const auto split = name.splitRef(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QStringRef &part : split) {
        if (part == QLatin1String("."))
            continue;
        // Example: "a/ .. /b" is refused because " .. " holds only dots and spaces, while "a/./b"
        // gives "a/b".
        if (onlyDotsAndSpaces(part))
            return false;
        parts << part.toString();
    }
    // A name such as "." or "./." leaves no part and is refused.
    if (parts.isEmpty())
        return false;
    *relative = parts.join(QLatin1Char('/'));
    return true;
}

} // namespace EntryName
