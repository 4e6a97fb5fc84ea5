/*
 * Makes the kit's CPU update manager build the engine's own systems: what it allocates through
 * AllocateSystemInternal is an AtlasedSystem.
 */
#include "Runtime/GI/Enlighten/HLRTManager.h"

#include "Runtime/GI/Enlighten/AtlasedSystem.h"

HLRTManager* HLRTManager::Create(const Enlighten::UpdateManagerProperties& properties)
{
    return Enlighten::NewKitObject<HLRTManager>(4, "HLRTManager (properties)", properties);
}

HLRTManager::HLRTManager(const Enlighten::UpdateManagerProperties& properties)
    : Enlighten::MultithreadCpuUpdateManager(properties)
{
}

HLRTManager::~HLRTManager()
{
}

void HLRTManager::Update()
{
    // The qualified call goes straight to CpuUpdateManagerCommon, so an Update defined by
    // MultithreadCpuUpdateManager would be bypassed.
    Enlighten::CpuUpdateManagerCommon::Update();
}

Enlighten::BaseSystem* HLRTManager::AllocateSystemInternal(const Enlighten::RadSystemCore* core,
                                                           const Enlighten::InputWorkspace* workspace,
                                                           const Enlighten::PrecomputedVisibilityData* visibility,
                                                           Geo::s32)
{
    // The flags argument is dropped; AtlasedSystem gets only the three data pointers.
    return Enlighten::NewKitObject<AtlasedSystem>(4, "AtlasedSystem", core, workspace, visibility);
}
