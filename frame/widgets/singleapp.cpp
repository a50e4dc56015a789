/*
 * Turns the single-instance signal that another start sent into this object's showUp signal, which
 * in turn runs bringToFront. bringToFront restores and raises every visible top-level window, then
 * activates the active modal widget if there is one, otherwise the first visible window.
 */
#include "singleapp.h"

#include "platform/foreground.h"

#include <QWidget>

SingleApp::SingleApp(int &argc, char **argv)
    : QApplication(argc, argv)
{
    connect(&instance, &SingleInstance::showUp, this, &SingleApp::showUp);
    // A second start ends at once; what the user wanted from it is the window already open.
    connect(this, &SingleApp::showUp, this, &SingleApp::bringToFront);
}

void SingleApp::bringToFront()
{
    QWidget *front = nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (!w->isVisible() || w->isHidden())
            continue;
        if (w->isMinimized())
            w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        w->raise();
        if (!front)
            front = w;
    }
    if (QWidget *modal = QApplication::activeModalWidget()) {
        modal->raise();
        // A modal widget takes the place of the first window, because while it is open it is the
        // only window that accepts input.
        front = modal;
    }
    if (front) {
        Platform::allowForegroundActivation();
        front->activateWindow();
    }
}
