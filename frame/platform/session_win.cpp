/*
 * Treats a window as always showable, and rebuilds the arguments from the process's wide command
 * line rather than from argv.
 */
#include "session.h"

#include <windows.h>
#include <shellapi.h>

namespace Platform {

bool hasDisplay()
{
    return true;
}

QStringList commandLine(int argc, char **argv)
{
    QStringList arguments;
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        for (int i = 1; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
        return arguments;
    }
    // Only when the wide command line cannot be split do the narrow, locale-decoded argv values
    // serve instead.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace Platform
