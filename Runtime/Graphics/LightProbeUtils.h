#pragma once

// Light-probe lighting per renderer: whether a renderer is lit by probes, and the probe it gets.
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"

class BaseRenderer;
struct VisibleNode;

namespace LightProbeUtils
{
// The weights of q0, q1 and q2 that give p, worked in the coordinate plane the triangle faces most.
Vector3f BarycentricCoordinates3DTriangle(const Vector3f& q0, const Vector3f& q1, const Vector3f& q2,
                                          const Vector3f& p);
}

// Usage 1 with probe cells present or usage 2 with probes present, and neither a baked nor a realtime lightmap.
bool IsUsingLightProbesForRendering(const BaseRenderer& renderer, bool hasTetrahedra, bool hasProbes);
// The same against the current lightmap settings' probes.
bool IsUsingLightProbesForRendering(const BaseRenderer& renderer);

// Usage 2: the stored probe at the hint. Usage 1: the blend at the anchor's position (the bounds centre without
// one), leaving the cell found in the renderer's hint. False for other usages, the output untouched.
bool GetLightProbeCoefficients(BaseRenderer& renderer, const AABB& worldBounds, SphericalHarmonicsL2& coefficients);

// The renderer's probe alone when it uses probes and one is found, else the ambient probe.
void GetAmbientAndLightProbeSHConstants(const VisibleNode& node, const SphericalHarmonicsL2& ambient,
                                        bool useProbes, SphericalHarmonicsL2& coefficients);
