#pragma once

#include <QString>

// Byte counts as makers type them and read them.
namespace Sizes {

// A plain number of bytes, or one followed by K, M or G (binary multiples, either case); -1 for
// anything else, a sign, a space or a fraction included, and for more than a petabyte.
qint64 parse(const QString &text);

// "512 bytes", "12.3 KiB", "1.0 GiB": one decimal, binary multiples.
QString human(qint64 bytes);

} // namespace Sizes
