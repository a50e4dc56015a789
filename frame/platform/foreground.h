#pragma once

// Windows of the running program taking the foreground when a later start asks them to.
namespace Platform {

// Windows hands the foreground only to the program the user last worked with; a program asked
// through the single-instance channel would merely flash its taskbar button. Needs the
// application object.
void allowForegroundActivation();

} // namespace Platform
