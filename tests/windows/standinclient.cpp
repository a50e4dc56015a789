// Stands in for the client on Windows: appends one line per start to the file named by
// VX_STANDIN_LOG (else "starts.log" beside itself): its own full path, then each argument,
// tab-separated, in UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    const std::wstring path(self, length);
    std::wstring log(32768, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"VX_STANDIN_LOG", &log[0], 32768);
    log.resize(got < 32768 ? got : 0);
    if (log.empty())
        log = path.substr(0, path.find_last_of(L"\\/") + 1) + L"starts.log";

    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string line = utf8(path);
    for (int i = 1; argv && i < argc; ++i)
        line += '\t' + utf8(argv[i]);
    line += '\n';
    LocalFree(argv);

    const HANDLE out = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(out);
    return 0;
}
