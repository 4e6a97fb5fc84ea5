#pragma once

// Stand-in until light probes are built: no probe data ever exists here, so no renderer uses probes for its
// lighting and probe coefficients are never found.
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"

class BaseRenderer;

inline bool IsUsingLightProbesForRendering(const BaseRenderer& renderer)
{
    return false;
}

inline bool GetLightProbeCoefficients(const BaseRenderer& renderer, const AABB& worldBounds,
                                      SphericalHarmonicsL2& coefficients)
{
    return false;
}
