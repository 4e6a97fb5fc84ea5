/*
 * Blends baked and realtime probe lighting at a point by walking a tetrahedral mesh. A query
 * starts at the caller's cell hint, weighs the point against that cell and crosses the face
 * opposite the smallest weight until no weight is negative, or until the walk can go no further.
 * The last cell and its weights then drive a sum over the cell's corner probes, and the hint is
 * written back so the next query can start there. Outer cells find their weights by solving a
 * polynomial for how far the hull face must slide along its rays. The hash lookups are separate
 * from the walk and rely on maps sorted by hash.
 */
#include "Runtime/Camera/LightProbes.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Graphics/LightProbeUtils.h"
#include "Runtime/Misc/PlayerSettings.h"

namespace lightprobes_detail
{
const float kProbeEpsilon = 1e-5f;

// The cube root with the sign of its argument, from the magnitude raised to 1/3.
double SignedCubeRoot(double x)
{
    // pow returns NaN for a negative base with a fractional exponent, so the root is taken of the
    // magnitude and the sign is put back afterwards.
    const double root = std::pow(std::fabs(x), 1.0 / 3.0);
    return x < 0.0 ? -root : root;
}
}

int LightProbesNeighborOppositeSmallestWeight(const Vector4f& w)
{
    // Each test can ignore the corners already ruled out: if x is not strictly smallest, some
    // later weight is no larger. The outer cell result (0, 0, 0, -1) gives 3.
    if (w.x < w.y && w.x < w.z && w.x < w.w)
        return 0;
    if (w.y < w.z && w.y < w.w)
        return 1;
    if (w.z < w.w)
        return 2;
    return 3;
}

// Substituting t = y - a/3 removes the square term and leaves y^3 + 3Py + 2Q = 0; the sign of D
// then tells whether one real root or three exist. For a = 0, b = 0, c = -8: P = 0, Q = -4, D =
// 16, u = 2 and the root is 2.
double LightProbesSolveCubic(double a, double b, double c)
{
    const double q = a / 3.0;
    const double P = b / 3.0 - q * q;
    const double Q = q * q * q - q * b / 2.0 + c / 2.0;
    const double D = P * P * P + Q * Q;
    if (D >= 0.0)
    {
        const double sqrtD = std::sqrt(D);
        double u = lightprobes_detail::SignedCubeRoot(sqrtD - Q);
        // With P = 0 the first cube root can vanish; the other one is then the root's.
        if (u == 0.0)
            u = lightprobes_detail::SignedCubeRoot(-sqrtD - Q);
        if (u == 0.0)
            return -q;
        return u - P / u - q;
    }
    // D is negative only when P is, so rho is a positive number here. Of the three real roots this
    // yields the largest, because theta / 3 stays within 0 to 60 degrees. For roots 1, 2 and 3 (a
    // = -6, b = 11, c = -6): q = -2, Q = 0, theta is 90 degrees, and the result is 1 + 2 = 3.
    const double rho = std::sqrt(-P * P * P);
    // Rounding can push the ratio just past 1 in magnitude, where acos would return NaN.
    const double cosine = std::clamp(-Q / rho, -1.0, 1.0);
    const double theta = std::acos(cosine);
    const double s = lightprobes_detail::SignedCubeRoot(rho);
    return (s - P / s) * std::cos(theta / 3.0) - q;
}

float LightProbesSolveQuadratic(float a, float b, float c)
{
    // A nearly zero leading coefficient would make the division below blow up, so the equation is
    // solved as the linear b t + c, or gives 0 when b is nearly zero too.
    if (std::fabs(a) < lightprobes_detail::kProbeEpsilon)
        return std::fabs(b) > lightprobes_detail::kProbeEpsilon ? -c / b : 0.0f;
    const float delta = b * b - 4.0f * a * c;
    if (delta < 0.0f)
        return 0.0f;
    return (std::sqrt(delta) - b) / (2.0f * a);
}

void LightProbeData::GetOuterCellWeights(const Tetrahedron& cell, const Vector3f& p, Vector4f& weights,
                                         float& t) const
{
    if (!HasValidCorners(cell))
    {
        weights = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
        t = 0.0f;
        return;
    }
    const Vector3f& p0 = m_Positions[cell.indices[0]];
    const Vector3f& p1 = m_Positions[cell.indices[1]];
    const Vector3f& p2 = m_Positions[cell.indices[2]];
    // The normal is not normalized; only the sign of the dot product matters for choosing the
    // side.
    const Vector3f n = Cross(p2 - p0, p1 - p0);
    t = Dot(p - p0, n);
    if (t < 0.0f)
    {
        // The inner side of the hull face: the walk goes on across face 3.
        weights = Vector4f(0.0f, 0.0f, 0.0f, -1.0f);
        return;
    }
    const float* m = cell.matrix;
    // The matrix is applied to the position itself with its fourth column as the constant term,
    // unlike an inner cell, which uses the offset from corner 3.
    const float a = m[0] * p.x + m[3] * p.y + m[6] * p.z + m[9];
    const float b = m[1] * p.x + m[4] * p.y + m[7] * p.z + m[10];
    const float c = m[2] * p.x + m[5] * p.y + m[8] * p.z + m[11];
    if (cell.indices[3] == -1)
        t = (float)LightProbesSolveCubic(a, b, c);
    else
        t = LightProbesSolveQuadratic(a, b, c);

    // At the solved t the moved triangle's plane passes through p, so barycentric weights describe
    // p within it. A negative one sends the walk across a side face, since it is smaller than the
    // fixed fourth weight of 0.
    const Vector3f q0 = p0 + m_HullRays[cell.indices[0]] * t;
    const Vector3f q1 = p1 + m_HullRays[cell.indices[1]] * t;
    const Vector3f q2 = p2 + m_HullRays[cell.indices[2]] * t;
    const Vector3f bary = LightProbeUtils::BarycentricCoordinates3DTriangle(q0, q1, q2, p);
    weights = Vector4f(bary.x, bary.y, bary.z, 0.0f);
}

bool LightProbeData::HasValidCorners(const Tetrahedron& cell) const
{
    const int probes = GetNumProbes();
    const int corners = cell.IsOuterCell() ? 3 : 4;
    for (int i = 0; i < corners; ++i)
    {
        const int index = cell.indices[i];
        // The ray count is checked separately because the rays and positions are independent
        // arrays, and an outer cell indexes both.
        if (index < 0 || index >= probes || (cell.IsOuterCell() && index >= (int)m_HullRays.size()))
            return false;
    }
    return true;
}

void LightProbeData::GetTetrahedronWeights(int tetIndex, const Vector3f& p, Vector4f& weights, float& t) const
{
    const Tetrahedron& cell = m_Tetrahedra[tetIndex];
    // A cell naming a probe the data lacks weighs nothing (the walk ends there).
    if (!HasValidCorners(cell))
    {
        weights = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
        t = 0.0f;
        return;
    }
    if (cell.IsOuterCell())
    {
        GetOuterCellWeights(cell, p, weights, t);
        return;
    }
    // At corner 3 the offset is zero, giving weights (0, 0, 0, 1). The fourth weight is the
    // remainder, so the sum stays 1. This path leaves t untouched.
    const Vector3f d = p - m_Positions[cell.indices[3]];
    const float* m = cell.matrix;
    weights.x = m[0] * d.x + m[3] * d.y + m[6] * d.z;
    weights.y = m[1] * d.x + m[4] * d.y + m[7] * d.z;
    weights.z = m[2] * d.x + m[5] * d.y + m[8] * d.z;
    weights.w = 1.0f - weights.x - weights.y - weights.z;
}

void LightProbeData::GetLightProbeInterpolationWeights(const Vector3f& position, int& tetIndex, Vector4f& weights,
                                                       float& t, int& steps) const
{
    const int cellCount = GetNumTetrahedra();
    steps = 0;
    t = 0.0f;
    weights = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
    if (cellCount == 0)
    {
        tetIndex = -1;
        return;
    }
    int current = tetIndex >= 0 && tetIndex < cellCount ? tetIndex : 0;
    int previous = -1;
    int beforePrevious = -1;
    bool weighed = false;
    // Capping the walk at the number of cells ends cycles longer than the two-cell bounce caught
    // below.
    for (int i = 0; i < cellCount; ++i)
    {
        GetTetrahedronWeights(current, position, weights, t);
        weighed = true;
        // Zero counts as inside, so a point on a shared face stays in the first of its cells
        // reached.
        if (weights.x >= 0.0f && weights.y >= 0.0f && weights.z >= 0.0f && weights.w >= 0.0f)
            break;
        // Bouncing between two cells: keep the current one.
        if (current == beforePrevious)
            break;
        const int next = m_Tetrahedra[current].neighbors[LightProbesNeighborOppositeSmallestWeight(weights)];
        // A mesh that is not closed ends at its open faces.
        if (next < 0 || next >= cellCount)
            break;
        beforePrevious = previous;
        previous = current;
        current = next;
        ++steps;
        weighed = false;
    }
    // Out of steps after a move: weigh the cell the hint keeps, so cell and weights agree.
    if (!weighed)
        GetTetrahedronWeights(current, position, weights, t);
    tetIndex = current;
}

void LightProbes::GetInterpolatedLightProbe(const Vector3f& position, float realtimeWeight, int& tetIndex,
                                            Vector4f& weights, float& t, SphericalHarmonicsL2& coefficients) const
{
    // The interpolation adds to what the coefficients already hold, so they must start at zero.
    coefficients.SetZero();
    t = 0.0f;
    if (m_Data.GetNumTetrahedra() == 0 || m_Data.GetNumProbes() == 0)
    {
        tetIndex = -1;
        weights = Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    int steps = 0;
    m_Data.GetLightProbeInterpolationWeights(position, tetIndex, weights, t, steps);
    if (tetIndex >= 0 && tetIndex < m_Data.GetNumTetrahedra())
        InterpolateLightProbeCoefficients(tetIndex, weights, realtimeWeight, coefficients);
}

void LightProbes::InterpolateLightProbeCoefficients(int tetIndex, const Vector4f& weights, float realtimeWeight,
                                                    SphericalHarmonicsL2& coefficients) const
{
    const Tetrahedron& cell = m_Data.m_Tetrahedra[tetIndex];
    // An outer cell's fourth index is a negative marker, not a probe.
    const int corners = cell.IsOuterCell() ? 3 : 4;
    const float cornerWeights[4] = {weights.x, weights.y, weights.z, weights.w};
    for (int i = 0; i < corners; ++i)
    {
        SphericalHarmonicsL2 probe;
        GetCombinedProbe(cell.indices[i], realtimeWeight, probe);
        coefficients.AddWeighted(probe, cornerWeights[i]);
    }
    // The conversion is not linear, so it has to follow the whole sum; converting each probe
    // before blending would give a different result.
    if (GetActiveColorSpace() != 1)
        coefficients.LinearToGammaSpace();
}

bool LightProbes::GetCombinedProbe(int probeIndex, float realtimeWeight, SphericalHarmonicsL2& coefficients) const
{
    if (probeIndex >= 0 && probeIndex < (int)m_BakedCoefficients.size())
        coefficients = m_BakedCoefficients[probeIndex];
    else
        coefficients.SetZero();
    // The realtime term is added even where no baked probe exists: with 10 baked and 20 realtime
    // entries, probe 12 is the realtime value times the weight alone.
    if (m_RealtimeCoefficients != nullptr && probeIndex >= 0 && probeIndex < (int)m_RealtimeCoefficients->size())
        coefficients.AddWeighted((*m_RealtimeCoefficients)[probeIndex], realtimeWeight);
    return true;
}

bool LightProbes::GetCombinedProbeInActiveSpace(int probeIndex, float realtimeWeight,
                                                SphericalHarmonicsL2& coefficients) const
{
    GetCombinedProbe(probeIndex, realtimeWeight, coefficients);
    if (GetActiveColorSpace() != 1)
        coefficients.LinearToGammaSpace();
    return true;
}

void LightProbes::GetNonTetrahedralizedProbeSetIndexOffsetAndSize(const Hash128& hash, int& offset, int& size) const
{
    // Set first, so every early return below reports the set as absent.
    offset = -1;
    size = 0;
    const ProbeSetHashToIndexMap& map = m_Data.m_NonTetrahedralizedProbeSetIndexMap;
    ProbeSetHashToIndexMap::const_iterator it = std::lower_bound(
        map.begin(), map.end(), hash,
        [](const std::pair<Hash128, int>& entry, const Hash128& key) { return entry.first < key; });
    // lower_bound gives the first entry not less than the hash, which may be a different, larger
    // one.
    if (it == map.end() || it->first != hash)
        return;
    if (it->second < 0 || it->second >= (int)m_Data.m_ProbeSets.size())
        return;
    offset = m_Data.m_ProbeSets[it->second].m_Offset;
    size = m_Data.m_ProbeSets[it->second].m_Size;
}

void LightProbes::SetPendingData(const std::vector<ProbeSetIndex>& sets)
{
    m_PendingProbeSetMap.clear();
    m_PendingProbeSetMap.reserve(sets.size());
    for (const ProbeSetIndex& set : sets)
        m_PendingProbeSetMap.push_back(std::make_pair(set.m_Hash, set));
    // Stability keeps sets with equal hashes in the order given, and the lookup takes the first.
    // Hashes B, A, B with offsets 0, 4, 9 sort to A 4, B 0, B 9, so B yields 0.
    std::stable_sort(m_PendingProbeSetMap.begin(), m_PendingProbeSetMap.end(),
                     [](const std::pair<Hash128, ProbeSetIndex>& a, const std::pair<Hash128, ProbeSetIndex>& b) {
                         return a.first < b.first;
                     });
}

int LightProbes::GetPendingCoefficientsOffset(const ProbeSetHashToIndexRangeMap& map, const Hash128& hash)
{
    ProbeSetHashToIndexRangeMap::const_iterator it = std::lower_bound(
        map.begin(), map.end(), hash,
        [](const std::pair<Hash128, ProbeSetIndex>& entry, const Hash128& key) { return entry.first < key; });
    if (it == map.end() || it->first != hash)
        return -1;
    return it->second.m_Offset;
}

void LightProbes::SetRealtimeCoefficients(const dynamic_array<SphericalHarmonicsL1>* coefficients)
{
    if (coefficients == nullptr)
    {
        m_RealtimeCoefficients = nullptr;
        return;
    }
    // On a size mismatch the pointer set earlier stays in use.
    if ((int)coefficients->size() != GetNumProbes())
        return;
    // Only the pointer is kept, so the array must outlive its use here, and later changes to its
    // contents show up in the next query.
    m_RealtimeCoefficients = coefficients;
}
