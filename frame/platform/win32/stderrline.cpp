/*
 * Writes one line to the standard error or output. Each target is resolved once: the standard
 * handle if there is one, else the parent's console opened as CONOUT$. GetConsoleMode then tells
 * whether that handle is a console. writeLine appends CRLF, then either writes UTF-16 with
 * WriteConsoleW or converts the line to UTF-8 and writes the bytes through writeAll.
 */
#include "stderrline.h"

#include <windows.h>

namespace Win32 {

namespace {

// A null handle means there is nowhere to write. console is true only when GetConsoleMode accepts
// the handle.
struct Target
{
    HANDLE handle = nullptr;
    bool console = false;
};

Target findTarget(DWORD which)
{
    Target target;
    target.handle = GetStdHandle(which);
    if (!target.handle || target.handle == INVALID_HANDLE_VALUE) {
        // Fails when the parent has no console, and when we already have one (wine gives a
        // windowed program its parent's console): the console's output is opened either way.
        AttachConsole(ATTACH_PARENT_PROCESS);
        target.handle = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (target.handle == INVALID_HANDLE_VALUE)
            target.handle = nullptr;
    }
    DWORD mode = 0;
    // GetConsoleMode fails on files and pipes, so those take the UTF-8 path.
    target.console = target.handle && GetConsoleMode(target.handle, &mode);
    return target;
}

bool writeAll(HANDLE handle, const char *bytes, DWORD size)
{
    while (size > 0) {
        DWORD written = 0;
        // A write that reports zero bytes counts as failure; otherwise the loop would never end.
        if (!WriteFile(handle, bytes, size, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

// Looked up once: the handle opened on the console stays ours until the process ends.
const Target &errorTarget()
{
    static const Target found = findTarget(STD_ERROR_HANDLE);
    return found;
}

const Target &outputTarget()
{
    static const Target found = findTarget(STD_OUTPUT_HANDLE);
    return found;
}

// Declared ahead so the public functions below can call it before its definition in the later
// anonymous namespace.
bool writeLine(const Target &target, const std::wstring &text);

} // namespace

bool errorIsConsole()
{
    return errorTarget().handle && errorTarget().console;
}

bool writeErrorLine(const std::wstring &text)
{
    return writeLine(errorTarget(), text);
}

bool writeOutputLine(const std::wstring &text)
{
    return writeLine(outputTarget(), text);
}

namespace {

bool writeLine(const Target &target, const std::wstring &text)
{
    if (!target.handle)
        return false;
    const std::wstring line = text + L"\r\n";
    if (target.console) {
        const wchar_t *chars = line.c_str();
        DWORD size = static_cast<DWORD>(line.size());
        while (size > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(target.handle, chars, size, &written, nullptr) || written == 0)
                return false;
            chars += written;
            size -= written;
        }
        return true;
    }
    // The first call, with no buffer, asks for the byte count. The line always holds at least
    // CRLF, so zero or less means the conversion failed.
    const int length = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    std::string bytes(static_cast<std::string::size_type>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &bytes[0], length,
                        nullptr, nullptr);
    return writeAll(target.handle, bytes.data(), static_cast<DWORD>(bytes.size()));
}

} // namespace

} // namespace Win32
