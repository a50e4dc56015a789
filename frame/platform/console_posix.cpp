#include "console.h"

#include <cstdio>

namespace Platform {

void writeErrorLine(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace Platform
