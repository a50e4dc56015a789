#pragma once

#include <QString>

// The check every archive entry's name passes before the extraction writes anything: a unit of its
// own, so that the fuzz target exercises exactly what the installer links.
namespace EntryName
{

// The stored name as a path below the target, or false when it would land anywhere else on either
// system: rooted names, drive letters (and NTFS stream names, the other use of ':'), and ".."
// together with the dot-and-space runs that Windows trims down to it. Backslashes count as
// separators, and empty and "." parts are dropped.
bool relativeName(const QString &stored, QString *relative);

} // namespace EntryName
