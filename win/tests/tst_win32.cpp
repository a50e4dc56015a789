// The Qt-free Win32 pieces on a Windows machine (wine here): the 64-bit view read of 3ds Max's
// "Installdir" and its 512-code-unit limit, the processor text, the system folders, the roaming
// application data folder, the start of the self-removal batch, and finding and ending processes
// by image name.
#include "check.h"

#include "batchstart.h"
#include "folders.h"
#include "processlist.h"
#include "reg64.h"
#include "wmicpu.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks the Qt-free Win32 helpers one after another, each result reported through check(): the
// registry reads are tested against values seeded into both registry views and removed again, then
// the folders, the batch start, the process search and the shared-bound wait. The program also
// runs as its own child: started with --linger it only sleeps, and started as "/c" it returns at
// once, which is what a copy of it planted as cmd.exe would be given. Files, keys and processes it
// creates are removed before each check group ends.
bool sameText(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
           == CSTR_EQUAL;
}

bool isFolder(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A result of 0 means the variable is missing or empty; one of 32768 or more means the buffer was
// too small. Both read as an empty string.
std::wstring environment(const wchar_t *name)
{
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

// A path longer than MAX_PATH comes back cut to the buffer.
std::wstring ownPath()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// The key is written to both the 64-bit and the 32-bit view under this one path and deleted from
// both before the processor checks.
const wchar_t *const kKey = L"SOFTWARE\\Autodesk\\3dsMax\\99.0";

// The stored size counts the terminating null, as REG_SZ data needs; a key that cannot be created
// counts as one failed check and nothing is written.
void seed(REGSAM view, const std::wstring &name, const std::wstring &value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr)
        != ERROR_SUCCESS) {
        check(false, "create the key");
        return;
    }
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void removeKey(REGSAM view)
{
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, view, 0);
}

// The drive root is compared with the system folder's first two characters plus a backslash:
// "C:\Windows\system32" gives "C:\".
void checkFolders()
{
    const std::wstring system = Win32::systemFolder();
    check(isFolder(system) && isFile(system + L"\\cmd.exe") && isFile(system + L"\\icacls.exe"),
          "the system folder exists and holds cmd.exe and icacls.exe");
    const std::wstring windows = Win32::windowsFolder();
    check(isFolder(windows) && isFile(windows + L"\\explorer.exe"),
          "the Windows folder exists and holds explorer.exe");
    check(sameText(Win32::systemDriveRoot(), system.substr(0, 2) + L"\\") && isFolder(Win32::systemDriveRoot()),
          "the system drive root is the system folder's drive");
    const std::wstring appData = Win32::roamingAppDataFolder();
    check(isFolder(appData) && sameText(appData, environment(L"APPDATA")),
          "the known roaming application data folder exists and is %APPDATA%");
    std::printf("system %ls, windows %ls, application data %ls\n", system.c_str(), windows.c_str(), appData.c_str());
}

// The batch runs under cmd.exe of the system folder, not one lying in our own folder, in the drive
// root, whatever our own working directory, and the composed path the uninstaller passes
// ("C:/\\ClearZMT.bat") reaches cmd whole.
void checkBatchStart()
{
    // A copy of this program placed beside it as cmd.exe: if the batch start took that one, it
    // would return at once on "/c", no report would be written, and the image name check would
    // fail.
    const std::wstring own = ownPath();
    const std::wstring planted = own.substr(0, own.find_last_of(L'\\') + 1) + L"cmd.exe";
    CopyFileW(own.c_str(), planted.c_str(), FALSE);
    const std::wstring root = Win32::systemDriveRoot();
    const std::wstring away = root + L"vx-batchstart-away";
    const std::wstring report = root + L"vx-batchstart-report.txt";
    const std::wstring batch = root + L"vx-batchstart.bat";
    CreateDirectoryW(away.c_str(), nullptr);
    DeleteFileW(report.c_str());
    {
        // The batch writes its working directory and then its own %0 into the report, one line
        // each.
        std::ofstream text(std::string(batch.begin(), batch.end()), std::ios::binary);
        text << "@cd > \"" << std::string(report.begin(), report.end()) << "\"\r\n@echo %0>> \""
             << std::string(report.begin(), report.end()) << "\"\r\n";
    }
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    // Started from another folder, so that a batch landing in the drive root cannot owe it to our
    // working directory.
    SetCurrentDirectoryW(away.c_str());
    void *process = nullptr;
    // With root "C:\" this is "C:/\vx-batchstart.bat", the mixed form the uninstaller builds.
    const std::wstring composed = root.substr(0, 2) + L"/\\vx-batchstart.bat";
    const bool started = Win32::startBatchDetached(composed, &process);
    // Restored at once, so the checks and the cleanup below run from the previous directory.
    SetCurrentDirectoryW(previous);
    check(started && process, "the batch starts");
    if (!process)
        return;
    check(WaitForSingleObject(process, 30000) == WAIT_OBJECT_0, "the batch ends");
    wchar_t image[MAX_PATH];
    DWORD size = MAX_PATH;
    // Asked after the process has ended: the handle is still open until CloseHandle below, so the
    // image name can still be read.
    const bool named = QueryFullProcessImageNameW(process, 0, image, &size);
    check(named && sameText(std::wstring(image, size), Win32::systemFolder() + L"\\cmd.exe"),
          "the batch runs under cmd.exe of the system folder");
    CloseHandle(process);
    std::ifstream result(std::string(report.begin(), report.end()));
    std::string directory, self;
    std::getline(result, directory);
    std::getline(result, self);
    result.close();
    // The lines may end in a carriage return or a space, so trailing ones are cut before
    // comparing.
    auto trimmed = [](std::string line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        return line;
    };
    const std::string narrowRoot(root.begin(), root.end());
    const std::string narrowBatch(batch.begin(), batch.end());
    check(trimmed(directory) == narrowRoot, "the batch runs in the system drive root, not in our folder");
    std::string named0 = trimmed(self);
    // %0 may carry quotes around the path; they are removed so only the path is compared.
    named0.erase(std::remove(named0.begin(), named0.end(), '"'), named0.end());
    check(named0 == narrowBatch, "the batch knows itself by its plain Windows path (%0)");
    std::printf("batch working directory [%s], %%0 [%s]\n", trimmed(directory).c_str(), trimmed(self).c_str());
    DeleteFileW(report.c_str());
    DeleteFileW(batch.c_str());
    DeleteFileW(planted.c_str());
    RemoveDirectoryW(away.c_str());
}

// The child sleeps the given milliseconds and exits with 0; if CreateProcessW fails, the returned
// handles are null.
PROCESS_INFORMATION startChild(const std::wstring &image, const wchar_t *linger)
{
    std::wstring commandLine = L"\"" + image + L"\" --linger " + linger;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    CreateProcessW(image.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    return info;
}

// Null handles are skipped; each child still running is ended and awaited up to 5 s, then both
// handles are closed, so calling this on children already gone is harmless.
void endChildren(std::vector<PROCESS_INFORMATION> &children)
{
    for (const PROCESS_INFORMATION &child : children) {
        if (!child.hProcess)
            continue;
        TerminateProcess(child.hProcess, 0);
        WaitForSingleObject(child.hProcess, 5000);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    children.clear();
}

// Wine ends a process within TerminateProcess, so the wait after it is shown on processes that
// end by themselves: it lasts until the last one has ended, and its bound holds for all together.
void checkWaitUntilEnded()
{
    // Ending after 0.8 s and 1.6 s: a wait that returned at the first end would take about 800 ms,
    // so at least 1400 ms shows it waited for the second, leaving 200 ms for start-up differences.
    std::vector<PROCESS_INFORMATION> children = {startChild(ownPath(), L"800"), startChild(ownPath(), L"1600")};
    std::vector<void *> handles;
    for (const PROCESS_INFORMATION &child : children)
        handles.push_back(child.hProcess);
    ULONGLONG began = GetTickCount64();
    bool ended = Win32::waitUntilEnded(handles, 30000);
    ULONGLONG took = GetTickCount64() - began;
    bool gone = true;
    for (void *handle : handles)
        gone = gone && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    check(ended && gone && took >= 1400, "the wait lasts until the last process has ended");
    std::printf("two processes ending after 0.8 s and 1.6 s awaited in %llu ms\n", took);
    endChildren(children);

    // Three children of 60 s with a 1 s bound: a bound applied per process would take about 3 s,
    // so a false result between 1000 and 2500 ms shows one bound for all.
    children = {startChild(ownPath(), L"60000"), startChild(ownPath(), L"60000"), startChild(ownPath(), L"60000")};
    handles.clear();
    for (const PROCESS_INFORMATION &child : children)
        handles.push_back(child.hProcess);
    began = GetTickCount64();
    ended = Win32::waitUntilEnded(handles, 1000);
    took = GetTickCount64() - began;
    check(!ended && took >= 1000 && took < 2500, "the wait ends at its bound, for all processes together");
    std::printf("three lingering processes, bound 1 s: returned after %llu ms\n", took);
    endChildren(children);
}

// Children of ours with an image name longer than the 25 characters of tasklist's column.
void checkProcesses()
{
    // 35 characters, longer than the 25 of tasklist's image name column.
    const std::wstring name = L"VantrixZMT-render-client-helper.exe";
    const std::wstring copy = environment(L"TEMP") + L"\\" + name;
    check(CopyFileW(ownPath().c_str(), copy.c_str(), FALSE), "the long-named child is copied");
    std::vector<PROCESS_INFORMATION> children = {startChild(copy, L"60000"), startChild(copy, L"60000")};
    check(children[0].hProcess && children[1].hProcess, "two long-named children start");
    // Ended early, a child would pass for one that the call below ended.
    bool lingering = true;
    for (const PROCESS_INFORMATION &child : children)
        lingering = lingering && WaitForSingleObject(child.hProcess, 300) == WAIT_TIMEOUT;
    check(lingering, "the children linger");

    std::vector<unsigned long> found = Win32::processesNamed(name);
    std::sort(found.begin(), found.end());
    std::vector<unsigned long> expected;
    for (const PROCESS_INFORMATION &child : children)
        expected.push_back(child.dwProcessId);
    std::sort(expected.begin(), expected.end());
    check(found == expected, "both are found by their whole image name");
    // The first 25 characters, as tasklist would show the name, must match no process.
    check(Win32::processesNamed(name.substr(0, 25)).empty(), "the name cut at 25 characters finds nothing");
    check(Win32::processesNamed(L"vantrixzmt-render-client-helper.exe").empty(),
          "the name in other letter case finds nothing");
    check(Win32::processesNamed(L"").empty(), "an empty name finds nothing");
    const std::wstring own = ownPath().substr(ownPath().find_last_of(L'\\') + 1);
    const std::vector<unsigned long> same = Win32::processesNamed(own);
    check(std::find(same.begin(), same.end(), GetCurrentProcessId()) == same.end(), "this process is never listed");

    const ULONGLONG began = GetTickCount64();
    // The children's own exit code is 0, so exit code 1 below marks the ones this call ended.
    const Win32::EndResult ended = Win32::endProcessesNamed(name, 30000);
    const ULONGLONG took = GetTickCount64() - began;
    check(ended.found == 2 && ended.left == 0, "both are ended");
    bool gone = true;
    for (const PROCESS_INFORMATION &child : children) {
        DWORD code = 0;
        gone = gone && WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0
               && GetExitCodeProcess(child.hProcess, &code) && code == 1;
    }
    check(gone, "each is gone, with exit code 1, when the call returns");
    check(Win32::processesNamed(name).empty(), "none is found afterwards");
    // Deleting the image succeeds only when no running process still holds it.
    check(DeleteFileW(copy.c_str()), "the image file can be deleted right away");
    std::printf("ended %d of %d in %llu ms\n", ended.found - ended.left, ended.found, took);
    // Both children are already gone here; this only closes their handles.
    endChildren(children);
    const Win32::EndResult none = Win32::endProcessesNamed(L"vx-no-such-image.exe", 30000);
    check(none.found == 0 && none.left == 0, "a name that no process has ends nothing");
}

} // namespace

// Besides running the checks, the program serves as its own lingering child and as the planted
// cmd.exe.
int main(int argc, char **argv)
{
    // The long-named child: a copy of this program waiting to be ended.
    if (argc > 1 && std::strcmp(argv[1], "--linger") == 0) {
        // Without a number the child waits 60 s.
        Sleep(argc > 2 ? static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) : 60000);
        return 0;
    }
    // The copy planted as cmd.exe beside us, should anything start it.
    if (argc > 1 && std::strcmp(argv[1], "/c") == 0)
        return 0;

    // The two views hold different paths, so the value read shows which view was used.
    seed(KEY_WOW64_64KEY, L"Installdir", L"C:\\Program Files\\Autodesk\\3ds Max 2099\\");
    seed(KEY_WOW64_32KEY, L"Installdir", L"C:\\Program Files (x86)\\Autodesk\\3ds Max 2099\\");
    // 511 and 512 characters of "a" lie on either side of the 512-code-unit limit.
    seed(KEY_WOW64_64KEY, L"Fits", std::wstring(511, L'a'));
    seed(KEY_WOW64_64KEY, L"TooLong", std::wstring(512, L'a'));

    // Starts at -1, so the check fails if the call does not report how closing the key went.
    long closed = -1;
    check(Win32::readHklm64(kKey, L"Installdir", &closed) == L"C:\\Program Files\\Autodesk\\3ds Max 2099\\",
          "the 64-bit view is read, not the 32-bit one");
    check(closed == ERROR_SUCCESS, "the key is closed");
    check(Win32::readHklm64(kKey, L"Fits").size() == 511, "511 code units fit");
    check(Win32::readHklm64(kKey, L"TooLong").empty(), "512 code units do not fit");
    check(Win32::readHklm64(kKey, L"Missing").empty(), "a missing value reads empty");
    check(Win32::readHklm64(L"SOFTWARE\\Autodesk\\3dsMax\\0.0", L"Installdir").empty(), "a missing key reads empty");
    removeKey(KEY_WOW64_64KEY);
    removeKey(KEY_WOW64_32KEY);

    std::wstring cpu;
    const bool ran = Win32::queryProcessorText(cpu);
    check(ran, "the processor query runs");
    // For "[8]Some CPU" the bracket closes at 2: only digits may stand between the brackets, at
    // least one of them, and a name must follow.
    const std::wstring::size_type close = cpu.find(L']');
    bool digits = cpu.size() > 2 && cpu[0] == L'[' && close != std::wstring::npos && close > 1;
    for (std::wstring::size_type i = 1; digits && i < close; ++i)
        digits = std::iswdigit(cpu[i]) != 0;
    check(digits && close + 1 < cpu.size(), "the processor text is [cores]name");
    std::printf("processor: %ls\n", cpu.c_str());

    // Batch and process checks leave no children, files or folders behind for the wait check after
    // them.
    checkFolders();
    checkBatchStart();
    checkProcesses();
    checkWaitUntilEnded();

    return checkSummary();
}
