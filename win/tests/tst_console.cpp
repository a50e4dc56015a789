// Unattended-mode messages on Windows (wine here, run inside a terminal so that it has a console):
// a console program's line reaches its console as wide characters; a windowed program, which has
// no standard handles, reaches the console of the program that started it; a redirected stderr
// receives the UTF-8 bytes.
#include "check.h"

#include "stderrline.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Must match guitell.cpp.
const std::wstring kGuiLine = L"vx guitell: \u5378\u8f7d\u5b8c\u6210 \u00e9\u00e8 \u2713";

HANDLE consoleOutput()
{
    static const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return output;
}

// How often text stands on the console's screen.
int onScreen(const std::wstring &text)
{
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(consoleOutput(), &info))
        return -1;
    std::wstring screen(static_cast<std::wstring::size_type>(info.dwSize.X) * info.dwSize.Y, L' ');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(consoleOutput(), &screen[0], static_cast<DWORD>(screen.size()), COORD{0, 0}, &read))
        return -1;
    screen.resize(read);
    int count = 0;
    for (std::wstring::size_type at = screen.find(text); at != std::wstring::npos; at = screen.find(text, at + 1))
        ++count;
    return count;
}

std::wstring guiTellPath()
{
    wchar_t path[MAX_PATH];
    std::wstring own(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return own.substr(0, own.find_last_of(L'\\') + 1) + L"vx_guitell.exe";
}

// Runs the windowed program with the given stderr (none: no standard handles at all).
DWORD runGuiTell(HANDLE error)
{
    const std::wstring program = guiTellPath();
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = error;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, error != nullptr, 0, nullptr, nullptr,
                        &startup, &info))
        return 99;
    WaitForSingleObject(info.hProcess, 30000);
    DWORD code = 98;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return code;
}

std::string utf8(const std::wstring &text)
{
    std::string bytes(text.size() * 4, '\0');
    bytes.resize(static_cast<std::string::size_type>(WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], static_cast<int>(bytes.size()), nullptr, nullptr)));
    return bytes;
}

} // namespace

int main()
{
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        check(false, "stderr is a console (run inside a terminal: script -qec ...)");
        return 1;
    }

    const std::wstring own = L"vx console: \u5378\u8f7d \u00fc \u2713";
    check(Win32::writeErrorLine(own), "a console program writes");
    check(onScreen(own) == 1, "its line stands on the console in wide characters");

    check(runGuiTell(nullptr) == 0, "a windowed program without standard handles writes");
    check(onScreen(kGuiLine) == 1, "its line stands on the console of the program that started it");

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const DWORD code = runGuiTell(writeEnd);
    CloseHandle(writeEnd);
    std::string bytes;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(readEnd);
    check(code == 0 && bytes == utf8(kGuiLine + L"\r\n"), "a redirected stderr receives the UTF-8 bytes and a line end");
    check(onScreen(kGuiLine) == 1, "and the console nothing more");

    return checkSummary();
}
