#include "foreground.h"

namespace Platform {

// X11 and the offscreen platform activate on request.
void allowForegroundActivation()
{
}

} // namespace Platform
