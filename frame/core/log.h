#pragma once

#include <QString>

// Diagnostics of one program go to its default log (Platform::defaultLogPath: one per user and
// machine root, in the temporary folder) or to the file the command line names, appended per run;
// never shown. Each run's part ends with one line saying how it ended.
// False when the file cannot be opened.
bool installLogHandler(const QString &program, const QString &path = QString());
QString logFilePath(const QString &program);
// The file this run's diagnostics go to, for a message that sends the user there; empty when none
// could be opened.
QString activeLogPath();
// Ends this run's part of the log: "---- <program> ended: done, exit 0, 1.2 s". Written once; a
// program that ends through exit() gets it with the outcome reported so far.
void endLog(int exitCode);
