#pragma once

#include <QString>
#include <QStringList>

// A version folder is marked while its installation runs and unmarked once the registry names it.
// A run killed in between leaves a marked folder that nothing names: the next installation removes
// it instead of leaving hundreds of megabytes nobody can uninstall.
namespace Unfinished {

// Makes the version folder (native path) and marks it; false when either cannot be written, or
// when something is at its name already: the product folder is open to every user, and a folder
// found there may be another's, or a link, which nothing of this installation may go into.
bool mark(const QString &versionFolder);
void unmark(const QString &versionFolder);

// Removes the marked version folders directly in productFolder (native paths) that are not among
// the folders a record names (composed paths, as the registry holds them). Returns what went.
QStringList sweep(const QString &productFolder, const QStringList &recorded);

} // namespace Unfinished
