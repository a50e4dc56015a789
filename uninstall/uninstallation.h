#pragma once

#include <QString>

#include <functional>

class InstallContext;

// The uninstallation itself, the same with a window and without one.
namespace Uninstallation {

enum class Result {
    Done,
    // The recorded installation directory is not ours to delete: nothing was removed.
    FolderRefused,
    // The registry did not let an entry go: the files are gone, the record is still there, so a
    // later run can finish.
    RegistryRefused,
};

struct Outcome
{
    Result result = Result::Done;
    // Done: the product folder the self-removal takes away.
    QString productFolder;
    // Otherwise: what the user is told, in the interface's language (unattended: English with
    // the reason for a refused folder).
    QString message;
};

// The recorded installation directory is checked before anything is removed; an empty answer
// lets the removal go on, otherwise it is the message for the user.
QString folderRefusal(const InstallContext &context, const QString &record);

// Removes the client in its order: the running client, shortcuts, Corvanta's Unity parts, the
// installation directory, the 3ds Max scripts and the SketchUp plug-in, then the registry
// entries: the start-up value, the settings and, last, the record. A run ended at any point
// leaves the record, and with it the settings until they go, so a rerun can finish the work.
// `progress` hears each checkpoint, the last being 100.
Outcome run(InstallContext &context, const QString &record, const std::function<void(int)> &progress);

// Leaves the product folder to a batch that runs once this program has ended; nothing without one.
void startSelfRemoval(const QString &productFolder);

} // namespace Uninstallation
