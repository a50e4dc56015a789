#pragma once

#include <QString>

class SingleApp;
class SingleInstance;

// The start every program of the family shares.
namespace AppStart {

// Before the application object exists: the command line (usage on --help; a wrong one, or a
// window without a display, ends the run with one line and exit code 1), logging, unattended mode
// (which needs no display).
void prepare(int argc, char **argv, const QString &program);

// The exit code the program ends with: the code given or a worse outcome reported during the run,
// written as the log's last line.
int finish(int code);

// True when another program of the family runs; the caller then ends with the returned code.
bool anotherRuns(SingleInstance &instance, int &exitCode);
bool anotherRuns(SingleApp &app, int &exitCode);

// Application font.
void setFont();

} // namespace AppStart
