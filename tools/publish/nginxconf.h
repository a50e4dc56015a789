#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// The account nginx's workers run as: whoever publishes, so that a tree in a private temporary
// folder can be served, except root, whose workers would hold the whole machine; for root it is
// the system's www-data, or nobody where there is none.
struct WorkerAccount
{
    QString user;  // empty: no account known, nginx keeps its own default
    QString group; // empty: nginx takes the group named as the user
    uid_t uid = 0;
    gid_t gid = 0;
    bool separate = false; // not the publisher: the tree must be opened to it
};
WorkerAccount workerAccount();

// The nginx configuration that serves an update tree on loopback: manifests, files, the chunk
// store and the channel documents, and nothing else of the tree.
QByteArray nginxConf(const QString &tree, int port, const WorkerAccount &workers);

// The port the tree's nginx.conf listens on, so that rewriting it keeps the port; 0 when the tree
// has no configuration vx-publish wrote.
int listenedPort(const QString &tree);

// For a separate worker account: makes what nginx serves readable to it, whatever the publisher's
// umask or the client's file modes, and lets it through the tree to nginx's temporary folders.
// Anything else in the tree (a signing key kept there) stays as it is. Returns a folder above the
// tree that the account cannot pass, which is the maker's to open; empty when there is none.
QString openTree(const QString &tree, const WorkerAccount &workers);
