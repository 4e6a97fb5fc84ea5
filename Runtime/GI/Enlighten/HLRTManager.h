#pragma once

// The GI kit's multithreaded CPU update manager with the engine's system objects.
#include "Platform/GIKit/EnlightenUpdateManager.h"

class HLRTManager : public Enlighten::MultithreadCpuUpdateManager
{
public:
    // Null when the manager cannot be allocated.
    static HLRTManager* Create(const Enlighten::UpdateManagerProperties& properties);

    explicit HLRTManager(const Enlighten::UpdateManagerProperties& properties);
    ~HLRTManager() override;
    void Update() override;

protected:
    Enlighten::BaseSystem* AllocateSystemInternal(const Enlighten::RadSystemCore* core,
                                                  const Enlighten::InputWorkspace* workspace,
                                                  const Enlighten::PrecomputedVisibilityData* visibility,
                                                  Geo::s32 flags) override;
};
