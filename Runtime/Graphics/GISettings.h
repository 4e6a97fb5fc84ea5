#pragma once

// The global-illumination switches and scales that the lightmap settings hold.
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
    float m_IndirectOutputScale;
    float m_AlbedoBoost;
    float m_TemporalCoherenceThreshold;
    int m_EnvironmentLightingMode;
    bool m_EnableBakedLightmaps;
    bool m_EnableRealtimeLightmaps;
};

// The record of the lightmap settings manager.
GISettings& GetGISettings();
