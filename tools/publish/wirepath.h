#pragma once

#include <QString>

// The path query value exactly as the updater sends it for a file of a version, which is where
// the tree holds the file below versions/<version>/ and where nginx looks for it.
QString wirePath(const QString &path, const QString &name, const QString &version);
