#pragma once

#include <QByteArray>
#include <QString>

// The nginx configuration that serves an update tree on loopback: manifests, files and the chunk
// store, and nothing else of the tree.
QByteArray nginxConf(const QString &tree, int port);
