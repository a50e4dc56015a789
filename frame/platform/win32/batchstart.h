#pragma once

// Pure Win32, free of Qt, so that it is compiled and tested with mingw-w64 under wine.
#include <string>

namespace Win32 {

// Starts <system folder>\cmd.exe /c "<batch>" without a window and without our handles, in the
// root of the system drive: a working directory inherited from us (inside the product folder
// when the uninstaller was started from its shortcut) would keep the folder the batch removes.
// The batch path may be a composed text ("C:/\ClearZMT.bat"); it is made a full Windows path.
// process, when given, receives cmd's process handle (close it with CloseHandle).
bool startBatchDetached(const std::wstring &batchPath, void **process = nullptr);

} // namespace Win32
