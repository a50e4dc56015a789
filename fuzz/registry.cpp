// The registry stand-in: a hive file of any bytes under the machine root. Every key in it opens by
// its path and every value reads, and the 64-bit string read keeps its promise of no NUL and
// fewer than 512 code units. The first line of the input is also opened as a key path.
#include "fuzzsupport.h"

#include "platform/paths.h"
#include "platform/registry.h"

#include <QQueue>

using namespace FuzzSupport;

namespace {

QString hiveFile;

void readKey(const QString &subKey)
{
    auto key = Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\") + subKey);
    const QStringList names = key->childKeys();
    for (const QString &name : names) {
        key->value(name);
        const QString read = Platform::readMachineValue64(subKey, name);
        check(!read.contains(QChar(0)), "the read keeps a NUL", subKey + QLatin1Char('\\') + name);
        check(read.size() < 512, "the read is too long", subKey + QLatin1Char('\\') + name);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    start(argc, argv);
    // Seeded before the first input, so that every input meets the same machine.
    hiveFile = Platform::machineRoot() + QStringLiteral("/registry/HKEY_LOCAL_MACHINE.ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    writeSettingsFile(hiveFile, data, size);
    // Breadth first, bounded: a hive of many small groups would otherwise take the whole run.
    QQueue<QString> pending;
    pending.enqueue(QString());
    for (int visited = 0; !pending.isEmpty() && visited < 64; ++visited) {
        const QString path = pending.dequeue();
        readKey(path);
        auto key = Platform::openRegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\") + path);
        const QStringList groups = key->childGroups();
        for (const QString &group : groups) {
            if (!group.contains(QLatin1Char('\\')))
                pending.enqueue(path.isEmpty() ? group : path + QLatin1Char('\\') + group);
        }
    }
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int newline = bytes.indexOf('\n');
    Platform::readMachineValue64(QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline)), QStringLiteral("v"));
    return 0;
}
