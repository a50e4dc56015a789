// Pictures of the uninstaller's window: confirmation, survey and finish view, Chinese and English.
#include "core/installcontext.h"
#include "shots.h"
#include "widget.h"

#include <QPushButton>

using Shots::save;
using namespace TestSupport;

namespace {

// Takes one language's pictures of the uninstaller; when the installed machine has no installDir,
// it returns and no picture is taken.
void uninstaller(const QString &lang)
{
    Edition e;
    e.lang = lang;
    Shots::InstalledMachine m(e);
    if (m.installDir.isEmpty())
        return;
    // Serves four uninstall reasons, ordered 1 to 4, as the rows of the survey, so the survey
    // pictures have boxes to tick.
    m.service.reply("/cms/uninstallReason/getPresentByType", 200,
                    R"({"rows":[{"id":11,"order":1,"reason":"渲染速度慢"},{"id":12,"order":2,"reason":"价格太高"},)"
                    R"({"id":13,"order":3,"reason":"不常使用"},{"id":14,"order":4,"reason":"换用其他软件"}]})");
    // "en_us" gives the tag "en" and any other language gives "zh"; the tag names each picture,
    // for example uninstall-en-confirm.
    const QString tag = lang == QLatin1String("en_us") ? QStringLiteral("en") : QStringLiteral("zh");
    // Set before any window is made, and cleared at the end, so the next language starts without
    // it.
    InstallContext::overrideProgramDir(m.installDir);
    BaseWidget context;
    context.initLanguage();
    {
        Widget w;
        Shots::settle(300);
        save(w, QStringLiteral("uninstall-%1-confirm").arg(tag));
        Shots::tab(w, 1);
        save(w, QStringLiteral("uninstall-%1-confirm-focus").arg(tag));
        Shots::untab(w);
        // The survey is pictured only while InstallContext::isZh holds; otherwise the single click
        // on "uninstall" leads straight to the finished picture.
        if (InstallContext::isZh) {
            w.findChild<QPushButton *>(QStringLiteral("uninstall"))->click();
            save(w, QStringLiteral("uninstall-%1-survey").arg(tag));
            // A reason ticked, a note typed, the focus on the contact field.
            w.findChild<QWidget *>(QStringLiteral("check2"))->setFocus();
            QTest::keyClick(w.focusWidget(), Qt::Key_Space);
            Shots::tab(w, 4);
            QTest::keyClicks(w.focusWidget(), "Slow upload");
            Shots::tab(w, 1);
            QTest::keyClicks(w.focusWidget(), "+86 138-0000-0000");
            save(w, QStringLiteral("uninstall-%1-survey-focus").arg(tag));
            Shots::untab(w);
            // Commits the survey by calling the slot directly, after the focus ring has been
            // removed.
            w.on_uninstall_commit_clicked();
        } else {
            w.findChild<QPushButton *>(QStringLiteral("uninstall"))->click();
        }
        Shots::settle(200);
        save(w, QStringLiteral("uninstall-%1-finished").arg(tag));
        w.hide();
    }
    InstallContext::overrideProgramDir(QString());
}

} // namespace

int main(int argc, char **argv)
{
    return Shots::runAll(argc, argv, uninstaller);
}
