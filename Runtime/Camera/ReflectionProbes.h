#pragma once

// Stand-in until reflection probes are built: there are none to update, the default reflection handed over by the
// render settings is not used yet, and every renderer gets the empty default sample.
#include <cstdint>
#include <cstring>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class AABB;
class BaseRenderer;

// One probe of a sample: its box, cube texture, HDR decode values and position (w: box projection 1 or 0).
struct ReflectionSampleProbe
{
    float boxCenter[3];
    float boxExtents[3];
    TextureID textureID;
    float hdr[4];
    float position[4];
};

// Two probes and the weight of the first. Compared and copied as raw bytes: every field is 4 bytes, so there is
// no padding, and it is built zero-filled.
struct ReflectionSample
{
    ReflectionSampleProbe probes[2];
    float blendFactor;

    ReflectionSample() { std::memset(this, 0, sizeof(*this)); }
    bool operator==(const ReflectionSample& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
    bool operator!=(const ReflectionSample& o) const { return !(*this == o); }
};
static_assert(sizeof(ReflectionSample) == 124, "a reflection sample is 124 bytes");

class ReflectionProbes
{
public:
    void Update() {}

    static void InitializeClass() {}
    static void CleanupClass() {}
    void SetDefaultTexture(int cubemapInstanceID, float intensity) {}
    ReflectionSample GetDefaultSample() const { return m_DefaultSample; }

private:
    ReflectionSample m_DefaultSample;
};

inline ReflectionProbes& GetReflectionProbes()
{
    static ReflectionProbes probes;
    return probes;
}

// The renderer's sample; with no probes, the given default.
inline void GetReflectionSample(const BaseRenderer& renderer, const AABB& worldBox,
                                const ReflectionSample& defaultSample, ReflectionSample& out)
{
    out = defaultSample;
}
