#pragma once

#include <QString>

namespace Platform {

// Writes one line of a message where the one who started us reads it: on Linux the UTF-8 bytes
// on stderr, whatever the locale; on Windows the console of the parent (a windowed program has
// none of its own) as wide characters, or UTF-8 bytes when stderr is redirected.
void writeErrorLine(const QString &text);

} // namespace Platform
