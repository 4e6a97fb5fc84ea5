#pragma once

// Frames of a whole player whose light probes the test makes and hands to the lightmap settings at run time.
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Misc/Player.h"
#include "PlayerFrameSupport.h"

class ProbeFrameFixture : public PlayerFrameFixture
{
protected:
    void TearDown() override
    {
        if (IsRuntimeInitialized())
            if (LightmapSettings* settings = GetLightmapSettingsPtr())
                settings->SetRuntimeLightProbes(nullptr);
        // Made under the runtime's memory manager: freed before its clean-up.
        delete m_Probes;
        m_Probes = nullptr;
        PlayerFrameFixture::TearDown();
    }

    LightProbes* m_Probes = nullptr;
};
