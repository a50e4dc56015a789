#include "console.h"

#include "win32/stderrline.h"

namespace Platform {

void writeErrorLine(const QString &text)
{
    Win32::writeErrorLine(text.toStdWString());
}

} // namespace Platform
