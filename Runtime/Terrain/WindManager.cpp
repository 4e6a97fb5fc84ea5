/*
 * Owns the process-wide list of wind zones, made and freed by the registered initialise and
 * clean-up callbacks, and sums the forces of the listed zones on a box. The zones link their own
 * nodes into the list, so the manager walks them without owning them.
 */
#include "Runtime/Terrain/WindManager.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Terrain/WindZone.h"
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

Vector4f WindManager::ComputeWindForce(const AABB& bounds)
{
    // Without a time manager the time stays 0: zones still give a force, but their pulse no longer
    // moves.
    float time = 0.0f;
    if (TimeManager* timeManager = GetTimeManagerPtr())
        time = (float)timeManager->GetTimeSinceLevelLoad();
    Vector4f force(0.0f, 0.0f, 0.0f, 0.0f);
    for (WindZoneList::iterator it = begin(); it != end(); ++it)
        if (const WindZone* zone = it->GetData())
            force = force + zone->ComputeWindForce(bounds, time);
    // The sum is per component, so opposite directions cancel in xyz while turbulence adds up in
    // w.
    return force;
}
