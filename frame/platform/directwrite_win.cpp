#include "directwrite.h"

namespace Platform {

// Direct writing is only used where it was measured to pay; Windows writes the usual way.
std::unique_ptr<DirectWrite> DirectWrite::reopen(const QFile &)
{
    return nullptr;
}

} // namespace Platform
