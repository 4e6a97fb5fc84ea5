/*
 * Collects vertices given one call at a time and draws them in batches. Begin picks the channels
 * and opens a write buffer, the attribute calls change a current vertex, Vertex copies that whole
 * record into the buffer, and End draws what has gathered. m_Write ties them together: it is
 * non-null while a buffer is open, and when it is null Vertex and End do nothing. The storage is a
 * chunk of the device's dynamic buffer or a vertex buffer owned here, chosen at construction.
 * ImmediateShape builds a cube or a dodecahedron from the device's immediate calls.
 */
#include "Runtime/GfxDevice/DrawImmediate.h"

#include <cstddef>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const uint32_t kStride = sizeof(ImmediateVertex);
const uint32_t kImmediateFormatId = 1;

// Describes ImmediateVertex to the vertex format: every listed channel is float data in stream 0,
// matching the single stream FlushBuffer binds. A field added to the struct needs a row here
// before a shader can read it.
VertexChannelsInfo ImmediateLayout()
{
    VertexChannelsInfo layout;
    const struct
    {
        int channel;
        size_t offset;
        uint8_t dimension;
    } channels[] = {
        { kShaderChannelVertex, offsetof(ImmediateVertex, vertex), 3 },
        { kShaderChannelNormal, offsetof(ImmediateVertex, normal), 3 },
        { kShaderChannelColor, offsetof(ImmediateVertex, color), 4 },
        { kShaderChannelTexCoord0, offsetof(ImmediateVertex, texCoords[0]), 3 },
        { kShaderChannelTexCoord1, offsetof(ImmediateVertex, texCoords[1]), 3 },
        { kShaderChannelTexCoord2, offsetof(ImmediateVertex, texCoords[2]), 3 },
        { kShaderChannelTexCoord3, offsetof(ImmediateVertex, texCoords[3]), 3 },
    };
    for (const auto& c : channels)
    {
        layout[c.channel].stream = 0;
        // The offset is stored in 8 bits, so each field has to start below byte 256 of the vertex.
        layout[c.channel].offset = (uint8_t)c.offset;
        layout[c.channel].format = kChannelFormatFloat;
        layout[c.channel].dimension = c.dimension;
    }
    return layout;
}

// Whole primitives only, leftovers dropped: 7 vertices make 2 triangles as a list and 5 as a
// strip. Zero tells FlushBuffer to skip the draw.
uint32_t PrimitiveCount(GfxPrimitiveType type, uint32_t vertices)
{
    switch (type)
    {
    case kPrimitiveTriangles: return vertices / 3;
    case kPrimitiveTriangleStrip: return vertices > 2 ? vertices - 2 : 0;
    case kPrimitiveQuads: return vertices / 4;
    case kPrimitiveLines: return vertices / 2;
    case kPrimitiveLineStrip: return vertices > 1 ? vertices - 1 : 0;
    case kPrimitivePoints: return vertices;
    }
    return 0;
}
}

DrawImmediate::DrawImmediate(GfxDevice& device)
    : m_Device(device)
    , m_VertexFormat(nullptr)
    , m_VertexBuffer(nullptr)
    , m_QuadsIB(nullptr)
    , m_Write(nullptr)
    , m_Current()
    , m_Saved()
    , m_Mode(kPrimitiveTriangles)
    , m_VertexCount(0)
    , m_UseDynamicVBO(gGraphicsCaps.immediateUsesDynamicBuffer)
{
    // These bindings serve each Begin that passes no channels of its own.
    m_DefaultChannels.Bind(kShaderChannelVertex, kVertexCompVertex);
    m_DefaultChannels.Bind(kShaderChannelNormal, kVertexCompNormal);
    m_DefaultChannels.Bind(kShaderChannelColor, kVertexCompColor);
    for (int unit = 0; unit < kTexCoordUnits; ++unit)
        m_DefaultChannels.Bind(kShaderChannelTexCoord0 + unit, kVertexCompTexCoord0 + unit);
    ResetCurrentVertex();
    m_VertexFormat = KORVA_NEW(MeshVertexFormat, kMemGfxDevice)(kImmediateFormatId, ImmediateLayout(), true);
}

DrawImmediate::~DrawImmediate()
{
    // The buffers go back through m_Device, so the device must still be usable when this object is
    // destroyed.
    KORVA_DELETE(m_VertexFormat, kMemGfxDevice);
    if (m_VertexBuffer != nullptr)
        m_Device.DeleteVertexBuffer(m_VertexBuffer);
    if (m_QuadsIB != nullptr)
        m_Device.DeleteIndexBuffer(m_QuadsIB);
}

// White, with everything else zero, so a shape that sets no colour is not drawn black.
void DrawImmediate::ResetCurrentVertex()
{
    std::memset(&m_Current, 0, sizeof(m_Current));
    for (float& c : m_Current.color)
        c = 1.0f;
}

void DrawImmediate::Invalidate()
{
    ResetCurrentVertex();
}

void DrawImmediate::Begin(GfxPrimitiveType type, const ChannelAssigns* channels)
{
    // An open buffer means a Begin without its End; the inner call is ignored and the outer
    // primitive goes on.
    if (m_Write != nullptr)
        return;
    if (!m_UseDynamicVBO)
    {
        if (m_VertexBuffer == nullptr)
            m_VertexBuffer = m_Device.CreateVertexBuffer();
        // Sized once; a buffer the device could not size is asked again rather than overrun.
        if (m_VertexBuffer != nullptr && m_VertexBuffer->GetBufferSize() < kOwnBufferBytes)
            m_Device.UpdateVertexBuffer(m_VertexBuffer, kGfxBufferModeDynamic, kGfxBufferLabelInternal,
                                        kOwnBufferBytes, nullptr, 0);
    }
    m_Channels = channels != nullptr ? *channels : m_DefaultChannels;
    m_Mode = type;
    BeginBuffer();
    // Attributes start afresh with each Begin, so a colour or normal set before it is lost.
    ResetCurrentVertex();
}

// Opens space for kMaxVertices vertices, also in the middle of a primitive when Vertex has filled
// the last buffer. If no space is given, m_Write becomes null and the following vertices are
// dropped.
void DrawImmediate::BeginBuffer()
{
    m_VertexCount = 0;
    void* vertices = nullptr;
    if (m_UseDynamicVBO)
    {
        void* indices = nullptr;
        // The full capacity is requested because the final count is not known yet; FlushBuffer
        // reports the real one on release. No indices are asked for.
        if (!m_Device.GetDynamicVBO().GetChunk(kStride, kMaxVertices, 0, m_Mode, &vertices, &indices))
            vertices = nullptr;
    }
    else if (m_VertexBuffer != nullptr && m_VertexBuffer->GetBufferSize() >= kOwnBufferBytes)
        vertices = m_Device.BeginWriteVertices(m_VertexBuffer, 0, 0);
    m_Write = static_cast<uint8_t*>(vertices);
}

void DrawImmediate::Vertex(float x, float y, float z)
{
    if (m_Write == nullptr)
        return;
    m_Current.vertex[0] = x;
    m_Current.vertex[1] = y;
    m_Current.vertex[2] = z;
    // The whole record is copied, so attributes not set since the previous vertex carry over to
    // this one.
    std::memcpy(m_Write + m_VertexCount * kStride, &m_Current, kStride);
    ++m_VertexCount;

    // The last vertex but one has to be kept now, because the next call overwrites m_Current and
    // the buffer is given up at the flush.
    if (m_VertexCount == kMaxVertices - 1 && m_Mode == kPrimitiveTriangleStrip)
        m_Saved = m_Current;
    if (m_VertexCount == kMaxVertices)
    {
        FlushBuffer();
        BeginBuffer();
        if (m_Write != nullptr && m_Mode == kPrimitiveTriangleStrip)
        {
            // The strip goes on from its last two vertices.
            std::memcpy(m_Write, &m_Saved, kStride);
            std::memcpy(m_Write + kStride, &m_Current, kStride);
            // With both vertices in place the next one completes a triangle at once; without them
            // the two triangles spanning the break would be missing. If the strip ends here, 2
            // vertices count as 0 primitives and nothing more is drawn.
            m_VertexCount = 2;
        }
    }
}

void DrawImmediate::Normal(float x, float y, float z)
{
    m_Current.normal[0] = x;
    m_Current.normal[1] = y;
    m_Current.normal[2] = z;
}

void DrawImmediate::Color(float r, float g, float b, float a)
{
    m_Current.color[0] = r;
    m_Current.color[1] = g;
    m_Current.color[2] = b;
    m_Current.color[3] = a;
}

void DrawImmediate::TexCoord(int unit, float x, float y, float z)
{
    if (unit < 0 || unit >= kTexCoordUnits)
        return;
    m_Current.texCoords[unit][0] = x;
    m_Current.texCoords[unit][1] = y;
    m_Current.texCoords[unit][2] = z;
}

void DrawImmediate::TexCoordAll(float x, float y, float z)
{
    for (int unit = 0; unit < kTexCoordUnits; ++unit)
        TexCoord(unit, x, y, z);
}

void DrawImmediate::End()
{
    FlushBuffer();
}

// Builds the index pattern on first use and keeps it for later draws. It serves any number of
// quads up to kMaxVertices / 4, as each draw uses only the front part.
bool DrawImmediate::EnsureQuadIndexBuffer()
{
    if (m_QuadsIB != nullptr)
        return true;
    m_QuadsIB = m_Device.CreateIndexBuffer();
    if (m_QuadsIB == nullptr)
        return false;
    uint16_t indices[kQuadIndexCount];
    for (uint32_t q = 0; q < kMaxVertices / 4; ++q)
    {
        uint16_t* quad = indices + q * 6;
        const uint16_t base = (uint16_t)(q * 4);
        // Quad 0 becomes triangles 1, 2, 0 and 2, 3, 0, quad 1 becomes 5, 6, 4 and 6, 7, 4. Both
        // halves keep the quad's winding and share the diagonal from its first to its third
        // corner.
        quad[0] = base + 1;
        quad[1] = base + 2;
        quad[2] = base;
        quad[3] = base + 2;
        quad[4] = base + 3;
        quad[5] = base;
    }
    m_Device.UpdateIndexBuffer(m_QuadsIB, kGfxBufferModeImmutable, kGfxBufferLabelInternal, sizeof(indices), indices,
                               0);
    return true;
}

// Closes the open buffer and draws its contents. Called by End and by Vertex when the buffer is
// full; it leaves m_Write null, so BeginBuffer must follow before more vertices are stored.
void DrawImmediate::FlushBuffer()
{
    if (m_Write == nullptr)
        return;
    const uint32_t count = m_VertexCount;
    const uint32_t primitives = PrimitiveCount(m_Mode, count);
    VertexDeclaration* declaration = m_VertexFormat->GetVertexDeclaration(m_Channels.GetSourceMap(), nullptr);

    if (m_UseDynamicVBO)
    {
        DynamicVBO& vbo = m_Device.GetDynamicVBO();
        // The chunk is released even when there is nothing to draw, since it was taken in
        // BeginBuffer; the same holds for EndWriteVertices in the other branch.
        vbo.ReleaseChunk(count, 0);
        if (primitives > 0)
            vbo.DrawChunk(m_Channels, declaration);
    }
    else
    {
        m_Device.EndWriteVertices(m_VertexBuffer, (size_t)count * kStride);
        if (primitives > 0)
        {
            VertexStreamSource stream;
            stream.buffer = m_VertexBuffer;
            stream.stride = kStride;
            DrawBuffersRange range;
            range.vertexCount = count;
            if (m_Mode == kPrimitiveQuads && !gGraphicsCaps.hasNativeQuads)
            {
                if (EnsureQuadIndexBuffer())
                {
                    range.topology = kPrimitiveTriangles;
                    // Dividing first drops an unfinished quad: 10 vertices give 10 / 4 * 6 = 12
                    // indices, two quads.
                    range.indexCount = count / 4 * 6;
                    m_Device.DrawBuffers(m_QuadsIB, &stream, 1, &range, 1, declaration, m_Channels);
                }
            }
            else
            {
                range.topology = m_Mode;
                m_Device.DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, m_Channels);
            }
        }
    }
    m_Write = nullptr;
    m_VertexCount = 0;
}

// Shapes drawn through the device's own immediate calls.

namespace
{
// The regular dodecahedron of circumradius 1, a face up and a face down: two rings of five at heights ±0.795 and
// two of five at ±0.188, the lower two turned by 36 degrees.
const float kDodecahedron[20][3] = {
    { 0.607f, 0.0f, 0.795f },     { 0.188f, 0.577f, 0.795f },   { -0.491f, 0.357f, 0.795f },
    { -0.491f, -0.357f, 0.795f }, { 0.188f, -0.577f, 0.795f },  { 0.982f, 0.0f, 0.188f },
    { 0.304f, 0.934f, 0.188f },   { -0.795f, 0.577f, 0.188f },  { -0.795f, -0.577f, 0.188f },
    { 0.304f, -0.934f, 0.188f },  { 0.795f, 0.577f, -0.188f },  { -0.304f, 0.934f, -0.188f },
    { -0.982f, 0.0f, -0.188f },   { -0.304f, -0.934f, -0.188f }, { 0.795f, -0.577f, -0.188f },
    { 0.491f, 0.357f, -0.795f },  { -0.188f, 0.577f, -0.795f }, { -0.607f, 0.0f, -0.795f },
    { -0.188f, -0.577f, -0.795f }, { 0.491f, -0.357f, -0.795f },
};

// Counter-clockwise seen from outside.
const uint8_t kDodecahedronFaces[12][5] = {
    { 0, 1, 2, 3, 4 },      { 0, 5, 10, 6, 1 },     { 1, 6, 11, 7, 2 },     { 2, 7, 12, 8, 3 },
    { 3, 8, 13, 9, 4 },     { 4, 9, 14, 5, 0 },     { 15, 16, 11, 6, 10 },  { 16, 17, 12, 7, 11 },
    { 17, 18, 13, 8, 12 },  { 18, 19, 14, 9, 13 },  { 19, 15, 10, 5, 14 },  { 19, 18, 17, 16, 15 },
};

// Scales the circumradius so that the faces touch the unit sphere.
const float kDodecahedronScale = 1.2584f;

// Corners of the unit cube's faces, counter-clockwise seen from outside.
const int8_t kCubeFaces[6][4][3] = {
    { { 1, -1, -1 }, { 1, 1, -1 }, { 1, 1, 1 }, { 1, -1, 1 } },
    { { -1, -1, -1 }, { -1, -1, 1 }, { -1, 1, 1 }, { -1, 1, -1 } },
    { { -1, 1, -1 }, { -1, 1, 1 }, { 1, 1, 1 }, { 1, 1, -1 } },
    { { -1, -1, -1 }, { 1, -1, -1 }, { 1, -1, 1 }, { -1, -1, 1 } },
    { { -1, -1, 1 }, { 1, -1, 1 }, { 1, 1, 1 }, { -1, 1, 1 } },
    { { -1, -1, -1 }, { -1, 1, -1 }, { 1, 1, -1 }, { 1, -1, -1 } },
};
}

// Shape 0 is a cube whose size is half the edge: size 0.5 around x = 0 spans -0.5 to 0.5. Shape 1
// is a dodecahedron whose size is the radius of the sphere its faces touch. Other values draw
// nothing and log an error.
void GfxDevice::ImmediateShape(float x, float y, float z, float size, int shape)
{
    if (shape == 0)
    {
        ImmediateBegin(kPrimitiveQuads, nullptr);
        ImmediateNormal(0.0f, 0.0f, 0.0f);
        for (const auto& face : kCubeFaces)
            for (const auto& corner : face)
                ImmediateVertex(x + corner[0] * size, y + corner[1] * size, z + corner[2] * size);
        ImmediateEnd();
    }
    else if (shape == 1)
    {
        // The faces of the unit table lie 0.795 from the centre, and 0.795 * 1.2584 is about 1, so
        // size becomes the distance to each face.
        const float scale = size * kDodecahedronScale;
        ImmediateBegin(kPrimitiveTriangles, nullptr);
        ImmediateNormal(0.0f, 0.0f, 0.0f);
        for (const auto& face : kDodecahedronFaces)
        {
            // Each five-cornered face is split into a fan around its first corner: 0, 1, 2, then
            // 0, 2, 3, then 0, 3, 4. Twelve faces give 36 triangles, or 108 vertices.
            for (int t = 1; t <= 3; ++t)
            {
                for (int corner : { 0, t, t + 1 })
                {
                    const float* d = kDodecahedron[face[corner]];
                    ImmediateVertex(x + scale * d[0], y + scale * d[1], z + scale * d[2]);
                }
            }
        }
        ImmediateEnd();
    }
    else
        ErrorString("Unknown ImmediateShape");
}
