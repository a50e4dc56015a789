#pragma once

#include "itemset.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

struct ServiceConfig;

// The update server's protocol: where to ask, what the manifest says, and which of its entries
// this installation takes under which local name.
namespace Manifest {

// Local subdirectory of a server path: the path from its first "/" on, or the whole path.
QString dirOf(const QString &path);

QString manifestUrl(const ServiceConfig &config, bool isEn, const QString &third, const QString &version);
QString fileUrl(const QString &streamUrl, const FileItem &item, const QString &version);

// True when root + "/" + relative names a file strictly below root: no climbing out with "..",
// no drive letter or other colon, no empty file name. Both separators count.
bool staysBelowRoot(const QString &relative);

struct Result
{
    bool wellFormed = false;
    QString version;     // the document's "version" attribute
    bool hasClient = false;
    QString client;      // the document's "client" attribute: the edition key it was made for
    QString expires;     // the document's "expires" attribute, as written
    ItemSet items;       // after the edition filter
    QString streamUrl;   // last prefix + "getVersionStream.htm"; empty without a prefix
    QString prefix;      // the last prefix, below which the chunk store lies
    QStringList notes;   // every note, in document order
    QStringList unsafe;  // kept entries whose paths would leave the installation
};

Result parse(const QByteArray &xml, const QString &version, const QString &third, const QString &installRoot,
             const QString &downloadRoot);

} // namespace Manifest
