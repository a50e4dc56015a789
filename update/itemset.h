#pragma once

#include "core/chunklist.h"

#include <QList>
#include <QString>
#include <QStringList>

// One client file of the manifest and where it lives here.
struct FileItem
{
    QString name;      // name on the server, used in the download URL
    QString path;      // server-side directory, used whole in the download URL
    QString dir;       // local subdirectory: path from its first "/" on
    QString hashCode;  // expected SHA-1, lower-case hex
    qint64 size = -1;  // listed size in bytes; -1 when not listed or not a plain number
    QString sha256;    // listed SHA-256, as listed
    QString current;   // localPath when the local file already matches
    QString localPath; // the file compared with hashCode
    QString downPath;  // the file a download replaces
    // The file's chunks when the manifest lists them, in order: inline, or in a list file of the
    // store named by its SHA-256 (chunkList, with chunkCount pieces). chunksBroken when the
    // listing could not be read; the file is then fetched whole.
    QVector<ChunkList::Piece> chunks;
    QByteArray chunkList;
    int chunkCount = 0;
    bool chunksBroken = false;

    bool listsChunks() const { return !chunksBroken && (!chunks.isEmpty() || !chunkList.isEmpty()); }
};

struct PluginItem
{
    QString name;
    QString path;
    QString hashCode;
    QString localPath;
};

struct ItemSet
{
    QList<FileItem> files;
    QList<PluginItem> plugins;
    QStringList regs;
    QStringList bats;
};
