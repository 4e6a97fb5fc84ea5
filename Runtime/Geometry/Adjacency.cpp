/*
 * Builds a neighbour table for a triangle list by sorting edges. Init allocates the arrays,
 * AddTriangle stores each triangle with three border links and records its edges, and
 * CreateDatabase sorts those edges so that equal vertex pairs meet and hands each pair of
 * triangles to UpdateLink. A link packs the neighbour's number and the neighbour's own edge number
 * into one value, so a walk can cross an edge and continue from there without searching.
 */
#include "Runtime/Geometry/Adjacency.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Geometry/RadixSorter.h"

namespace Korva
{
uint8_t AdjTriangle::FindEdge(uint32_t a, uint32_t b) const
{
    if ((VRef[0] == a && VRef[1] == b) || (VRef[0] == b && VRef[1] == a))
        return 0;
    if ((VRef[0] == a && VRef[2] == b) || (VRef[0] == b && VRef[2] == a))
        return 1;
    if ((VRef[1] == a && VRef[2] == b) || (VRef[1] == b && VRef[2] == a))
        return 2;
    return kAdjNoEdge;
}

uint8_t AdjTriangle::FindEdgeDirectional(uint32_t a, uint32_t b, bool reverse) const
{
    // The ordered edges follow the winding P to Q, Q to R, R to P. Neighbours of equal winding
    // hold their common edge in opposite orders, which is what reverse allows for.
    if (reverse)
    {
        const uint32_t swap = a;
        a = b;
        b = swap;
    }
    if (VRef[0] == a && VRef[1] == b)
        return 0;
    if (VRef[2] == a && VRef[0] == b)
        return 1;
    if (VRef[1] == a && VRef[2] == b)
        return 2;
    return kAdjNoEdge;
}

uint32_t AdjTriangle::OppositeVertex(uint32_t a, uint32_t b) const
{
    switch (FindEdge(a, b))
    {
        case 0:
            return VRef[2];
        case 1:
            return VRef[1];
        case 2:
            return VRef[0];
        default:
            return kAdjNoVertex;
    }
}

Adjacencies::Adjacencies() : mNbFaces(0), mFaces(nullptr), mEdges(nullptr), mCurrentNbFaces(0) {}

Adjacencies::~Adjacencies()
{
    Release();
}

void Adjacencies::Release()
{
    KORVA_FREE(kMemNewDelete, mFaces);
    KORVA_FREE(kMemNewDelete, mEdges);
    mFaces = nullptr;
    mEdges = nullptr;
    mNbFaces = 0;
    mCurrentNbFaces = 0;
}

bool Adjacencies::Init(const uint16_t* indices16, const uint32_t* indices32, uint32_t triangleCount)
{
    // Dropping the earlier table first lets one object be built again, and each failure below
    // leaves it empty.
    Release();
    // A link keeps the triangle number in 30 bits.
    if (triangleCount == 0 || triangleCount > kAdjTriangleMask || (indices16 == nullptr && indices32 == nullptr))
        return false;

    mNbFaces = triangleCount;
    mFaces = static_cast<AdjTriangle*>(KORVA_MALLOC(kMemNewDelete, (size_t)triangleCount * sizeof(AdjTriangle)));
    mEdges = static_cast<AdjEdge*>(KORVA_MALLOC(kMemNewDelete, (size_t)triangleCount * 3 * sizeof(AdjEdge)));
    if (mFaces == nullptr || mEdges == nullptr)
    {
        Release();
        return false;
    }

    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        uint32_t v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = indices16 != nullptr ? indices16[t * 3 + k] : indices32[(size_t)t * 3 + k];
        // The result needs no check: both arrays exist and exactly mNbFaces triangles are added.
        AddTriangle(v[0], v[1], v[2]);
    }

    const bool built = CreateDatabase();
    // The edge list is only needed while building.
    KORVA_FREE(kMemNewDelete, mEdges);
    // From here on AddTriangle and CreateDatabase return false, because both need the edge list.
    mEdges = nullptr;
    if (!built)
        Release();
    return built;
}

bool Adjacencies::AddTriangle(uint32_t p, uint32_t q, uint32_t r)
{
    if (mFaces == nullptr || mEdges == nullptr || mCurrentNbFaces >= mNbFaces)
        return false;
    const uint32_t face = mCurrentNbFaces++;
    AdjTriangle& triangle = mFaces[face];
    triangle.VRef[0] = p;
    triangle.VRef[1] = q;
    triangle.VRef[2] = r;
    triangle.ATri[0] = triangle.ATri[1] = triangle.ATri[2] = kAdjNoLink;

    // The order must match the edge numbers 0, 1 and 2 that FindEdge returns.
    const uint32_t pairs[3][2] = {{p, q}, {p, r}, {q, r}};
    for (int k = 0; k < 3; ++k)
    {
        AdjEdge& edge = mEdges[face * 3 + k];
        // Smaller vertex first, so both triangles of an edge give the same key whatever their
        // winding: (7, 2) and (2, 7) both become 2, 7.
        edge.Ref0 = pairs[k][0] < pairs[k][1] ? pairs[k][0] : pairs[k][1];
        edge.Ref1 = pairs[k][0] < pairs[k][1] ? pairs[k][1] : pairs[k][0];
        edge.FaceNb = face;
    }
    return true;
}

bool Adjacencies::CreateDatabase()
{
    if (mFaces == nullptr || mEdges == nullptr || mCurrentNbFaces == 0)
        return false;
    const uint32_t edgeCount = mCurrentNbFaces * 3;

    uint32_t* keys = static_cast<uint32_t*>(KORVA_MALLOC(kMemNewDelete, (size_t)edgeCount * 3 * sizeof(uint32_t)));
    if (keys == nullptr)
        return false;
    // One allocation is split into three key arrays of edgeCount entries each.
    uint32_t* faceKeys = keys;
    uint32_t* ref0Keys = keys + edgeCount;
    uint32_t* ref1Keys = keys + edgeCount * 2;
    for (uint32_t i = 0; i < edgeCount; ++i)
    {
        faceKeys[i] = mEdges[i].FaceNb;
        ref0Keys[i] = mEdges[i].Ref0;
        ref1Keys[i] = mEdges[i].Ref1;
    }

    // By triangle, then smaller vertex, then larger vertex, each sort keeping the previous order: equal vertex
    // pairs end up next to each other.
    RadixSorter sorter;
    const uint32_t* ranks =
        sorter.Sort(faceKeys, edgeCount, false).Sort(ref0Keys, edgeCount, false).Sort(ref1Keys, edgeCount, false)
            .GetRanks();
    KORVA_FREE(kMemNewDelete, keys);
    if (ranks == nullptr)
        return false;

    bool ok = true;
    uint32_t groupFaces[2] = {0, 0};
    uint32_t groupSize = 0;
    uint32_t groupRef0 = mEdges[ranks[0]].Ref0;
    uint32_t groupRef1 = mEdges[ranks[0]].Ref1;
    // Runs one step past the last edge so that the final group is linked too. The first edge
    // matches the group values taken from it and raises groupSize from 0 to 1.
    for (uint32_t i = 0; i <= edgeCount && ok; ++i)
    {
        const bool last = i == edgeCount;
        const AdjEdge* edge = last ? nullptr : &mEdges[ranks[i]];
        if (!last && edge->Ref0 == groupRef0 && edge->Ref1 == groupRef1)
        {
            // Three or more triangles on one edge cannot be described.
            if (groupSize == 2)
                ok = false;
            else
                groupFaces[groupSize++] = edge->FaceNb;
            continue;
        }
        // A group of one is a border.
        if (groupSize == 2)
            ok = UpdateLink(groupFaces[0], groupFaces[1], groupRef0, groupRef1);
        if (!last)
        {
            groupRef0 = edge->Ref0;
            groupRef1 = edge->Ref1;
            groupFaces[0] = edge->FaceNb;
            groupSize = 1;
        }
    }
    return ok;
}

bool Adjacencies::UpdateLink(uint32_t triangle1, uint32_t triangle2, uint32_t a, uint32_t b)
{
    if (mFaces == nullptr || triangle1 >= mNbFaces || triangle2 >= mNbFaces)
        return false;
    AdjTriangle& t1 = mFaces[triangle1];
    AdjTriangle& t2 = mFaces[triangle2];
    const uint8_t edge1 = t1.FindEdge(a, b);
    const uint8_t edge2 = t2.FindEdge(a, b);
    // Both edges are looked up before a link is written, so a failure changes neither triangle.
    if (edge1 == kAdjNoEdge || edge2 == kAdjNoEdge)
        return false;
    // For triangles 0 = (0, 1, 2) and 1 = (2, 1, 3) with common edge (1, 2), edge1 is 2 and edge2
    // is 0. Triangle 0 stores 1 in ATri[2], and triangle 1 stores 0 | (2 << 30) = 0x80000000 in
    // ATri[0].
    t1.ATri[edge1] = triangle2 | ((uint32_t)edge2 << 30);
    t2.ATri[edge2] = triangle1 | ((uint32_t)edge1 << 30);
    return true;
}
}
