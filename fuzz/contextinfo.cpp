// The installation context as the updater and uninstaller read it: the JSON "info" value the
// installer left in the registry. Any text there is read without harm; and what the installer's
// own registration stores from any six strings reads back as those strings.
#include "fuzzsupport.h"

#include "core/installcontext.h"
#include "core/names.h"
#include "core/regkeys.h"
#include "platform/registry.h"
#include "registration.h"

using namespace FuzzSupport;

namespace {

const QString record = QStringLiteral("VantrixZMT");
const QString installDir = QStringLiteral("C:\\Program Files\\Vantrix\\VantrixZMT\\3.0.1.07415");

std::unique_ptr<QSettings> settingsKey()
{
    return Platform::openRegistryKey(RegKeys::settings(record));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    const QString root = start(argc, argv);
    // An installed program runs from its version folder, without VX.ini beside it.
    const QString programDir = root + QStringLiteral("/Program Files/Vantrix/VantrixZMT/3.0.1.07415");
    QDir().mkpath(programDir);
    InstallContext::overrideProgramDir(programDir);
    auto uninstall = Platform::openRegistryKey(RegKeys::uninstall());
    uninstall->setValue(record + QStringLiteral("/installDir"), installDir);
    if (!Platform::flushRegistry(*uninstall))
        check(false, "the fuzz machine's registry cannot be written", root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = utf8(data, size);
    {
        auto key = settingsKey();
        key->setValue(QStringLiteral("info"), text);
        if (!Platform::flushRegistry(*key))
            return 0;
    }
    {
        InstallContext context;
    }

    const QStringList fields = text.split(QLatin1Char('\n'));
    Registration::Input in;
    in.exe = fields.value(0);
    in.lang = fields.value(1);
    in.mark = fields.value(2);
    in.displayName = fields.value(3);
    in.nameEN = fields.value(4);
    in.edition = fields.value(5);
    in.installDir = installDir;
    in.autoRun = false;
    {
        auto run = Platform::openRegistryKey(RegKeys::run());
        auto uninstall = Platform::openRegistryKey(RegKeys::uninstall());
        auto key = settingsKey();
        QString failedKey;
        QString why;
        if (!Registration::registerInstallation(*run, *uninstall, *key, record, in, &failedKey, &why))
            return 0;
    }
    // Names that would become part of a path read back only when plain; the rest is dropped.
    const auto kept = [](const QString &name) { return name.isEmpty() || Names::isPlain(name) ? name : QString(); };
    InstallContext context;
    check(InstallContext::exe == kept(in.exe), "exe does not read back", in.exe);
    check(context.lang == in.lang, "lang does not read back", in.lang);
    check(context.mark == in.mark, "mark does not read back", in.mark);
    check(context.name == kept(in.displayName), "name does not read back", in.displayName);
    check(context.nameEN == kept(in.nameEN), "nameEN does not read back", in.nameEN);
    check(InstallContext::third == kept(in.edition), "edition does not read back", in.edition);
    return 0;
}
