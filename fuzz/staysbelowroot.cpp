// The updater's rule for a file's path below the installation: whatever it lets through resolves
// to a file strictly below the root.
#include "fuzzsupport.h"
#include "manifest.h"

using namespace FuzzSupport;

namespace {

void judge(const QString &relative)
{
    if (!Manifest::staysBelowRoot(relative))
        return;
    const QString root = QStringLiteral("/root");
    check(strictlyBelow(root, root + QLatin1Char('/') + relative), "accepted path leaves the root", relative);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    judge(utf8(data, size));
    judge(utf16(data, size));
    return 0;
}
