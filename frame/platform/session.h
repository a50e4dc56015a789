#pragma once

#include <QString>
#include <QStringList>

// What a program learns of the session it was started in, before its application object exists.
namespace Platform {

// True when a window can be shown (Linux: a display or a Qt platform is named; Windows: always).
bool hasDisplay();

// The program's arguments after its name, as the one who started it wrote them (Windows: from the
// wide command line, so that a folder in any language survives).
QStringList commandLine(int argc, char **argv);

} // namespace Platform
