#pragma once

#include <QString>

// Where the Windows machine the programs expect lives, and how the paths they compose reach it.
namespace Platform {

// Turns a composed path ("C:\dir\\x/y") into one the file API takes. Composed texts keep their
// backslashes because they are also what goes into the registry. On Linux drive C: is the
// machine root.
QString nativePath(const QString &composed);

// A folder a person gave (command line, folder dialog) as the composed path the programs record:
// absolute, clean, with "\" separators. On Linux a path on drive C: or a Linux path inside the
// machine root; empty when it names a place outside the machine (another drive, or a Linux path
// outside the root).
QString composedFromUser(const QString &given);

// The emulated machine (Linux: VX_SYSROOT or a per-user default); created and seeded on first use.
// On Windows it is empty: the real machine is meant.
QString machineRoot();

// Where a program's log goes unless the command line names a file: one per user and machine
// root, so that two of them never write one file.
QString defaultLogPath(const QString &program);

// A file-API path as the user reads it in a window or a message: on Linux, a path inside the
// machine root as its C: path (anything else as it is); on Windows, with "\" separators.
QString shownPath(const QString &native);

QString programFilesDir();   // environment PROGRAMFILES when set
QString programsDir();       // the user's Start-menu Programs folder
QString desktopDir();        // the user's desktop folder
QString appDataDir();        // the user's roaming application data folder
QString systemDriveRoot();   // where the self-removal batch goes

// Folders that removal must never take away, even when they end up empty.
bool isProtectedFolder(const QString &path);

// True when the file-API path names a link itself (a symbolic link, junction or other reparse
// point): an elevated program writes nothing through one, since anyone may plant it in a folder
// open to everyone.
bool isLink(const QString &native);

} // namespace Platform
