#include "batchstart.h"

#include "folders.h"

#include <windows.h>

namespace Win32 {

namespace {

// "/" becomes "\" and doubled separators collapse (a leading "\\" of a network path stays), so
// that cmd sees one plain path, and "%0" in the batch names it the same way.
std::wstring fullWindowsPath(const std::wstring &path)
{
    std::wstring plain;
    for (std::wstring::size_type i = 0; i < path.size(); ++i) {
        const wchar_t c = path[i] == L'/' ? L'\\' : path[i];
        if (c == L'\\' && i > 1 && !plain.empty() && plain.back() == L'\\')
            continue;
        plain += c;
    }
    const DWORD size = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(plain.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size)
        return std::wstring();
    full.resize(length);
    return full;
}

} // namespace

bool startBatchDetached(const std::wstring &batchPath, void **process)
{
    const std::wstring system = systemFolder();
    const std::wstring root = systemDriveRoot();
    const std::wstring batch = fullWindowsPath(batchPath);
    if (system.empty() || root.empty() || batch.empty())
        return false;
    const std::wstring cmd = system + L"\\cmd.exe";
    std::wstring commandLine = L"\"" + cmd + L"\" /c \"" + batch + L"\"";

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // A hidden console of its own, which the tools the batch runs share; no handle of ours
    // (files in the product folder among them) is inherited.
    if (!CreateProcessW(cmd.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, root.c_str(), &startup, &info))
        return false;
    CloseHandle(info.hThread);
    if (process)
        *process = info.hProcess;
    else
        CloseHandle(info.hProcess);
    return true;
}

} // namespace Win32
