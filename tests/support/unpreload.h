#pragma once

// For the libraries the tests preload into the programs: once loaded, each takes itself out of
// LD_PRELOAD, so that what the program starts runs without it. Internal to each library that
// includes it, so that dladdr names that library, whichever else is loaded.
#include <cstdlib>
#include <string>

#include <dlfcn.h>

namespace {

// Drops this library from LD_PRELOAD, whatever else the variable names.
void unpreloadSelf()
{
    const char *preload = std::getenv("LD_PRELOAD");
    Dl_info self;
    if (!preload || !dladdr(reinterpret_cast<void *>(&unpreloadSelf), &self) || !self.dli_fname)
        return;
    std::string kept;
    std::string list(preload);
    size_t at = 0;
    while (at <= list.size()) {
        const size_t end = list.find_first_of(": ", at);
        const std::string entry = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!entry.empty() && entry != self.dli_fname) {
            if (!kept.empty())
                kept += ':';
            kept += entry;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (kept.empty())
        unsetenv("LD_PRELOAD");
    else
        setenv("LD_PRELOAD", kept.c_str(), 1);
}

} // namespace
