#pragma once

#include <QString>

// Diagnostics of one program go to "<temp>/vantrix-<program>.log", appended per run; never shown.
void installLogHandler(const QString &program);
QString logFilePath(const QString &program);
// The file this run's diagnostics go to, for a message that sends the user there; empty when none
// could be opened.
QString activeLogPath();
