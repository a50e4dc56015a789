#pragma once

#include <QString>

// Names that VX.ini and the registry hand the programs and that become one part of a path: the
// client executable, the display names, the edition. Anyone who can write either file chooses
// them, and an elevated program deletes and writes under them.
namespace Names {

// Not empty, no separator, no drive or stream colon, not "." or "..", no character Windows
// refuses in a file name, and no trailing dot or space (Windows drops those, so ".. " would climb).
bool isPlain(const QString &name);

// A client version as it names the version folder: digits in parts joined by single dots.
bool isVersion(const QString &text);

} // namespace Names
