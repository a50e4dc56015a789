// An object of the update tree's chunk store as a server sends it, decoded before its hash can be
// checked. Whatever the bytes, what is taken never exceeds the cap, and an object taken is taken
// again, the same, with its own size as the cap.
#include "fuzzsupport.h"
#include "objectform.h"

using namespace FuzzSupport;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray stored(reinterpret_cast<const char *>(data), int(size));
    constexpr qint64 cap = 256 * 1024;
    bool ok = false;
    const QByteArray bytes = ObjectForm::decode(stored, cap, &ok);
    if (!ok) {
        check(bytes.isEmpty(), "bytes handed out with a refusal", QString::number(bytes.size()));
        return 0;
    }
    check(bytes.size() <= cap, "more than the cap taken", QString::number(bytes.size()));
    bool again = false;
    check(ObjectForm::decode(stored, bytes.size(), &again) == bytes && again, "the object's own size refused",
          QString::number(bytes.size()));
    return 0;
}
