#include <memory>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
void ExerciseMemoryManager(MemoryManager& manager)
{
    void* blocks[] = {
        KORVA_MALLOC(kMemDefault, 1000),
        KORVA_MALLOC(kMemBaseObject, 256),
        KORVA_MALLOC(kMemTexture, 64 * 1024),
        KORVA_MALLOC_ALIGNED(kMemVertexData, 4096, 64),
        KORVA_MALLOC(kMemProfiler, 512),
        KORVA_MALLOC(kMemTempAlloc, 128),
    };
    blocks[0] = KORVA_REALLOC(kMemDefault, blocks[0], 4000);
    std::unique_ptr<std::vector<int>> numbers(new std::vector<int>(1000, 7));
    KorvaStr text(200, 'k');

    char overview[4096];
    manager.PrintShortMemoryStats(overview, sizeof(overview), 0);
    printf_console("%s", overview);

    numbers.reset();
    KORVA_FREE(kMemDefault, blocks[0]);
    KORVA_FREE(kMemBaseObject, blocks[1]);
    KORVA_FREE(kMemTexture, blocks[2]);
    KORVA_FREE(kMemVertexData, blocks[3]);
    KORVA_FREE(kMemProfiler, blocks[4]);
    KORVA_FREE(kMemTempAlloc, blocks[5]);
}
}

// Until the player exists: starts the memory manager, allocates under a few labels, prints the overview and shuts
// the manager down.
int main(int argc, char** argv)
{
    MemoryManager::StaticInitialize();
    ExerciseMemoryManager(GetMemoryManager());
    GetMemoryManager().FrameMaintenance(true);
    MemoryManager::StaticDestroy();
    return 0;
}
