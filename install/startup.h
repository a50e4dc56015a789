#pragma once

#include "appstart.h"

// The installer's parts of the start: its refusals, the reinstall question and the window.
AppStart::Program installer();

// The installer's windowed start on an application that exists. Returns the exit code.
int runInstaller(SingleApp &app);
