#pragma once

// Baked light probes: points carrying spherical-harmonics lighting, joined into a tetrahedral mesh whose outer
// cells close the space beyond the probes' hull. A query walks the mesh from the last cell found and blends the
// corners of the enclosing cell. The mesh is built offline; no class of the player stores one, so these objects
// exist only at run time.
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/dynamic_array.h"

// One cell of the probe mesh. An inner cell's first three matrix columns map an offset from corner 3 to the
// first three weights; an outer cell (negative fourth index: -1 solved as a cubic, any other negative value as a
// quadratic) holds the coefficients of its polynomial in the ray parameter, column by column.
struct Tetrahedron
{
    int indices[4] = {0, 0, 0, 0};
    // Neighbour i lies across the face opposite corner i.
    int neighbors[4] = {-1, -1, -1, -1};
    float matrix[12] = {};

    bool IsOuterCell() const { return indices[3] < 0; }
};

// A group of probes, identified by hash, as a range of the probe arrays.
struct ProbeSetIndex
{
    Hash128 m_Hash;
    int m_Offset = 0;
    int m_Size = 0;
};

// A map sorted by hash, kept in a vector; duplicates are allowed where the owner says so.
typedef std::vector<std::pair<Hash128, int> > ProbeSetHashToIndexMap;
typedef std::vector<std::pair<Hash128, ProbeSetIndex> > ProbeSetHashToIndexRangeMap;

// The probe mesh: cells, hull rays and positions.
class LightProbeData
{
public:
    std::vector<Tetrahedron> m_Tetrahedra;
    // Per probe: for a probe on the hull, the direction in which its outer cells extend.
    std::vector<Vector3f> m_HullRays;
    std::vector<ProbeSetIndex> m_ProbeSets;
    std::vector<Vector3f> m_Positions;
    // Sorted by hash: probe sets that are not part of the mesh, to their index in m_ProbeSets.
    ProbeSetHashToIndexMap m_NonTetrahedralizedProbeSetIndexMap;

    int GetNumProbes() const { return (int)m_Positions.size(); }
    int GetNumTetrahedra() const { return (int)m_Tetrahedra.size(); }

    // Walks from `tetIndex` (cell 0 when it names no cell) towards the cell enclosing `position`. On return
    // `tetIndex` is the last cell visited, found or not, and `weights` are that cell's weights; `t` is the ray
    // parameter of an outer cell; `steps` counts the moves made.
    void GetLightProbeInterpolationWeights(const Vector3f& position, int& tetIndex, Vector4f& weights, float& t,
                                           int& steps) const;
    // One cell's weights of the position; `t` is set for an outer cell.
    void GetTetrahedronWeights(int tetIndex, const Vector3f& position, Vector4f& weights, float& t) const;
    // An outer cell's weights: (0, 0, 0, -1) on the inner side of its hull face, else the barycentric weights
    // in the triangle its rays reach at the root t, with a fourth weight of 0.
    void GetOuterCellWeights(const Tetrahedron& cell, const Vector3f& position, Vector4f& weights, float& t) const;
    // Every corner the cell uses names a probe (and, for an outer cell, its hull ray).
    bool HasValidCorners(const Tetrahedron& cell) const;
};

// The face a walk leaves a cell by: the one opposite the smallest weight, ties going to the later corner.
int LightProbesNeighborOppositeSmallestWeight(const Vector4f& weights);
// The real root of t^3 + a t^2 + b t + c, in double precision.
double LightProbesSolveCubic(double a, double b, double c);
// The root of a t^2 + b t + c the outer cells use: 0 where there is none.
float LightProbesSolveQuadratic(float a, float b, float c);

class LightProbes : public NamedObject
{
public:
    // Not a registered class: stored references to probes never resolve.
    static int GetClassIDStatic() { return 264; }
    static const char* GetClassStringStatic() { return "LightProbes"; }

    LightProbes(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

    LightProbeData& GetData() { return m_Data; }
    const LightProbeData& GetData() const { return m_Data; }
    std::vector<SphericalHarmonicsL2>& GetBakedCoefficients() { return m_BakedCoefficients; }
    const std::vector<SphericalHarmonicsL2>& GetBakedCoefficients() const { return m_BakedCoefficients; }

    int GetNumProbes() const { return m_Data.GetNumProbes(); }
    int GetNumTetrahedra() const { return m_Data.GetNumTetrahedra(); }

    // The blended probe at the position, starting the walk at `tetIndex` and leaving the cell found there. With no
    // cells or no probes: a zero probe, hint -1 and zero weights.
    void GetInterpolatedLightProbe(const Vector3f& position, float realtimeWeight, int& tetIndex, Vector4f& weights,
                                   float& t, SphericalHarmonicsL2& coefficients) const;
    // Adds the cell's corner probes times their weights (three corners for an outer cell); in the gamma colour
    // space the sum is then converted once.
    void InterpolateLightProbeCoefficients(int tetIndex, const Vector4f& weights, float realtimeWeight,
                                           SphericalHarmonicsL2& coefficients) const;
    // The baked probe (zero past the array) plus the realtime term times the weight.
    bool GetCombinedProbe(int probeIndex, float realtimeWeight, SphericalHarmonicsL2& coefficients) const;
    bool GetCombinedProbeInActiveSpace(int probeIndex, float realtimeWeight, SphericalHarmonicsL2& coefficients) const;
    // (offset, size) of a probe set outside the mesh; (-1, 0) when the hash is absent.
    void GetNonTetrahedralizedProbeSetIndexOffsetAndSize(const Hash128& hash, int& offset, int& size) const;

    // Fed by realtime global illumination.
    void SetPendingData(const std::vector<ProbeSetIndex>& sets);
    void ApplyFromSceneLoad() { SetPendingData(m_Data.m_ProbeSets); }
    const ProbeSetHashToIndexRangeMap& GetPendingProbeSetMap() const { return m_PendingProbeSetMap; }
    // The offset stored for the hash, -1 when it is absent.
    static int GetPendingCoefficientsOffset(const ProbeSetHashToIndexRangeMap& map, const Hash128& hash);
    // Null clears the realtime term; an array whose size is not the probe count changes nothing. Not owned.
    void SetRealtimeCoefficients(const dynamic_array<SphericalHarmonicsL1>* coefficients);
    const dynamic_array<SphericalHarmonicsL1>* GetRealtimeCoefficients() const { return m_RealtimeCoefficients; }

private:
    LightProbeData m_Data;
    ProbeSetHashToIndexRangeMap m_PendingProbeSetMap;
    std::vector<SphericalHarmonicsL2> m_BakedCoefficients;
    const dynamic_array<SphericalHarmonicsL1>* m_RealtimeCoefficients = nullptr;
};
