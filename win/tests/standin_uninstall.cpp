// Stands in for the uninstaller at its end: started with its working directory inside the product
// folder (as from its shortcut), its image lying there too, it starts the self-removal batch as the
// product does and then lingers inside the folder before it ends.
//   vx_standin_uninstall <batch path> [--linger <ms> | --until-batch-ends]
// --until-batch-ends keeps it running until the batch is over: a batch that does not wait for it
// then meets the folder still in use.
#include "batchstart.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vx_standin_uninstall <batch> [--linger <ms> | --until-batch-ends]\n");
        return 2;
    }
    const std::string batch = argv[1];
    const bool untilBatchEnds = argc > 2 && std::strcmp(argv[2], "--until-batch-ends") == 0;
    const DWORD linger = argc > 3 && std::strcmp(argv[2], "--linger") == 0
                             ? static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10))
                             : 2000;
    void *process = nullptr;
    if (!Win32::startBatchDetached(std::wstring(batch.begin(), batch.end()), &process)) {
        std::fprintf(stderr, "the batch did not start\n");
        return 3;
    }
    if (untilBatchEnds)
        WaitForSingleObject(process, 30000);
    else
        Sleep(linger);
    CloseHandle(process);
    return 0;
}
