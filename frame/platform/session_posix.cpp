/*
 * Answers from environment variables and argv alone, so it works before any Qt application object
 * exists.
 */
#include "session.h"

namespace Platform {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QStringList commandLine(int argc, char **argv)
{
    QStringList arguments;
    // Index 0 is the program's name; each remaining argument is decoded with the locale's
    // encoding.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace Platform
