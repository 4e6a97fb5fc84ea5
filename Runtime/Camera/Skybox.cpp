/*
 * Draws a sky material around a camera with one of two meshes built on first use. RenderSkybox
 * saves the device matrices, centres a scaled mesh on the camera, publishes the sun through
 * SetupSun, then sends a six-pass material face by face through RenderSingleFace or anything else
 * through RenderAllFaces, and finally puts the matrices back. SkyboxGenerator keeps the vertex
 * buffers, vertex formats and sphere vertex count in file-level statics that all sky draws share
 * until ReleaseSkyboxVertexBuffers drops them.
 */
#include "Runtime/Camera/Skybox.h"

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/Camera/RenderLoops/BuiltinParamCaches.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(Skybox)
IMPLEMENT_OBJECT_SERIALIZE(Skybox)

void Skybox::Reset()
{
    Super::Reset();
    m_Material = PPtr<Korva::Material>();
}

Korva::Material* Skybox::GetMaterial() const
{
    return m_Material;
}

void Skybox::SetMaterial(Korva::Material* material)
{
    m_Material = material;
}

namespace
{
// Null means not built yet, and the getters test for exactly that. The vertex count belongs to
// s_CubemapVB and is set and cleared together with it.
VertexBuffer* s_SixFaceVB = nullptr;
VertexBuffer* s_CubemapVB = nullptr;
MeshVertexFormat* s_SixFaceFormat = nullptr;
MeshVertexFormat* s_CubemapFormat = nullptr;
int s_CubemapVertexCount = 0;

// Per face: top-left, top-right, bottom-right, bottom-left.
const float kFaceCorners[6][4][3] = {
    {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},       // +z
    {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},   // -z
    {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}, {1, -1, 1}},       // +x
    {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}},   // -x
    {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},       // +y
    {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}}};  // -y
// Same corner order as kFaceCorners, so v is 1 along a face's first edge and 0 along the opposite
// one.
const float kCornerUVs[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
// The two triangles of a face, as corners.
const int kFaceTriangles[6] = {0, 1, 2, 0, 2, 3};

struct Triangle
{
    Vector3f a, b, c;
};

// Normalizing pushes the midpoint out onto the unit sphere: (0,1,0) and (1,0,0) average to
// (0.5,0.5,0) and become about (0.707,0.707,0). The two points must not be opposite each other,
// since their average would have no direction.
Vector3f Midpoint(const Vector3f& a, const Vector3f& b)
{
    return Normalize((a + b) * 0.5f);
}

// Replaces each triangle by three corner triangles and a middle one. All four list their corners
// in the parent's winding order, so the facing of the surface survives every round.
void Subdivide(std::vector<Triangle>& triangles)
{
    std::vector<Triangle> out;
    out.reserve(triangles.size() * 4);
    for (const Triangle& t : triangles)
    {
        const Vector3f ab = Midpoint(t.a, t.b), bc = Midpoint(t.b, t.c), ca = Midpoint(t.c, t.a);
        out.push_back({t.a, ab, ca});
        out.push_back({ab, t.b, bc});
        out.push_back({bc, ca, ab});
        out.push_back({t.c, ca, bc});
    }
    triangles.swap(out);
}

// Splits the triangles lying wholly within |y| <= threshold into three, across their longest vertical extent.
void RefineHorizon(std::vector<Triangle>& triangles, float threshold)
{
    std::vector<Triangle> out;
    out.reserve(triangles.size() * 3);
    for (const Triangle& t : triangles)
    {
        // One corner outside the band is enough to keep the triangle whole.
        if (std::fabs(t.a.y) > threshold || std::fabs(t.b.y) > threshold || std::fabs(t.c.y) > threshold)
        {
            out.push_back(t);
            continue;
        }
        // The edge with the smallest height difference becomes p-q and the corner facing it
        // becomes a, so the two steeper edges are the ones cut. Each choice is a rotation of the
        // original corner order, which keeps the winding; ties fall to the last case.
        const float dab = std::fabs(t.b.y - t.a.y);
        const float dbc = std::fabs(t.b.y - t.c.y);
        const float dca = std::fabs(t.c.y - t.a.y);
        Vector3f p, a, q;
        if (dab < dbc && dab < dca)
            p = t.b, a = t.c, q = t.a;
        else if (dbc < dab && dbc < dca)
            p = t.c, a = t.a, q = t.b;
        else
            p = t.a, a = t.b, q = t.c;
        const Vector3f m1 = Midpoint(p, a);
        const Vector3f m2 = Midpoint(a, q);
        out.push_back({a, m2, m1});
        // Cutting off the tip at a leaves the four-sided piece p, m1, m2, q. It is divided along
        // its shorter diagonal, which avoids needlessly thin triangles.
        if (SqrMagnitude(m1 - q) <= SqrMagnitude(m2 - p))
        {
            out.push_back({m1, m2, q});
            out.push_back({m1, q, p});
        }
        else
        {
            out.push_back({m2, q, p});
            out.push_back({m1, m2, p});
        }
    }
    triangles.swap(out);
}

// The buffer is immutable, so a changed mesh needs a new buffer. A failed creation returns null,
// and because the getters store that null they try again on the next call.
VertexBuffer* Upload(const void* data, size_t size)
{
    GfxDevice& device = GetGfxDevice();
    VertexBuffer* buffer = device.CreateVertexBuffer();
    if (buffer != nullptr)
        device.UpdateVertexBuffer(buffer, kGfxBufferModeImmutable, kGfxBufferLabelInternal, size, data, 0);
    return buffer;
}

// The offsets must match the layout of both vertex structs: 12 bytes of position, 4 bytes of
// colour, then the texture coordinate at 16. Only the coordinate's dimension differs, 2 for the
// box and 3 for the sphere.
MeshVertexFormat* MakeFormat(int uvDimension)
{
    VertexChannelsInfo channels;
    channels[kShaderChannelVertex] = ChannelInfo{0, 0, kChannelFormatFloat, 3};
    channels[kShaderChannelColor] = ChannelInfo{0, 12, kChannelFormatColor, 4};
    channels[kShaderChannelTexCoord0] = ChannelInfo{0, 16, kChannelFormatFloat, (uint8_t)uvDimension};
    return GetMeshVertexFormatManager().GetMeshVertexFormat(channels);
}

// Draws a plain run of vertices, three per triangle. The channels must come from the pass that was
// just set, because they select the vertex declaration that feeds it.
void Draw(VertexBuffer* buffer, uint32_t stride, MeshVertexFormat* format, uint32_t firstVertex,
          uint32_t vertexCount, const ChannelAssigns& channels)
{
    if (buffer == nullptr || format == nullptr)
        return;
    VertexStreamSource stream;
    stream.buffer = buffer;
    stream.stride = stride;
    DrawBuffersRange range;
    range.topology = kPrimitiveTriangles;
    range.firstVertex = firstVertex;
    range.vertexCount = vertexCount;
    GetGfxDevice().DrawBuffers(nullptr, &stream, 1, &range, 1,
                               format->GetVertexDeclaration(channels.GetSourceMap(), nullptr), channels);
}

// The active sub-shader of the material's shader, or null.
Vireshold::SubShader* ActiveSubShader(Korva::Material& material, Shader*& shader, int& index)
{
    shader = material.GetShader();
    Vireshold::IntShader* parsed = shader != nullptr ? shader->GetParsedShader() : nullptr;
    if (parsed == nullptr || parsed->GetSubShaderCount() == 0)
        return nullptr;
    // An index outside the shader's range falls back to the first sub-shader, which exists because
    // the count was checked above.
    index = parsed->GetActiveSubShaderIndex();
    if (index < 0 || index >= parsed->GetSubShaderCount())
        index = 0;
    return &parsed->GetSubShader(index);
}
}

// Writes six vertices per face in the order of kFaceCorners. RenderSingleFace relies on this: face
// 2, the +x side, starts at vertex 2 * 6 = 12.
void SkyboxGenerator::BuildSixFaceVertices(std::vector<SixFaceSkyboxVertex>& out)
{
    out.clear();
    out.reserve(kSixFaceVertexCount);
    for (int face = 0; face < 6; ++face)
        for (int corner : kFaceTriangles)
        {
            const float* p = kFaceCorners[face][corner];
            out.push_back({Vector3f(p[0], p[1], p[2]), kWhite, Vector2f(kCornerUVs[corner][0], kCornerUVs[corner][1])});
        }
}

// Starts from an octahedron, rounds it into a sphere and refines it near the horizon. Each
// position doubles as the three-component texture coordinate, so it serves as the lookup
// direction.
void SkyboxGenerator::BuildCubemapVertices(std::vector<CubemapSkyboxVertex>& out)
{
    const Vector3f up(0, 1, 0), down(0, -1, 0), px(1, 0, 0), nx(-1, 0, 0), pz(0, 0, 1), nz(0, 0, -1);
    std::vector<Triangle> triangles = {{up, nz, px},   {up, px, pz},   {up, pz, nx},   {up, nx, nz},
                                       {down, px, nz}, {down, pz, px}, {down, nx, pz}, {down, nz, nx}};
    // The 8 starting triangles become 32, 128 and then 512.
    for (int round = 0; round < 3; ++round)
        Subdivide(triangles);
    // The wide band goes first and the narrow one works on its result, so a triangle close to the
    // horizon can end up as nine pieces while those near the poles stay as they were.
    RefineHorizon(triangles, 0.5f);
    RefineHorizon(triangles, 0.25f);
    out.clear();
    out.reserve(triangles.size() * 3);
    for (const Triangle& t : triangles)
        for (const Vector3f* v : {&t.a, &t.b, &t.c})
            out.push_back({*v, kWhite, *v});
}

VertexBuffer* SkyboxGenerator::GetSixFaceSkyboxVB()
{
    if (s_SixFaceVB == nullptr)
    {
        std::vector<SixFaceSkyboxVertex> vertices;
        BuildSixFaceVertices(vertices);
        s_SixFaceVB = Upload(vertices.data(), vertices.size() * sizeof(SixFaceSkyboxVertex));
    }
    return s_SixFaceVB;
}

MeshVertexFormat* SkyboxGenerator::GetSixFaceSkyboxVertexFormat()
{
    if (s_SixFaceFormat == nullptr)
        s_SixFaceFormat = MakeFormat(2);
    return s_SixFaceFormat;
}

VertexBuffer* SkyboxGenerator::GetCubemapSkyboxVB()
{
    if (s_CubemapVB == nullptr)
    {
        std::vector<CubemapSkyboxVertex> vertices;
        BuildCubemapVertices(vertices);
        s_CubemapVB = Upload(vertices.data(), vertices.size() * sizeof(CubemapSkyboxVertex));
        s_CubemapVertexCount = (int)vertices.size();
    }
    return s_CubemapVB;
}

MeshVertexFormat* SkyboxGenerator::GetCubemapSkyboxVertexFormat()
{
    if (s_CubemapFormat == nullptr)
        s_CubemapFormat = MakeFormat(3);
    return s_CubemapFormat;
}

// The count is known only once the mesh has been built, hence the call first. It also lets the
// caller ask for buffer and count in either order.
int SkyboxGenerator::GetCubemapSkyboxVertexCount()
{
    GetCubemapSkyboxVB();
    return s_CubemapVertexCount;
}

// Without a device nothing can be deleted, so the pointers are left untouched. Otherwise they are
// cleared after deletion so that no getter hands out a dead buffer.
void SkyboxGenerator::ReleaseSkyboxVertexBuffers()
{
    GfxDevice* device = GetUncheckedGfxDevice();
    if (device == nullptr)
        return;
    if (s_SixFaceVB != nullptr)
        device->DeleteVertexBuffer(s_SixFaceVB);
    if (s_CubemapVB != nullptr)
        device->DeleteVertexBuffer(s_CubemapVB);
    s_SixFaceVB = nullptr;
    s_CubemapVB = nullptr;
    s_CubemapVertexCount = 0;
    // The formats belong to the format manager, which may be remade between runs.
    s_SixFaceFormat = nullptr;
    s_CubemapFormat = nullptr;
}

int Skybox::m_DisableSun = 0;

void Skybox::SetupSun(const Camera& camera, GfxDevice& device)
{
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    Vector4f color(0, 0, 0, 0);
    Vector4f direction(0, 0, -1, 0);
    RenderSettings* settings = GetRenderSettingsPtr();
    // m_DisableSun works as a count: after two raises it takes two decrements before the sun
    // returns. Without a sun the shaders get black and the default direction set above.
    Light* sun = settings != nullptr && m_DisableSun <= 0 ? settings->GetSun() : nullptr;
    if (sun != nullptr)
    {
        const ColorRGBAf& final = sun->GetFinalColor();
        color = Vector4f(final.r, final.g, final.b, final.a);
        Korva::GameObject* gameObject = sun->GetGameObjectPtr();
        Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
        if (transform != nullptr)
        {
            // Local -z is the reverse of the light's forward axis, so the vector points back
            // towards the light. The w of 0 marks it as a direction rather than a position.
            const Vector3f d = transform->TransformDirection(Vector3f(0, 0, -1));
            direction = Vector4f(d.x, d.y, d.z, 0);
        }
    }
    values.SetVectorParam(kShaderVecPixelLightColor0, color);
    values.SetVectorParam(kShaderVecWorldSpaceLightPos0, direction);
    device.DisableLights(0);
    // Zero spherical harmonics for the sky, through a built-in property block applied to its draw.
    ApplyBuiltinInstanceProperty properties;
    properties.Init(device);
    SphericalHarmonicsL2 zero;
    zero.SetZero();
    SetSHConstants(properties, zero);
    properties.PerformFlushMaterialProperties();
}

// The face number is both the pass index and the position of the face in the box mesh, so the
// passes must follow the mesh's face order. A missing or skipped pass leaves that side undrawn.
void Skybox::RenderSingleFace(Korva::Material* material, int face)
{
    Shader* shader = nullptr;
    int subShaderIndex = 0;
    Vireshold::SubShader* subShader = ActiveSubShader(*material, shader, subShaderIndex);
    if (subShader == nullptr || face >= subShader->GetTotalPassCount() || subShader->GetPass(face)->IsSkipped())
        return;
    const ChannelAssigns* channels =
        material->SetPassWithShader(face, shader, *Vireshold::g_SharedPassContext, subShaderIndex);
    if (channels == nullptr)
        return;
    Draw(SkyboxGenerator::GetSixFaceSkyboxVB(), sizeof(SkyboxGenerator::SixFaceSkyboxVertex),
         SkyboxGenerator::GetSixFaceSkyboxVertexFormat(), face * SkyboxGenerator::kVerticesPerFace,
         SkyboxGenerator::kVerticesPerFace, *channels);
}

// Draws the whole sphere once for each eligible pass, in pass order. A pass that cannot be set is
// passed over and the later ones still run.
void Skybox::RenderAllFaces(Korva::Material* material)
{
    Shader* shader = nullptr;
    int subShaderIndex = 0;
    Vireshold::SubShader* subShader = ActiveSubShader(*material, shader, subShaderIndex);
    if (subShader == nullptr)
        return;
    for (int i = 0; i < subShader->GetTotalPassCount(); ++i)
    {
        const Vireshold::Pass* pass = subShader->GetPass(i);
        const int type = pass->GetState().m_LightMode;
        if ((type != 0 && type != 1 && type != 4) || pass->IsSkipped())
            continue;
        const ChannelAssigns* channels =
            material->SetPassWithShader(i, shader, *Vireshold::g_SharedPassContext, subShaderIndex);
        if (channels == nullptr)
            continue;
        Draw(SkyboxGenerator::GetCubemapSkyboxVB(), sizeof(SkyboxGenerator::CubemapSkyboxVertex),
             SkyboxGenerator::GetCubemapSkyboxVertexFormat(), 0,
             (uint32_t)SkyboxGenerator::GetCubemapSkyboxVertexCount(), *channels);
    }
}

void Skybox::RenderSkybox(Korva::Material* material, const Camera& camera)
{
    if (material == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();

    const Vector3f position = camera.GetPosition();
    Matrix4x4f world;
    // In stereo the projection already on the device stays in use, so the mesh has to fit inside
    // its far plane. Otherwise the projection is replaced below and the mesh may reach well beyond
    // it.
    if (camera.GetStereoEnabled())
    {
        // The cube's corners stay inside the far plane.
        const float scale = camera.GetFar() * 0.99f * 0.57735026f;
        // The factor 0.57735026 is 1/√3, because a corner of the ±1 box lies √3 from its centre.
        // With a far plane of 1000 the scale is about 571.6 and the corners lie 990 away.
        world.SetScale(Vector3f(scale, scale, scale));
    }
    else
    {
        const float scale = camera.GetFar() * 10.0f;
        const float nearPlane = camera.GetNear() * 0.01f;
        Matrix4x4f projection;
        // An orthographic camera has no perspective to borrow, so x and y keep a scale of 1 and
        // the entries written below add the division by depth.
        if (camera.GetOrthographic())
            projection.SetIdentity();
        else
            camera.GetSkyboxProjectionMatrix(nearPlane, projection);
        // The far plane at infinity.
        projection.Get(2, 2) = -0.999999f;
        // This makes w follow the view depth d. For a perspective matrix the depth is then
        // 0.999999 - 1.999999 * nearPlane / d, which is about -1 at the near plane and approaches
        // 0.999999 far away, so distance alone never clips the sky.
        projection.Get(3, 2) = -1.0f;
        projection.Get(2, 3) = -1.999999f * nearPlane;
        device.SetProjectionMatrix(projection);
        world.SetScale(Vector3f(scale, scale, scale));
    }
    // Moving the mesh with the camera keeps the sky from shifting as the camera travels.
    world.Get(0, 3) = position.x;
    world.Get(1, 3) = position.y;
    world.Get(2, 3) = position.z;
    device.SetWorldMatrix(world);

    SetupSun(camera, device);
    Shader* shader = material->GetShader();
    Vireshold::IntShader* parsed = shader != nullptr ? shader->GetParsedShader() : nullptr;
    // Six passes alone do not select the box: a shader with the per-face flag set still goes
    // through RenderAllFaces. So does a material without a parsed shader, for which that call
    // draws nothing.
    if (material->GetPassCount() == 6 && parsed != nullptr && !parsed->GetPerFaceFlag())
        for (int face = 0; face < 6; ++face)
            RenderSingleFace(material, face);
    else
        RenderAllFaces(material);

    device.SetWorldMatrix(savedWorld);
    device.SetViewMatrix(savedView);
    device.SetProjectionMatrix(savedProjection);
}
