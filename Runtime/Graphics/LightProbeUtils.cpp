/*
 * Decides whether a renderer is lit by light probes and fetches the spherical harmonics it is
 * drawn with. The usage test comes first and its answer is passed as useProbes to
 * GetAmbientAndLightProbeSHConstants, which takes the renderer's probe or falls back to the
 * ambient one. The probe data comes from the current LightmapSettings, and the renderer's hint
 * carries the last cell found from one lookup to the next. The barycentric helper stands apart
 * from this path.
 */
#include "Runtime/Graphics/LightProbeUtils.h"

#include <cmath>

#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Transform.h"

namespace LightProbeUtils
{
Vector3f BarycentricCoordinates3DTriangle(const Vector3f& q0, const Vector3f& q1, const Vector3f& q2,
                                          const Vector3f& p)
{
    // The largest component of the normal shows which axis to drop, which keeps the divisor as
    // large as possible. The corners must not lie on one line, since the area would then be 0.
    const Vector3f n = Cross(q1 - q0, q2 - q0);
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Pick the plane's two coordinates (u, v) and the doubled projected area of the whole triangle.
    int u, v;
    float area;
    if (ax >= ay && ax >= az)
    {
        u = 1;
        v = 2;
        area = n.x;
    }
    else if (ay >= az)
    {
        u = 0;
        v = 2;
        // Dropping y leaves the pair (x, z), whose doubled area has the opposite sign to n.y. With
        // matching signs, the winding cancels out in the divisions.
        area = -n.y;
    }
    else
    {
        u = 0;
        v = 1;
        area = n.z;
    }
    const float pu = p[u], pv = p[v];
    // Doubled signed areas of (p, q1, q2) and (p, q2, q0).
    const float area0 = (q1[u] - pu) * (q2[v] - pv) - (q1[v] - pv) * (q2[u] - pu);
    const float area1 = (q2[u] - pu) * (q0[v] - pv) - (q2[v] - pv) * (q0[u] - pu);
    // For corners (0,0,0), (1,0,0), (0,1,0) and p (0.25, 0.5, 0), both areas are 0.25 and the
    // whole is 1, giving weights 0.25, 0.25, 0.5. A point outside the triangle gets a negative
    // weight.
    const float w0 = area0 / area;
    const float w1 = area1 / area;
    return Vector3f(w0, w1, 1.0f - w0 - w1);
}
}

bool IsUsingLightProbesForRendering(const BaseRenderer& renderer, bool hasTetrahedra, bool hasProbes)
{
    const int usage = renderer.GetLightProbeUsage();
    const bool probes = (usage == 1 && hasTetrahedra) || (usage == 2 && hasProbes);
    // Raw indices above 0xFFFD mean that no lightmap is assigned; either kind of lightmap rules
    // probes out.
    return probes && renderer.GetLightmapIndexRaw(kLightmapBaked) > 0xFFFD &&
           renderer.GetLightmapIndexRaw(kLightmapRealtime) > 0xFFFD;
}

bool IsUsingLightProbesForRendering(const BaseRenderer& renderer)
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    if (settings == nullptr)
        return false;
    return IsUsingLightProbesForRendering(renderer, settings->HasLightProbeTetrahedra(),
                                          settings->AreLightProbesBaked());
}

bool GetLightProbeCoefficients(BaseRenderer& renderer, const AABB& worldBounds, SphericalHarmonicsL2& coefficients)
{
    const int usage = renderer.GetLightProbeUsage();
    if (usage != 1 && usage != 2)
        return false;
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    if (settings == nullptr)
        return false;
    if (usage == 2)
    {
        // Here the hint is the index of a probe, not of a cell, and it is not changed.
        settings->GetNonInterpolatedLightProbeInActiveSpace(renderer.GetLightProbeHint(), coefficients);
        return true;
    }
    const Transform* anchor = renderer.GetProbeAnchor();
    const Vector3f position = anchor != nullptr ? anchor->GetPosition() : worldBounds.GetCenter();
    int hint = renderer.GetLightProbeHint();
    // Without any probes this yields zero coefficients and hint -1, and the function still returns
    // true, so callers should ask IsUsingLightProbesForRendering first.
    settings->GetInterpolatedLightProbeInActiveSpace(position, hint, coefficients);
    renderer.SetLightProbeHint(hint);
    return true;
}

void GetAmbientAndLightProbeSHConstants(const VisibleNode& node, const SphericalHarmonicsL2& ambient, bool useProbes,
                                        SphericalHarmonicsL2& coefficients)
{
    if (useProbes && node.renderer != nullptr && GetLightProbeCoefficients(*node.renderer, node.worldAABB, coefficients))
        return;
    coefficients = ambient;
}
