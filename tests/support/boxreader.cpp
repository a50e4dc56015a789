// Preloaded into a windowed program under test (LD_PRELOAD), it reads each message box the program
// shows and answers it as a user would: the text of the box's "info" label is appended to the
// file VX_BOX_LOG, one line per box, and the button VX_BOX_ANSWER names ("okBtn" unless told) is
// clicked. The boxes are found as the in-process tests find them, as the active modal widget.
//
// Only the process it was preloaded into is affected: the variables and the preload are taken out
// of the environment its own children inherit.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <cstdlib>
#include <string>

#include <dlfcn.h>

#include "unpreload.h"

namespace
{

QString &logPath()
{
    static QString path;
    return path;
}

QString &answerName()
{
    static QString name = QStringLiteral("okBtn");
    return name;
}

void readBoxes()
{
    static QPointer<QWidget> answered;
    QWidget *box = QApplication::activeModalWidget();
    if (!box || box == answered)
        return;
    auto *info = box->findChild<QLabel *>(QStringLiteral("info"));
    auto *button = box->findChild<QAbstractButton *>(answerName());
    // Shown before its text is set: read once the button to answer with can be pressed.
    if (!info || !button || !button->isVisible())
        return;
    answered = box;
    QFile log(logPath());
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(info->text().toUtf8() + '\n');
    log.close();
    button->click();
}

// Called while the application object is made: the timer starts from its event loop, once
// there is one to run it.
void watch()
{
    if (logPath().isEmpty() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            auto *timer = new QTimer(QCoreApplication::instance());
            QObject::connect(timer, &QTimer::timeout, &readBoxes);
            timer->start(50);
        },
        Qt::QueuedConnection);
}

__attribute__((constructor)) void configure()
{
    if (const char *log = std::getenv("VX_BOX_LOG"))
        logPath() = QString::fromLocal8Bit(log);
    if (const char *answer = std::getenv("VX_BOX_ANSWER"))
        answerName() = QString::fromLatin1(answer);
    unsetenv("VX_BOX_LOG");
    unsetenv("VX_BOX_ANSWER");
    unpreloadSelf();
    qAddPreRoutine(&watch);
}

} // namespace
