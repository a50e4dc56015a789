/*
 * Turns byte counts typed as text into numbers, and numbers back into short readable text. parse
 * strips an optional K, M or G into a shift of 10, 20 or 30 bits, accepts only plain digits, caps
 * the value and shifts it; human divides by 1024 until the value is below 1024 or the unit is TiB.
 */
#include "sizes.h"

namespace Sizes {

qint64 parse(const QString &text)
{
    QString digits = text;
    int shift = 0;
    const QChar unit = text.isEmpty() ? QChar() : text.back().toUpper();
    if (unit == QLatin1Char('K') || unit == QLatin1Char('M') || unit == QLatin1Char('G')) {
        shift = unit == QLatin1Char('K') ? 10 : unit == QLatin1Char('M') ? 20 : 30;
        digits.chop(1);
    }
    // Fifteen digits at most keeps toLongLong from overflowing before the cap is checked.
    if (digits.isEmpty() || digits.size() > 15)
        return -1;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    const qint64 value = digits.toLongLong();
    // The cap keeps the shifted result at or below 2^50: "2G" is 2, well under 2^20, and returns 2
    // << 30.
    if (value > (qint64(1) << (50 - shift)))
        return -1;
    return value << shift;
}

QString human(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // TiB is the largest unit: 2^50 bytes reads "1024.0 TiB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

} // namespace Sizes
