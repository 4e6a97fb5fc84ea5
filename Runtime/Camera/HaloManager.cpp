/*
 * Keeps a list of halo records and draws the visible ones as camera-facing squares joined into one
 * triangle strip. Callers take a handle from AddHalo and pass it back to update or delete their
 * record, while the manager registers itself with the render manager on awake and leaves it on
 * clean-up. Drawing moves each record into camera space, drops those that are too close or on
 * layers the camera does not show, fades the colour and writes a fixed run of vertices. One draw
 * with an identity view matrix then covers them all.
 */
#include "Runtime/Camera/HaloManager.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"

IMPLEMENT_CLASS(HaloManager)
IMPLEMENT_OBJECT_SERIALIZE(HaloManager)

namespace halos
{
const int kLinearSpace = 1;

// The chunk is requested with this struct's size as its stride, so its layout must match the
// vertex format built for the draw.
struct HaloVertex
{
    Vector3f position;
    ColorRGBA32 color;
    float uv[2];
};
static_assert(sizeof(HaloVertex) == 24, "position, colour, one texture coordinate");

// Decodes one sRGB channel, with a straight segment near black and a power curve above it. For
// example 10 gives 0.0392 / 12.92 and rounds to 1, 128 gives about 0.216 and rounds to 55, and 255
// stays 255.
uint8_t SRGBToLinearByte(uint8_t value)
{
    const float c = value / 255.0f;
    float linear;
    if (c <= 0.04045f)
        linear = c / 12.92f;
    else if (c < 1.0f)
        linear = std::pow((c + 0.055f) / 1.055f, 2.4f);
    else
        linear = std::pow(c, 2.2f);
    return (uint8_t)std::lround(std::clamp(linear, 0.0f, 1.0f) * 255.0f);
}
}

HaloManager::HaloManager(MemLabelId label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
}

HaloManager::~HaloManager()
{
}

void HaloManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The flag keeps a repeated awake from registering twice. Without a render manager it stays
    // false, so a later awake tries again.
    if (!m_Registered)
        if (RenderManager* manager = GetRenderManagerPtr())
        {
            manager->AddCameraRenderable(this, kRenderQueue);
            m_Registered = true;
        }
}

void HaloManager::MainThreadCleanup()
{
    // Leaves the render manager before the base clean-up, so no pointer to this object stays in
    // its list.
    if (m_Registered)
        if (RenderManager* manager = GetRenderManagerPtr())
            manager->RemoveCameraRenderable(this);
    m_Registered = false;
    Super::MainThreadCleanup();
}

int HaloManager::AddHalo()
{
    Halo halo;
    // Records are only appended and erased, so handles rise along the list and stay unique within
    // it. A handle can come back: after 1, 2, 3, deleting 3 makes the next one 3 again, so callers
    // must forget a handle once they delete it.
    halo.handle = m_Halos.empty() ? 1 : m_Halos.back().handle + 1;
    m_Halos.push_back(halo);
    return halo.handle;
}

void HaloManager::UpdateHalo(int handle, const Vector3f& position, const ColorRGBA32& color, float size,
                             uint32_t layers)
{
    for (Halo& halo : m_Halos)
        if (halo.handle == handle)
        {
            halo.position = position;
            halo.color = color;
            halo.size = size;
            halo.layers = layers;
            return;
        }
}

void HaloManager::DeleteHalo(int handle)
{
    auto it = std::find_if(m_Halos.begin(), m_Halos.end(), [handle](const Halo& h) { return h.handle == handle; });
    if (it != m_Halos.end())
        m_Halos.erase(it);
}

bool HaloManager::FadeHaloColor(const ColorRGBA32& color, float depth, float size, ColorRGBA32& out)
{
    if (depth < size)
        return false;
    out = color;
    if (depth >= 2.0f * size)
        return true;
    // At depth 15 and size 10, k is round(127.5) = 128, and a channel of 200 becomes 200 * 129 >>
    // 8 = 100. Adding 1 to k makes the shift exact at the far end, where k = 255 leaves a channel
    // unchanged, while k = 0 at depth equal to size gives 0.
    const int k = (int)std::lround(255.0f * (depth / size - 1.0f));
    out.r = (uint8_t)((color.r * (k + 1)) >> 8);
    out.g = (uint8_t)((color.g * (k + 1)) >> 8);
    out.b = (uint8_t)((color.b * (k + 1)) >> 8);
    out.a = (uint8_t)((color.a * (k + 1)) >> 8);
    return true;
}

void HaloManager::RenderRenderable(const CullResults& results, Vireshold::ShaderPassContext& passContext)
{
    if (m_Halos.empty() || results.shaderReplaceData.replacementShader != nullptr)
        return;
    Korva::Material* material = m_Material;
    // Made on the first draw that needs it and then reused. The script mapper is asked first and
    // the built-in resources second; with neither, nothing is drawn and the next call tries again.
    if (material == nullptr)
    {
        ScriptMapper* mapper = GetScriptMapperPtr();
        Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/Internal-Halo") : nullptr;
        BuiltinResourceManager* resources = GetBuiltinResourceManagerPtr();
        if (shader == nullptr && resources != nullptr)
            shader = static_cast<Shader*>(resources->GetResource(ClassID(Shader), "Internal-Halo.shader"));
        if (shader == nullptr)
            return;
        material = Korva::Material::CreateMaterial(*shader, 61);
        m_Material = material;
    }
    RenderManager* renderManager = GetRenderManagerPtr();
    Camera* camera = renderManager != nullptr ? renderManager->GetCurrentCameraPtr() : nullptr;
    if (camera == nullptr)
        return;

    // The limit applies to records before culling, so hidden halos use it up too and records past
    // the first 3120 are not looked at. It keeps the strip to 3120 * 21 = 65520 vertices.
    const size_t count = std::min(m_Halos.size(), (size_t)kMaxHalosDrawn);
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertexMemory = nullptr;
    void* indexMemory = nullptr;
    if (!vbo.GetChunk(sizeof(halos::HaloVertex), (uint32_t)(count * kVerticesPerHalo), 0, kPrimitiveTriangleStrip,
                      &vertexMemory, &indexMemory))
        return;
    halos::HaloVertex* out = static_cast<halos::HaloVertex*>(vertexMemory);
    const unsigned cullingMask = camera->GetCullingMask();
    const Matrix4x4f& worldToCamera = camera->GetWorldToCameraMatrix();
    const bool linear = GetActiveColorSpace() == halos::kLinearSpace;
    size_t written = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const Halo& halo = m_Halos[i];
        const Vector3f v = worldToCamera.MultiplyPoint3(halo.position);
        const float s = halo.size;
        // The camera looks down negative z, so this drops a halo less than its own size in front
        // of the camera, or behind it.
        if (v.z > -s || (halo.layers & cullingMask) == 0)
            continue;
        ColorRGBA32 color;
        if (!FadeHaloColor(halo.color, -v.z, s, color))
            continue;
        // Converted after the fade, which works on the stored values. Alpha is left out because it
        // is not an sRGB-encoded channel.
        if (linear)
        {
            color.r = halos::SRGBToLinearByte(color.r);
            color.g = halos::SRGBToLinearByte(color.g);
            color.b = halos::SRGBToLinearByte(color.b);
        }
        // The centre is pulled towards the camera by a third of the size, which makes the halo a
        // shallow pyramid instead of a flat square.
        const halos::HaloVertex c = {Vector3f(v.x, v.y, v.z + 0.333f * s), color, {0.5f, 0.5f}};
        const halos::HaloVertex ring[8] = {
            {Vector3f(v.x - s, v.y, v.z), color, {0.0f, 0.5f}},     {Vector3f(v.x - s, v.y - s, v.z), color, {0.0f, 0.0f}},
            {Vector3f(v.x, v.y - s, v.z), color, {0.5f, 0.0f}},     {Vector3f(v.x + s, v.y - s, v.z), color, {1.0f, 0.0f}},
            {Vector3f(v.x + s, v.y, v.z), color, {1.0f, 0.5f}},     {Vector3f(v.x + s, v.y + s, v.z), color, {1.0f, 1.0f}},
            {Vector3f(v.x, v.y + s, v.z), color, {0.5f, 1.0f}},     {Vector3f(v.x - s, v.y + s, v.z), color, {0.0f, 1.0f}},
        };
        // C, C, L, C, BL, C, B, C, BR, C, R, C, TR, C, T, C, TL, C, L, C, C.
        halos::HaloVertex* w = out + written * kVerticesPerHalo;
        // One vertex, nine centre and ring pairs and two closing centres make 21. The ninth pair
        // repeats the left vertex to close the ring, giving eight real triangles. The doubled
        // centres at both ends make the triangles that join one halo to the next degenerate, so no
        // stray shape appears between them.
        int n = 0;
        w[n++] = c;
        for (int r = 0; r < 9; ++r)
        {
            w[n++] = c;
            w[n++] = ring[r % 8];
        }
        w[n++] = c;
        w[n++] = c;
        ++written;
    }
    // Released even when nothing was written, since the chunk was already taken. Only the vertices
    // actually filled are handed on.
    vbo.ReleaseChunk((uint32_t)(written * kVerticesPerHalo), 0);
    if (written == 0)
        return;

    // The vertices are already in camera space, so the view must be identity for the draw. The
    // device matrices are put back afterwards for whatever is drawn next.
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();
    device.SetViewMatrix(Matrix4x4f::identity);
    const ChannelAssigns* channels = material->SetPass(0, passContext);
    if (channels != nullptr)
    {
        DefaultMeshVertexFormat format(1u | 4u | 8u);
        MeshVertexFormat* vertexFormat = format.GetVertexFormat();
        vbo.DrawChunk(*channels, vertexFormat != nullptr
                                     ? vertexFormat->GetVertexDeclaration(channels->GetSourceMap(), nullptr)
                                     : nullptr);
    }
    device.SetViewMatrix(savedView);
    device.SetProjectionMatrix(savedProjection);
}

HaloManager* GetHaloManagerPtr()
{
    Object* manager = GetManagerFromContext(ManagerContext::kHaloManager);
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(HaloManager)))
        return nullptr;
    return static_cast<HaloManager*>(manager);
}

// Needs a halo manager in the context slot; callers that may run without one must use the pointer
// form.
HaloManager& GetHaloManager()
{
    return *GetHaloManagerPtr();
}
