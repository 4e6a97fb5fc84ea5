#include "Runtime/Geometry/Tessellator.h"

#include <GL/glu.h>

#include <cstdint>
#include <cstring>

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
            for (size_t i = 1; i + 1 < v.size(); ++i)
                out.insert(out.end(), {v[0], v[i], v[i + 1]});
        }
        else if (cb->primitive == GL_TRIANGLE_STRIP)
        {
            for (size_t i = 0; i + 2 < v.size(); ++i)
            {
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
        std::memcpy(xy, bytes + i * stride, sizeof(xy));
        m_Coords.insert(m_Coords.end(), {(double)xy[0], (double)xy[1], 0.0});
    }
    m_ContourEnds.push_back(m_Coords.size() / 3);
}

bool Tessellator::TessellateNonZero()
{
    m_Vertices.clear();
    m_Triangles.clear();
    m_Failed = false;
    const size_t pointCount = m_Coords.size() / 3;
    for (size_t i = 0; i < pointCount; ++i)
        m_Vertices.push_back(Vector2f((float)m_Coords[i * 3], (float)m_Coords[i * 3 + 1]));
    if (pointCount == 0)
        return true;

    GLUtesselator* tess = gluNewTess();
    if (tess == nullptr)
    {
        ErrorString("Tessellation failed: out of memory");
        return false;
    }
    Callbacks cb{this, GL_TRIANGLES, {}};
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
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
        for (size_t i = start; i < end; ++i)
            gluTessVertex(tess, &m_Coords[i * 3], Callbacks::ToData(i));
        gluTessEndContour(tess);
        start = end;
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    if (m_Failed)
        m_Triangles.clear();
    return !m_Failed;
}
