#pragma once

// Pure Win32, free of Qt, so that it is compiled and tested with mingw-w64 under wine.
#include <string>

namespace Win32 {

// The system folder (GetSystemDirectoryW, e.g. C:\Windows\System32), where cmd.exe and icacls.exe
// live. The system's own tools are started from here by absolute path: started by bare name, a
// file of that name in our own folder (a downloads folder) would run elevated instead.
// Empty when it cannot be had.
std::wstring systemFolder();

// The Windows folder (GetWindowsDirectoryW, e.g. C:\Windows), where explorer.exe lives.
std::wstring windowsFolder();

// The root of the system drive ("C:\"), taken from the system folder.
std::wstring systemDriveRoot();

// The current user's roaming application data folder from the known-folder API
// (FOLDERID_RoamingAppData); empty when the shell cannot tell it.
std::wstring roamingAppDataFolder();

} // namespace Win32
