/*
 * Makes Qt's Windows platform plugin always activate a window when asked to.
 */
#include "foreground.h"

#include <QtPlatformHeaders/QWindowsWindowFunctions>

namespace Platform {

void allowForegroundActivation()
{
    QWindowsWindowFunctions::setWindowActivationBehavior(QWindowsWindowFunctions::AlwaysActivateWindow);
}

} // namespace Platform
