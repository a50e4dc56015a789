#include "testpause.h"

namespace Platform {

// The swap tests run on Linux, where another user can be played; Windows has no seam.
void pauseBefore(const char *, const QString &) {}
bool pauseArmed()
{
    return false;
}

} // namespace Platform
