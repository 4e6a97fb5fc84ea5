#pragma once

// Stand-in until reflection probes are built: there are none to update, and the default reflection handed over
// by the render settings is not used yet.
class ReflectionProbes
{
public:
    void Update() {}

    static void InitializeClass() {}
    static void CleanupClass() {}
    void SetDefaultTexture(int cubemapInstanceID, float intensity) {}
};

inline ReflectionProbes& GetReflectionProbes()
{
    static ReflectionProbes probes;
    return probes;
}
