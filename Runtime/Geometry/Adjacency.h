#pragma once

// Triangle adjacency of an indexed triangle list: for every triangle, the neighbour across each of its edges.
#include <cstdint>

namespace Korva
{
// Edge numbers: 0 = (P, Q), 1 = (P, R), 2 = (Q, R); as ordered edges 0 = (P, Q), 1 = (R, P), 2 = (Q, R).
enum
{
    kAdjNoEdge = 255,
    kAdjNoLink = 0xFFFFFFFFu,
    kAdjTriangleMask = 0x3FFFFFFFu, // a link's neighbour triangle; its edge number is in bits 30-31
    kAdjNoVertex = 0xFFFFFFFFu
};

struct AdjTriangle
{
    uint32_t VRef[3]; // P, Q, R
    uint32_t ATri[3]; // link per edge, kAdjNoLink for a border

    // Edge number of the vertex pair in either order, or kAdjNoEdge.
    uint8_t FindEdge(uint32_t a, uint32_t b) const;
    // Edge number of the ordered pair (a, b), or (b, a) when reverse is set; kAdjNoEdge when the triangle does not
    // hold it in that order.
    uint8_t FindEdgeDirectional(uint32_t a, uint32_t b, bool reverse) const;
    // The third vertex, or kAdjNoVertex when (a, b) is not an edge.
    uint32_t OppositeVertex(uint32_t a, uint32_t b) const;

    static uint32_t LinkTriangle(uint32_t link) { return link & kAdjTriangleMask; }
    static uint32_t LinkEdge(uint32_t link) { return link >> 30; }
};

// Vertex pair of an edge, smaller first, and the triangle it belongs to; used while the table is built.
struct AdjEdge
{
    uint32_t Ref0;
    uint32_t Ref1;
    uint32_t FaceNb;
};

class Adjacencies
{
public:
    Adjacencies();
    ~Adjacencies();

    // Builds the table from triangleCount triangles of 16-bit indices (when given) or 32-bit indices. False when an
    // edge is shared by three or more triangles, links do not match, or memory runs out.
    bool Init(const uint16_t* indices16, const uint32_t* indices32, uint32_t triangleCount);
    bool AddTriangle(uint32_t p, uint32_t q, uint32_t r);
    bool CreateDatabase();
    // Links the two triangles across their common edge (a, b); false when either does not hold it.
    bool UpdateLink(uint32_t triangle1, uint32_t triangle2, uint32_t a, uint32_t b);

    uint32_t mNbFaces;
    AdjTriangle* mFaces;

private:
    Adjacencies(const Adjacencies&) = delete;
    Adjacencies& operator=(const Adjacencies&) = delete;

    void Release();

    AdjEdge* mEdges;
    uint32_t mCurrentNbFaces;
};
}
