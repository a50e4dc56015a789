#pragma once

#include <QtTest>

// What a test needs of the machine (nginx, a file system that takes direct writes). Without it the
// test is skipped on a developer's machine, but fails in CI (CI=true), which installs all of it: a
// skip there would pass a test that never ran.
#define VX_NEED(condition, what)                                                              \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                          \
                QFAIL("CI needs " what);                                                      \
            QSKIP("no " what " here");                                                        \
        }                                                                                     \
    } while (false)
