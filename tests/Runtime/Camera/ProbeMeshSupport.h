#pragma once

// A hand-built light probe mesh: five probes, two inner tetrahedra sharing the face (1, 2, 3), and the outer cells
// over the six faces of their hull; and a walk through it, from inside the first cell across the shared face into
// the second.
#include <utility>
#include <vector>

#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Math/Vector3.h"

namespace probemesh
{
const Vector3f kPositions[5] = {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0), Vector3f(0, 0, 2),
                                Vector3f(2, 2, 2)};
// The inner cells: corners (1, 2, 3, 0) and (1, 2, 3, 4).
const int kCells[2][4] = {{1, 2, 3, 0}, {1, 2, 3, 4}};
const Vector3f kCentroid(0.8f, 0.8f, 0.8f);

inline double Det(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    return (double)x.x * ((double)y.y * z.z - (double)y.z * z.y) - (double)y.x * ((double)x.y * z.z - (double)x.z * z.y) +
           (double)z.x * ((double)x.y * y.z - (double)x.z * y.y);
}

// Column-stored inverse of the matrix with columns a, b, c (Cramer's rule).
inline void InverseOfColumns(const Vector3f& a, const Vector3f& b, const Vector3f& c, float* m)
{
    const double det = Det(a, b, c);
    const Vector3f cols[3] = {a, b, c};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            // Entry (row, col) of the inverse: the weight `row` of the unit vector `col`.
            Vector3f e(0, 0, 0);
            e[col] = 1.0f;
            Vector3f replaced[3] = {cols[0], cols[1], cols[2]};
            replaced[row] = e;
            m[col * 3 + row] = (float)(Det(replaced[0], replaced[1], replaced[2]) / det);
        }
}

// The outer cell over the hull face (i0, i1, i2) of inner cell `inner`, its rays pointing away from the centroid:
// the cubic det(q1 - q0, q2 - q0, p - q0) = 0 in t, made monic, each coefficient affine in p.
inline Tetrahedron OuterCell(const std::vector<Vector3f>& rays, int i0, int i1, int i2, int inner)
{
    const Vector3f& p0 = kPositions[i0];
    // Order the corners so that (p2 - p0) x (p1 - p0) points out of the hull.
    if (Dot(Cross(kPositions[i2] - p0, kPositions[i1] - p0), p0 - kCentroid) < 0.0f)
        std::swap(i1, i2);
    Tetrahedron cell;
    cell.indices[0] = i0;
    cell.indices[1] = i1;
    cell.indices[2] = i2;
    cell.indices[3] = -1;
    cell.neighbors[3] = inner;
    const Vector3f e1 = kPositions[i1] - p0, e2 = kPositions[i2] - p0;
    const Vector3f& r0 = rays[(size_t)i0];
    const Vector3f d1 = rays[(size_t)i1] - r0, d2 = rays[(size_t)i2] - r0;
    const Vector3f N[3] = {Cross(e1, e2), Cross(e1, d2) + Cross(d1, e2), Cross(d1, d2)};
    const float constant[4] = {-Dot(N[0], p0), -Dot(N[1], p0) - Dot(N[0], r0), -Dot(N[2], p0) - Dot(N[1], r0),
                               -Dot(N[2], r0)};
    const float scale = 1.0f / constant[3];
    const int row[3] = {2, 1, 0};
    for (int r = 0; r < 3; ++r)
    {
        cell.matrix[0 + r] = N[row[r]].x * scale;
        cell.matrix[3 + r] = N[row[r]].y * scale;
        cell.matrix[6 + r] = N[row[r]].z * scale;
        cell.matrix[9 + r] = constant[row[r]] * scale;
    }
    return cell;
}

// The mesh, probe i holding probe(i).
inline LightProbes* MakeProbes(SphericalHarmonicsL2 (*probe)(int))
{
    LightProbes* probes = new LightProbes(kMemDefault, kCreateObjectDefault);
    LightProbeData& data = probes->GetData();
    data.m_Positions.assign(kPositions, kPositions + 5);
    for (const Vector3f& p : kPositions)
        data.m_HullRays.push_back(Normalize(p - kCentroid));
    for (const int* corners : kCells)
    {
        Tetrahedron cell;
        for (int i = 0; i < 4; ++i)
            cell.indices[i] = corners[i];
        const Vector3f& c3 = kPositions[corners[3]];
        InverseOfColumns(kPositions[corners[0]] - c3, kPositions[corners[1]] - c3, kPositions[corners[2]] - c3,
                         cell.matrix);
        data.m_Tetrahedra.push_back(cell);
    }
    data.m_Tetrahedra[0].neighbors[3] = 1;
    data.m_Tetrahedra[1].neighbors[3] = 0;
    // Each inner cell's three hull faces get an outer cell, across the face opposite corners 0, 1 and 2.
    for (int inner = 0; inner < 2; ++inner)
        for (int corner = 0; corner < 3; ++corner)
        {
            int face[3], k = 0;
            for (int i = 0; i < 4; ++i)
                if (i != corner)
                    face[k++] = kCells[inner][i];
            data.m_Tetrahedra[(size_t)inner].neighbors[corner] = (int)data.m_Tetrahedra.size();
            data.m_Tetrahedra.push_back(OuterCell(data.m_HullRays, face[0], face[1], face[2], inner));
        }
    for (int i = 0; i < 5; ++i)
        probes->GetBakedCoefficients().push_back(probe(i));
    return probes;
}

// Where the walk stands at step k of eight.
inline Vector3f WalkPosition(int k)
{
    const float s = 0.3f + (float)k * (1.0f / 7.0f);
    return Vector3f(s, s * 0.9f + 0.05f, s * 1.1f - 0.05f);
}

// The enclosing inner cell and its weights, solved in double without the mesh's matrices; -1 outside both.
inline int ReferenceWeights(const Vector3f& p, double weights[4])
{
    for (int cell = 0; cell < 2; ++cell)
    {
        const Vector3f& c3 = kPositions[kCells[cell][3]];
        const Vector3f a = kPositions[kCells[cell][0]] - c3, b = kPositions[kCells[cell][1]] - c3,
                       c = kPositions[kCells[cell][2]] - c3, d = p - c3;
        const double whole = Det(a, b, c);
        weights[0] = Det(d, b, c) / whole;
        weights[1] = Det(a, d, c) / whole;
        weights[2] = Det(a, b, d) / whole;
        weights[3] = 1.0 - weights[0] - weights[1] - weights[2];
        if (weights[0] >= 0 && weights[1] >= 0 && weights[2] >= 0 && weights[3] >= 0)
            return cell;
    }
    return -1;
}

// The blend of the enclosing inner cell's probes; the cell goes to `cell` (-1 and zero outside both).
inline SphericalHarmonicsL2 ReferenceBlend(const Vector3f& p, SphericalHarmonicsL2 (*probe)(int), int& cell)
{
    double w[4];
    cell = ReferenceWeights(p, w);
    SphericalHarmonicsL2 sh;
    sh.SetZero();
    if (cell < 0)
        return sh;
    for (int i = 0; i < 4; ++i)
        sh.AddWeighted(probe(kCells[cell][i]), (float)w[i]);
    return sh;
}
}
