// The update manifest as the server sends it: the first byte picks the installation's version and
// edition, the rest is the document. Whatever it says, a file the parser does not mark unsafe
// lands below the installation and download folders.
#include "fuzzsupport.h"
#include "manifest.h"

#include <QSet>

using namespace FuzzSupport;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Both sides of the edition gate, and editions with and without their own client.
    static const char *const versions[] = {"5.1.9.1", "5.1.9.2", "6", "3.0.1"};
    static const char *const thirds[] = {"", "Corvanta", "SampleRender", "Nimbrosia"};
    const QString version = QLatin1String(versions[data[0] & 3]);
    const QString third = QLatin1String(thirds[(data[0] >> 2) & 3]);
    const QByteArray xml(reinterpret_cast<const char *>(data + 1), int(size - 1));

    const QString installRoot = QStringLiteral("/inst");
    const QString downloadRoot = QStringLiteral("/down");
    const Manifest::Result r = Manifest::parse(xml, version, third, installRoot, downloadRoot);
    const QSet<QString> unsafe(r.unsafe.begin(), r.unsafe.end());
    for (const FileItem &item : r.items.files) {
        if (unsafe.contains(item.path + QLatin1Char('/') + item.name))
            continue;
        check(strictlyBelow(installRoot, item.localPath), "local path leaves the installation", item.localPath);
        check(strictlyBelow(downloadRoot, item.downPath), "download path leaves its folder", item.downPath);
    }
    return 0;
}
