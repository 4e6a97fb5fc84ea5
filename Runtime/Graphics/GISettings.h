#pragma once

// The global-illumination switches and scales that the lightmap settings hold.
#include <cstdint>

struct GISettings
{
    GISettings() { Reset(); }
    void Reset()
    {
        m_BounceScale = 1.0f;
        m_IndirectOutputScale = 1.0f;
        m_AlbedoBoost = 1.0f;
        m_TemporalCoherenceThreshold = 1.0f;
        m_EnvironmentLightingMode = 0;
        m_EnableBakedLightmaps = true;
        m_EnableRealtimeLightmaps = true;
    }

    float m_BounceScale;
    // Also the weight of realtime probe lighting added to the baked probes.
    float m_IndirectOutputScale;
    float m_AlbedoBoost;
    float m_TemporalCoherenceThreshold;
    uint32_t m_EnvironmentLightingMode;
    bool m_EnableBakedLightmaps;
    bool m_EnableRealtimeLightmaps;

    static const char* GetTypeString() { return "GISettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_BounceScale, "m_BounceScale");
        transfer.Transfer(m_IndirectOutputScale, "m_IndirectOutputScale");
        transfer.Transfer(m_AlbedoBoost, "m_AlbedoBoost");
        transfer.Transfer(m_TemporalCoherenceThreshold, "m_TemporalCoherenceThreshold");
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            // Older data keep a switch for dynamic environment lighting.
            bool dynamicEnvironment = true;
            transfer.Transfer(dynamicEnvironment, "m_DynamicEnv");
            m_EnvironmentLightingMode = dynamicEnvironment ? 0 : 1;
        }
        else
            transfer.Transfer(m_EnvironmentLightingMode, "m_EnvironmentLightingMode");
        transfer.Transfer(m_EnableBakedLightmaps, "m_EnableBakedLightmaps");
        transfer.Transfer(m_EnableRealtimeLightmaps, "m_EnableRealtimeLightmaps");
        transfer.Align();
    }
};

// The record of the lightmap settings manager.
GISettings& GetGISettings();
