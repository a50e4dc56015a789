#include "folders.h"

#include <windows.h>

#include <shlobj.h>

namespace Win32 {

namespace {

// Both calls return the length without the terminator, or the size needed when it does not fit.
template<typename Call>
std::wstring folderFrom(Call call)
{
    std::wstring folder(MAX_PATH, L'\0');
    UINT length = call(&folder[0], static_cast<UINT>(folder.size()));
    if (length >= folder.size()) {
        folder.assign(length, L'\0');
        length = call(&folder[0], static_cast<UINT>(folder.size()));
        if (length >= folder.size())
            length = 0;
    }
    folder.resize(length);
    return folder;
}

} // namespace

std::wstring systemFolder()
{
    return folderFrom([](wchar_t *buffer, UINT size) { return GetSystemDirectoryW(buffer, size); });
}

std::wstring windowsFolder()
{
    return folderFrom([](wchar_t *buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); });
}

std::wstring systemDriveRoot()
{
    const std::wstring system = systemFolder();
    if (system.size() < 3 || system[1] != L':')
        return std::wstring();
    return system.substr(0, 2) + L'\\';
}

std::wstring roamingAppDataFolder()
{
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)) && path)
        folder = path;
    // Freed whether the call succeeded or not, as the API asks.
    CoTaskMemFree(path);
    return folder;
}

} // namespace Win32
