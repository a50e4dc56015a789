// The installation context as the installer reads it: VX.ini beside the program, any bytes. The
// two readers of the file agree on the edition, and the edition picks the registry record.
#include "fuzzsupport.h"

#include "core/installcontext.h"
#include "core/names.h"

using namespace FuzzSupport;

namespace {

QString programDir;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    programDir = start(argc, argv) + QStringLiteral("/installer");
    QDir().mkpath(programDir);
    InstallContext::overrideProgramDir(programDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    writeSettingsFile(programDir + QStringLiteral("/VX.ini"), data, size);
    InstallContext context;
    // An edition that is no plain name is dropped by the context, never used.
    const QString raw = InstallContext::iniThird();
    const QString kept = raw.isEmpty() || Names::isPlain(raw) ? raw : QString();
    check(kept == InstallContext::third, "the edition reads differently", InstallContext::third);
    const QString expected = InstallContext::third == QLatin1String("Corvanta") ? QStringLiteral("VantrixCV")
                                                                               : QStringLiteral("VantrixZMT");
    check(context.recordName == expected, "wrong record for the edition", context.recordName);
    return 0;
}
