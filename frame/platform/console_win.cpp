#include "console.h"

#include "win32/stderrline.h"

namespace Platform {

void writeErrorLine(const QString &text)
{
    Win32::writeErrorLine(text.toStdWString());
}

void writeOutputLine(const QString &text)
{
    Win32::writeOutputLine(text.toStdWString());
}

bool errorIsTerminal()
{
    return Win32::errorIsConsole();
}

} // namespace Platform
