#pragma once

// The checks of the Qt-free Windows test programs: one line per check, and a closing count that
// CTest's log and a reader can both take in.
#include <cstdio>

inline int checkFailures = 0;
inline int checkPasses = 0;

inline void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
    std::fflush(stdout);
    ++(ok ? checkPasses : checkFailures);
}

// The program's exit code.
inline int checkSummary()
{
    std::printf("%d passed, %d failed\n", checkPasses, checkFailures);
    return checkFailures == 0 ? 0 : 1;
}
