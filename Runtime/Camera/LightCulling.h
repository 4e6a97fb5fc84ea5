#pragma once

// The records of a camera's active lights: one per light that reaches the view, directional lights first (the main
// one leading), then visible spot and point lights, then the off-screen spot and point lights. Light culling fills
// them; until it is built, callers (and tests) fill them by hand.
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Light;
struct ShadowedLight;

struct ActiveLight
{
    const Light* light = nullptr;
    ShadowedLight* shadowedLight = nullptr;
    bool insideShadowRange = false;
    bool visible = false;
    int lightmapMode = 0; // 0 realtime, 1 baked and realtime, 2 baked only (area lights)
    uint32_t cullingMask = 0;
    bool intersectsNear = false;
    bool intersectsFar = false;
    AABB bounds;
    Rectf screenRect;
    bool hasCookie = false;
    int renderMode = 0;
    int lightType = 0;
    int localIndex = -1;
    Vector4f sphere;
    float luminance = 0.0f;
    bool isOffscreen = false;
    float fade = 1.0f;
};

struct ActiveLights
{
    dynamic_array<ActiveLight> lights;
    bool hasMainLight = false;
    int numDirLights = 0;
    int numSpotLights = 0;
    int numPointLights = 0;
    int numOffScreenSpotLights = 0;
    int numOffScreenPointLights = 0;
    bool hasShadowedDirectionalLight = false;
};

// Stand-in until light culling is built: no light is found as the brightest directional one.
inline Light* FindBrightestDirectionalLight(bool)
{
    return nullptr;
}
