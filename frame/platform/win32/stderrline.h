#pragma once

// Pure Win32, free of Qt, so that it is compiled and tested with mingw-w64 under wine.
#include <string>

namespace Win32 {

// Writes text and a line end where the one who started us reads our messages. A windowed
// program has no standard handles when started from a console, so it attaches to the parent's
// console (AttachConsole(ATTACH_PARENT_PROCESS)). On a console the text goes as UTF-16
// (WriteConsoleW), so every script shows whatever the console's code page; to a redirected
// handle (a file, a pipe) it goes as UTF-8 bytes. False when there is nowhere to write.
bool writeErrorLine(const std::wstring &text);

// The same for the standard output (usage texts, a run's summary).
bool writeOutputLine(const std::wstring &text);

// True when error lines go to a console rather than a file or a pipe.
bool errorIsConsole();

} // namespace Win32
