/*
 * Finds processes by exact image name in a Toolhelp snapshot, leaving this process out.
 * endProcessesNamed builds on that lookup: it terminates each match, waits on all of their handles
 * under one shared deadline, and closes them. It then takes a fresh snapshot to count the
 * survivors.
 */
#include "processlist.h"

#include <windows.h>

#include <tlhelp32.h>

namespace Win32 {

std::vector<unsigned long> processesNamed(const std::wstring &imageName)
{
    std::vector<unsigned long> found;
    if (imageName.empty())
        return found;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    // An empty snapshot makes Process32FirstW return FALSE, so nothing is found. The == compares
    // the full name exactly, case included.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != self && imageName == entry.szExeFile)
            found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

EndResult endProcessesNamed(const std::wstring &imageName, unsigned long timeoutMs)
{
    EndResult result;
    std::vector<void *> ending;
    for (const unsigned long id : processesNamed(imageName)) {
        ++result.found;
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (!process)
            continue; // it may have exited; the last look below counts it if not
        // A process already on its way out refuses; it is awaited all the same.
        TerminateProcess(process, 1);
        ending.push_back(process);
    }
    waitUntilEnded(ending, timeoutMs);
    for (void *process : ending)
        CloseHandle(process);
    // A second snapshot is used, so the count includes processes that could not be opened, did not
    // die, or started since.
    result.left = static_cast<int>(processesNamed(imageName).size());
    return result;
}

bool waitUntilEnded(const std::vector<void *> &processes, unsigned long timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    bool ended = true;
    for (void *process : processes) {
        const ULONGLONG now = GetTickCount64();
        // One deadline covers the whole list, so once it passes, later handles are only polled
        // with 0. For example, with 1000 ms, if the first wait takes 800 the second gets 200.
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        ended = WaitForSingleObject(process, left) == WAIT_OBJECT_0 && ended;
    }
    return ended;
}

} // namespace Win32
