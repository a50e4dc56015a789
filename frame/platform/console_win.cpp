/*
 * Writes message lines through the Win32 console helpers and turns Ctrl+C and Ctrl+Break into
 * calls on the main thread. The console control handler queues the stored handler on the
 * application object's event loop.
 */
#include "console.h"

#include "win32/stderrline.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

namespace Platform {

void writeErrorLine(const QString &text)
{
    Win32::writeErrorLine(text.toStdWString());
}

void writeOutputLine(const QString &text)
{
    Win32::writeOutputLine(text.toStdWString());
}

bool errorIsTerminal()
{
    return Win32::errorIsConsole();
}

namespace {

std::function<void()> &terminationHandler()
{
    static std::function<void()> handler;
    return handler;
}

// Called by the system on a thread of its own: the work is handed to the main thread's loop.
BOOL WINAPI onConsoleControl(DWORD type)
{
    // Other events return FALSE, so the next handler in the chain deals with them.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return FALSE;
    QMetaObject::invokeMethod(app, [] {
        if (terminationHandler())
            terminationHandler()();
    }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void onTerminationRequest(std::function<void()> handler)
{
    static bool installed = false;
    terminationHandler() = std::move(handler);
    // installed stays false when registration fails, so a later call tries again.
    if (!installed)
        installed = SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
}

} // namespace Platform
