#pragma once

// Pure Win32, free of Qt, so that it is compiled and tested with mingw-w64 under wine.
#include <string>
#include <vector>

namespace Win32 {

// Ids of the processes whose image name equals imageName exactly (case-sensitive), from the
// Toolhelp snapshot; this process is never among them. The image name is whole, whatever its
// length, unlike tasklist's column that cuts it at 25 characters.
std::vector<unsigned long> processesNamed(const std::wstring &imageName);

struct EndResult
{
    int found = 0; // processes with the name when the call began
    int left = 0;  // processes with the name still there when it returned
};

// Ends every process with this image name by force (exit code 1, as taskkill /F) and returns
// once each is gone, or when timeoutMs have passed in all: callers delete their files next.
EndResult endProcessesNamed(const std::wstring &imageName, unsigned long timeoutMs);

// Waits until each process (handles with SYNCHRONIZE access) has ended, timeoutMs in all, not
// each; true when all have. Termination is asynchronous: a process is still there, its image
// file in use, when TerminateProcess returns.
bool waitUntilEnded(const std::vector<void *> &processes, unsigned long timeoutMs);

} // namespace Win32
