#pragma once

#include <QString>

#include <functional>

namespace Platform {

// Writes one line of a message where the one who started us reads it: on Linux the UTF-8 bytes
// on stderr, whatever the locale; on Windows the console of the parent (a windowed program has
// none of its own) as wide characters, or UTF-8 bytes when stderr is redirected.
void writeErrorLine(const QString &text);

// The same on the standard output: usage texts and a run's summary, which a script may read.
void writeOutputLine(const QString &text);

// True when error lines reach a person at a terminal (not a file or a pipe): only then is progress
// worth printing.
bool errorIsTerminal();

// From now on a request to end the program from outside (SIGINT and SIGTERM on Linux, the
// console's Ctrl+C and Ctrl+Break on Windows) no longer ends it at once: handler runs on the main
// thread, from its event loop, once per request, so that running work can stop and undo itself.
// Call after the application object exists; a later call replaces the handler.
void onTerminationRequest(std::function<void()> handler);

} // namespace Platform
