#include "Runtime/Terrain/WindManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
WindManager* gWindManager = nullptr;
}

// In this translation unit so that linking GetInstance links the registration.
static RegisterRuntimeInitializeAndCleanup s_WindManagerCallbacks(WindManager::StaticInitialize,
                                                                  WindManager::StaticDestroy);

WindManager* WindManager::GetInstance()
{
    return gWindManager;
}

void WindManager::StaticInitialize()
{
    if (gWindManager == nullptr)
        gWindManager = KORVA_NEW(WindManager, kMemPhysics)();
}

void WindManager::StaticDestroy()
{
    if (gWindManager == nullptr)
        return;
    // Zones that outlive the manager find themselves unlinked.
    gWindManager->clear();
    KORVA_DELETE(gWindManager, kMemPhysics);
}
