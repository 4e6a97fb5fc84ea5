/*
 * Feeds stored contours to the GLU tessellator and gathers what its callbacks send back.
 * AddContour appends points to m_Coords and the running count to m_ContourEnds; nothing here
 * clears them, so a later run covers the earlier contours again. Tessellate copies the points into
 * m_Vertices first, which makes contour point i vertex i, and Combine appends further vertices
 * behind them. TessellateOddConvex then lets MergeConvex glue the triangles into larger convex
 * pieces.
 */
#include "Runtime/Geometry/Tessellator.h"

#include <GL/glu.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// The GLU tessellator hands vertex indices back as its per-vertex data; index + 1, so no index is a null pointer.
struct Tessellator::Callbacks
{
    Tessellator* self;
    GLenum primitive;
    std::vector<int> current;

    static void* ToData(size_t index) { return reinterpret_cast<void*>((uintptr_t)(index + 1)); }
    static int FromData(void* data) { return (int)(reinterpret_cast<uintptr_t>(data) - 1); }

    static void GLAPIENTRY Begin(GLenum type, void* user)
    {
        Callbacks* cb = static_cast<Callbacks*>(user);
        cb->primitive = type;
        cb->current.clear();
    }
    static void GLAPIENTRY Vertex(void* data, void* user)
    {
        static_cast<Callbacks*>(user)->current.push_back(FromData(data));
    }
    // With an edge-flag callback only triangles come out; fans and strips are still unrolled should they appear.
    static void GLAPIENTRY End(void* user)
    {
        Callbacks* cb = static_cast<Callbacks*>(user);
        std::vector<int>& out = cb->self->m_Triangles;
        const std::vector<int>& v = cb->current;
        if (cb->primitive == GL_TRIANGLES)
        {
            for (size_t i = 0; i + 2 < v.size(); i += 3)
                out.insert(out.end(), {v[i], v[i + 1], v[i + 2]});
        }
        else if (cb->primitive == GL_TRIANGLE_FAN)
        {
            // Vertices 0 to 3 of a fan give (0, 1, 2) and (0, 2, 3).
            for (size_t i = 1; i + 1 < v.size(); ++i)
                out.insert(out.end(), {v[0], v[i], v[i + 1]});
        }
        else if (cb->primitive == GL_TRIANGLE_STRIP)
        {
            for (size_t i = 0; i + 2 < v.size(); ++i)
            {
                // Odd triangles of a strip wind the other way, so their first two indices trade
                // places: 0 to 3 give (0, 1, 2) and (2, 1, 3).
                if (i % 2 == 0)
                    out.insert(out.end(), {v[i], v[i + 1], v[i + 2]});
                else
                    out.insert(out.end(), {v[i + 1], v[i], v[i + 2]});
            }
        }
        cb->current.clear();
    }
    static void GLAPIENTRY EdgeFlag(GLboolean, void*) {}
    static void GLAPIENTRY Combine(GLdouble coords[3], void* [4], GLfloat [4], void** outData, void* user)
    {
        Callbacks* cb = static_cast<Callbacks*>(user);
        std::vector<Vector2f>& vertices = cb->self->m_Vertices;
        // With 8 contour points the first crossing becomes vertex 8. Adding to m_Vertices and not
        // to m_Coords leaves the coordinate pointers already given to GLU valid.
        vertices.push_back(Vector2f((float)coords[0], (float)coords[1]));
        *outData = ToData(vertices.size() - 1);
    }
    static void GLAPIENTRY Error(GLenum code, void* user)
    {
        Callbacks* cb = static_cast<Callbacks*>(user);
        if (!cb->self->m_Failed)
            ErrorString(Format("Tessellation failed: %s", (const char*)gluErrorString(code)).c_str());
        cb->self->m_Failed = true;
    }
};

Tessellator::Tessellator() = default;
Tessellator::~Tessellator() = default;

void Tessellator::AddContour(const void* points, size_t stride, size_t count)
{
    if (points == nullptr || count == 0)
        return;
    const unsigned char* bytes = static_cast<const unsigned char*>(points);
    for (size_t i = 0; i < count; ++i)
    {
        float xy[2];
        // A stride can put the floats at any alignment, so they are copied out bytewise.
        std::memcpy(xy, bytes + i * stride, sizeof(xy));
        m_Coords.insert(m_Coords.end(), {(double)xy[0], (double)xy[1], 0.0});
    }
    // Running total: contours of 4 and 3 points store 4 and 7.
    m_ContourEnds.push_back(m_Coords.size() / 3);
}

bool Tessellator::TessellateNonZero()
{
    return Tessellate(GLU_TESS_WINDING_NONZERO);
}

bool Tessellator::TessellateOddConvex(int maxVertices)
{
    // Cleared up front so that a failed run leaves no pieces of an earlier one.
    m_Polygons.clear();
    if (!Tessellate(GLU_TESS_WINDING_ODD))
        return false;
    MergeConvex(maxVertices < 3 ? 3 : maxVertices);
    return true;
}

namespace
{
// Twice the signed area of o, a, b, positive when they turn counter-clockwise: (0, 0), (1, 0), (0,
// 1) gives 1.
double TessellatorCross(const Vector2f& o, const Vector2f& a, const Vector2f& b)
{
    return ((double)a.x - o.x) * ((double)b.y - o.y) - ((double)a.y - o.y) * ((double)b.x - o.x);
}

// A straight corner counts as not convex, so a merge that would leave a vertex in the middle of a
// side is refused.
bool TessellatorIsConvex(const std::vector<int>& polygon, const std::vector<Vector2f>& vertices)
{
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i)
        if (TessellatorCross(vertices[polygon[i]], vertices[polygon[(i + 1) % n]], vertices[polygon[(i + 2) % n]]) <=
            0.0)
            return false;
    return true;
}

// P holds the edge a -> b, Q the edge b -> a: P from b round to a, then Q after a round to before b.
std::vector<int> TessellatorJoin(const std::vector<int>& p, size_t edgeInP, const std::vector<int>& q, size_t edgeInQ)
{
    // Joining {0, 1, 2} at edge 1 with {2, 1, 3} at edge 0 gives 2, 0, 1 and then 3. The shared
    // ends a and b enter once, so the size is np + nq - 2.
    std::vector<int> joined;
    const size_t np = p.size();
    const size_t nq = q.size();
    for (size_t k = 0; k < np; ++k)
        joined.push_back(p[(edgeInP + 1 + k) % np]);
    for (size_t k = 2; k < nq; ++k)
        joined.push_back(q[(edgeInQ + k) % nq]);
    return joined;
}
}

// Merges greedily: a pass stops searching at its first successful merge and the next pass starts
// over, until one finds nothing. A joined piece stays in the lower slot, which keeps the order by
// first triangle.
void Tessellator::MergeConvex(int maxVertices)
{
    std::vector<std::vector<int>> pieces;
    for (size_t i = 0; i + 2 < m_Triangles.size(); i += 3)
    {
        std::vector<int> triangle{m_Triangles[i], m_Triangles[i + 1], m_Triangles[i + 2]};
        const double area =
            TessellatorCross(m_Vertices[triangle[0]], m_Vertices[triangle[1]], m_Vertices[triangle[2]]);
        // With the triangles counter-clockwise, neighbours run along a shared edge in opposite
        // directions, which the search for b -> a below depends on.
        if (area < 0.0)
            std::swap(triangle[1], triangle[2]);
        pieces.push_back(triangle);
    }
    std::vector<bool> alive(pieces.size(), true);
    bool merged = true;
    while (merged)
    {
        merged = false;
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            if (!alive[i])
                continue;
            for (size_t e = 0; e < pieces[i].size() && !merged; ++e)
            {
                const int a = pieces[i][e];
                const int b = pieces[i][(e + 1) % pieces[i].size()];
                for (size_t j = i + 1; j < pieces.size() && !merged; ++j)
                {
                    // Checked before joining: a piece of 4 and one of 3 make 4 + 3 - 2 = 5
                    // vertices.
                    if (!alive[j] || pieces[i].size() + pieces[j].size() - 2 > (size_t)maxVertices)
                        continue;
                    const std::vector<int>& other = pieces[j];
                    for (size_t f = 0; f < other.size(); ++f)
                    {
                        if (other[f] != b || other[(f + 1) % other.size()] != a)
                            continue;
                        std::vector<int> joined = TessellatorJoin(pieces[i], e, other, f);
                        if (TessellatorIsConvex(joined, m_Vertices))
                        {
                            pieces[i] = joined;
                            alive[j] = false;
                            merged = true;
                        }
                        break;
                    }
                }
            }
        }
    }
    for (size_t i = 0; i < pieces.size(); ++i)
        if (alive[i])
            m_Polygons.push_back(pieces[i]);
}

bool Tessellator::Tessellate(int windingRule)
{
    m_Vertices.clear();
    m_Triangles.clear();
    m_Failed = false;
    const size_t pointCount = m_Coords.size() / 3;
    for (size_t i = 0; i < pointCount; ++i)
        m_Vertices.push_back(Vector2f((float)m_Coords[i * 3], (float)m_Coords[i * 3 + 1]));
    // Having no points is a success with empty results.
    if (pointCount == 0)
        return true;

    GLUtesselator* tess = gluNewTess();
    if (tess == nullptr)
    {
        ErrorString("Tessellation failed: out of memory");
        return false;
    }
    Callbacks cb{this, GL_TRIANGLES, {}};
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, (GLdouble)windingRule);
    // A fixed +z normal spares GLU from estimating the plane and settles which way round the
    // triangles come out.
    gluTessNormal(tess, 0.0, 0.0, 1.0);
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, (_GLUfuncptr)&Callbacks::Begin);
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, (_GLUfuncptr)&Callbacks::Vertex);
    gluTessCallback(tess, GLU_TESS_END_DATA, (_GLUfuncptr)&Callbacks::End);
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, (_GLUfuncptr)&Callbacks::EdgeFlag);
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, (_GLUfuncptr)&Callbacks::Combine);
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, (_GLUfuncptr)&Callbacks::Error);

    gluTessBeginPolygon(tess, &cb);
    size_t start = 0;
    for (size_t end : m_ContourEnds)
    {
        gluTessBeginContour(tess);
        // The index runs on across contours, matching the copy in m_Vertices.
        for (size_t i = start; i < end; ++i)
            gluTessVertex(tess, &m_Coords[i * 3], Callbacks::ToData(i));
        gluTessEndContour(tess);
        start = end;
    }
    // Callbacks may run up to here, so cb and m_Coords must stay alive and unmoved until this
    // returns.
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    // Triangles delivered before an error are dropped; m_Vertices keeps its contents.
    if (m_Failed)
        m_Triangles.clear();
    return !m_Failed;
}
