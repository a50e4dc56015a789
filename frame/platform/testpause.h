#pragma once

#include <QString>

namespace Platform {

// A seam for the tests of what another local user can do to an elevated program: with
// VX_TEST_PAUSE="<step>:<name>" and VX_TEST_PAUSE_FLAG=<file>, the program stops just before the
// first step of that kind on a path ending in that name ("name*": whose last part starts with
// name), writes its step and path into the flag file and waits until the
// test has changed the file system and removed it (two minutes at most). Steps: "open-write",
// "create-folder", "rename", "remove", "chmod". Unset, it costs one look at a cached flag.
void pauseBefore(const char *step, const QString &path);
// Whether a pause is armed at all, for callers that would have to make the path first.
bool pauseArmed();

} // namespace Platform
