// The installer's check of an archive entry's name, the unit the extraction links. An accepted
// name must stay strictly below the target on Linux, and on Windows too, where a name part made
// only of dots and spaces is trimmed to "." or "..".
#include "fuzzsupport.h"

#include "entryname.h"
#include "platform/paths.h"

#include <QRegularExpression>

using namespace FuzzSupport;

namespace {

bool trimsToNothingOrDots(const QString &part)
{
    for (const QChar c : part) {
        if (c != QLatin1Char('.') && c != QLatin1Char(' '))
            return false;
    }
    return true;
}

void judge(const QString &stored)
{
    QString relative;
    if (!EntryName::relativeName(stored, &relative))
        return;
    const QString target = QStringLiteral("/target");
    check(strictlyBelow(target, target + QLatin1Char('/') + relative), "accepted name leaves the target", stored);
    check(!relative.contains(QLatin1Char(':')), "accepted name has a drive or stream", stored);
    for (const QString &part : relative.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
        check(!part.isEmpty() && !trimsToNothingOrDots(part), "accepted name has a part Windows trims away", stored);
    // The extraction's second guard, on the composed path.
    check(Platform::nativePath(target + QLatin1Char('/') + relative).startsWith(target + QLatin1Char('/')),
          "composed path leaves the target", stored);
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
