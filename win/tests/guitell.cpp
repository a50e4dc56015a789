// A windowed program (no console of its own) that prints one unattended-mode message the way the
// programs do, for tst_console.
#include "stderrline.h"

int main()
{
    return Win32::writeErrorLine(L"vx guitell: \u5378\u8f7d\u5b8c\u6210 \u00e9\u00e8 \u2713") ? 0 : 1;
}
