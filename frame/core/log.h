#pragma once

#include <QString>

// Diagnostics of one program go to its default log (Platform::defaultLogPath: one per user and
// machine root, in the user's temporary folder) or to the file the command line names, appended
// per run; never shown. Each run's part ends with one line saying how it ended.
// False when the file cannot be opened. Called again for another file (a process that takes
// several machine roots in turn), the diagnostics go there from then on.
bool installLogHandler(const QString &program, const QString &path = QString());
QString logFilePath(const QString &program);
// The file this run's diagnostics go to, for a message that sends the user there; empty when none
// could be opened.
QString activeLogPath();
// How this run ends, for the last line of its part of the log, written as the program ends:
// "---- <program> ended: done, exit 0, 1.2 s". Without it the line gives the outcome reported so
// far (a program that ends through exit()).
void endLog(int exitCode);
// Writes that line now, for a program that ends without running its exit handlers (_Exit).
void closeLog();
