/*
 * Keeps a list of flare slots and, for each registered camera, a parallel list of fade values, and
 * draws the visible flares as camera-space quads. Flare holds the image data and is found by
 * instance ID, so a slot never keeps a pointer to it. FlareLayer registers its camera with the
 * manager, and a camera without registration draws no flares. RenderFlares first calls Update,
 * which moves the current camera's fades according to viewport and raycast tests, then writes and
 * draws one chunk of quads per flare. Slot indexes serve as handles, so both lists must keep the
 * same length and order.
 */
#include "Runtime/Camera/Flare.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

IMPLEMENT_CLASS(FlareLayer)

namespace flares
{
const int kLinearSpace = 1;
// A directional flare has no distance of its own, so its occlusion ray stops here; a collider
// farther away does not hide it.
const float kDirectionalRayLength = 10000.0f;

// The field order and size are what the vertex declaration reads from the buffer: 12 bytes of
// position, 4 of colour and 8 of texture coordinates.
struct FlareVertex
{
    Vector3f position;
    ColorRGBA32 color;
    float uv[2];
};
static_assert(sizeof(FlareVertex) == 24, "position, colour, one texture coordinate");

// Live flares by instance ID; odd IDs counting down, never met by the registry's even ones.
std::vector<Flare*>& LiveFlares()
{
    // Being local to the function, the list is built at first use, so a flare constructed during
    // static initialisation already finds it.
    static std::vector<Flare*> flares;
    return flares;
}
// Zero is never handed out, which lets a slot store 0 for having no flare.
int g_NextFlareID = -1;

// Created by FlareManager::Get and null again after Cleanup. Code that must not create the manager
// tests this pointer instead of calling Get.
FlareManager* g_Manager = nullptr;

// The flare's brightness into gamma space: the sRGB curve from 0.0031308 up to 1, a plain power from 1 on, the
// value itself below.
float BrightnessToGamma(float b)
{
    if (b < 0.0031308f)
        return b;
    // 0.5 becomes about 0.735. This curve and the power below both give 1 at b = 1, so a
    // brightness passing 1 makes no jump; 2 becomes about 1.37.
    if (b < 1.0f)
        return 1.055f * std::pow(b, 1.0f / 2.4f) - 0.055f;
    return std::pow(b, 1.0f / 2.2f);
}

// The inverse curve: 0.5 becomes about 0.214. WriteFlareQuads clamps its input to 0..1, so from
// there the last power is reached just at 1, where it returns 1.
float SRGBToLinear(float c)
{
    if (c <= 0.04045f)
        return c / 12.92f;
    if (c < 1.0f)
        return std::pow((c + 0.055f) / 1.055f, 2.4f);
    return std::pow(c, 2.2f);
}

// Clamping comes before the cast, so a colour brightened past 1 saturates at 255 instead of
// wrapping. Halves round away from zero: 0.5 gives 127.5 and then 128.
uint8_t ToByte(float c)
{
    return (uint8_t)std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f);
}

Camera* CurrentCamera()
{
    RenderManager* manager = GetRenderManagerPtr();
    return manager != nullptr ? manager->GetCurrentCameraPtr() : nullptr;
}

// Writes the flare's quads (four vertices an element) and returns how many vertices were written.
uint32_t WriteFlareQuads(Flare& flare, Texture* texture, const Vector3f& p, float b, const ColorRGBAf& lightColor,
                         FlareVertex* out)
{
    // A negative value means not computed yet. The result is stored in the flare, so later draws
    // reuse it.
    if (flare.m_HalfTexelX < 0.0f || flare.m_HalfTexelY < 0.0f)
    {
        flare.m_HalfTexelX = texture != nullptr ? texture->GetTexelSizeX() * 0.5f : 0.0f;
        flare.m_HalfTexelY = texture != nullptr ? texture->GetTexelSizeY() * 0.5f : 0.0f;
    }
    Vector2f d(p.x, p.y);
    const float lengthSquared = d.x * d.x + d.y * d.y;
    // A flare within about 0.003 units of the view axis has no usable direction, and normalising
    // it would divide by almost nothing, so a fixed horizontal direction is used.
    if (lengthSquared <= 1e-5f)
        d = Vector2f(1.0f, 0.0f);
    else
    {
        const float length = std::sqrt(lengthSquared);
        d = Vector2f(d.x / length, d.y / length);
    }
    const Vector2f dPerpendicular(-d.y, d.x);
    // Fog is applied before the gamma conversion and before the size is computed, so it dims the
    // flare and also shrinks its zooming elements.
    if (flare.m_UseFog)
        if (const RenderSettings* settings = GetRenderSettingsPtr())
            b *= 1.0f - settings->CalcFogFactor(p.z);
    const float gammaBrightness = BrightnessToGamma(b);
    const bool linear = GetActiveColorSpace() == kLinearSpace;

    uint32_t written = 0;
    for (const Flare::Element& element : flare.m_Elements)
    {
        const float t = element.position;
        // Elements lie on the line from the flare through the view axis at unchanged depth:
        // position 0 is at the flare, 1 on the axis, and beyond 1 on the opposite side. With p.x =
        // 4, a position of 1.5 gives x = -2.
        const Vector3f centre(p.x * (1.0f - t), p.y * (1.0f - t), p.z);
        // Half the quad's side. Scaling by depth cancels the perspective division, so the size on
        // screen does not depend on distance. Size 10 at a depth of magnitude 50 gives 5, and a
        // zooming element at brightness 0.5 gives 2.5.
        const float h = element.size * p.z * (element.zoom ? b * 0.01f : 0.01f);
        Vector2f corners[4];
        if (element.rotate)
        {
            // 1.4 is close to the square root of 2, the ratio of half diagonal to half side, so
            // the rotated quad is nearly as large as the upright one. Its corners lie on the
            // flare's direction and on the perpendicular.
            const float r = 1.4f * h;
            corners[0] = Vector2f(-r * d.x, -r * d.y);
            corners[1] = Vector2f(-r * dPerpendicular.x, -r * dPerpendicular.y);
            corners[2] = Vector2f(r * d.x, r * d.y);
            corners[3] = Vector2f(r * dPerpendicular.x, r * dPerpendicular.y);
        }
        else
        {
            corners[0] = Vector2f(-h, -h);
            corners[1] = Vector2f(h, -h);
            corners[2] = Vector2f(h, h);
            corners[3] = Vector2f(-h, h);
        }
        ColorRGBAf color;
        if (element.useLightColor)
        {
            color = ColorRGBAf(lightColor.r * element.color.r, lightColor.g * element.color.g,
                               lightColor.b * element.color.b, lightColor.a * element.color.a);
            // With the light's colour, brightness scales the element only if it fades; otherwise
            // it keeps its full colour for as long as the flare is drawn at all. Elements with
            // their own colour are always scaled.
            if (element.fade)
                color = ColorRGBAf(color.r * gammaBrightness, color.g * gammaBrightness, color.b * gammaBrightness,
                                   color.a * gammaBrightness);
        }
        else
            color = ColorRGBAf(element.color.r * gammaBrightness, element.color.g * gammaBrightness,
                               element.color.b * gammaBrightness, element.color.a * gammaBrightness);
        // The products above are formed in gamma space and converted last: 0.5 becomes 0.214,
        // stored as 55. Alpha is not a colour and stays unconverted.
        if (linear)
        {
            color.r = SRGBToLinear(std::clamp(color.r, 0.0f, 1.0f));
            color.g = SRGBToLinear(std::clamp(color.g, 0.0f, 1.0f));
            color.b = SRGBToLinear(std::clamp(color.b, 0.0f, 1.0f));
        }
        const ColorRGBA32 bytes(ToByte(color.r), ToByte(color.g), ToByte(color.b), ToByte(color.a));
        float u0, v0, u1, v1;
        Flare::GetImageCell(flare.m_TextureLayout, element.imageIndex, flare.m_HalfTexelX, flare.m_HalfTexelY, u0,
                            v0, u1, v1);
        // The order follows the corners above, which run the same way round in both branches, so
        // the image is not mirrored by rotation.
        const float uvs[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
        for (int i = 0; i < 4; ++i)
        {
            // The caller provides room for four vertices per element; nothing here checks the
            // bound.
            FlareVertex& v = out[written++];
            v.position = Vector3f(centre.x + corners[i].x, centre.y + corners[i].y, centre.z);
            v.color = bytes;
            v.uv[0] = uvs[i][0];
            v.uv[1] = uvs[i][1];
        }
    }
    return written;
}

// The runtime's clean-up: the material is an object of the registry, so the manager goes before the registry.
// Sorted after every entry of order 0, so it runs first.
RegisterRuntimeInitializeAndCleanup s_FlareManagerShutdown(nullptr, &FlareManager::Cleanup, 1);
}

// ----- the flare --------------------------------------------------------------------------------------------------

Flare::Flare() : m_InstanceID(flares::g_NextFlareID)
{
    // The initialiser has already taken the current number, so the first flare gets -1 and the
    // next -3.
    flares::g_NextFlareID -= 2;
    flares::LiveFlares().push_back(this);
}

// The list holds plain pointers, so a flare must leave it here, or FindByInstanceID would read a
// destroyed object.
Flare::~Flare()
{
    std::vector<Flare*>& live = flares::LiveFlares();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

// A linear search over the live flares. An ID whose flare has been destroyed yields null, which is
// how RenderFlares skips slots that outlive their flare.
Flare* Flare::FindByInstanceID(int instanceID)
{
    if (instanceID == 0)
        return nullptr;
    for (Flare* flare : flares::LiveFlares())
        if (flare->m_InstanceID == instanceID)
            return flare;
    return nullptr;
}

// Turns an image index into UV bounds. Layouts 0 and 1 give image 0 the upper half and divide the
// lower half: layout 0 into 2 by 2 cells, layout 1 into two cells at the left and smaller ones in
// two columns at the right. From layout 2 on, the texture is an even grid of layout - 1 cells a
// side. Negative indexes count as 0, and large ones are not wrapped.
void Flare::GetImageCell(int layout, int imageIndex, float halfTexelX, float halfTexelY, float& u0, float& v0,
                         float& u1, float& v1)
{
    // The cell from the top left corner of the texture, rows going down.
    float x = 0.0f, y = 0.0f, w = 1.0f, h = 1.0f;
    const int k = std::max(imageIndex, 0);
    if (layout == 0 || layout == 1)
    {
        if (k == 0)
            h = 0.5f;
        else if (layout == 0)
        {
            w = 0.5f;
            h = 0.25f;
            // Image 4 gives column 3 % 2 = 1 and row 3 / 2 = 1, so x = 0.5 and y = 0.75.
            x = (float)((k - 1) % 2) * 0.5f;
            y = 0.5f + (float)((k - 1) / 2) * 0.25f;
        }
        else if (k <= 2)
        {
            w = 0.5f;
            h = 0.25f;
            y = 0.5f + (float)(k - 1) * 0.25f;
        }
        else
        {
            w = 0.25f;
            h = 0.125f;
            // Images 3 and up fill the right half row by row: image 6 has column 1 and row 1, so x
            // = 0.75 and y = 0.625.
            x = 0.5f + (float)((k - 3) % 2) * 0.25f;
            y = 0.5f + (float)((k - 3) / 2) * 0.125f;
        }
    }
    else
    {
        // Layout 2 is the whole texture and layout 4 is 3 by 3, where image 5 has column 2 and row
        // 1.
        const int n = layout - 1;
        w = h = 1.0f / (float)n;
        x = (float)(k % n) * w;
        y = (float)(k / n) * h;
    }
    // The half-texel inset keeps bilinear filtering from blending in the neighbouring cell.
    u0 = x + halfTexelX;
    u1 = x + w - halfTexelX;
    // The cell is measured from the top but v grows upward, hence the flip. Without the inset, the
    // upper half with y = 0 and h = 0.5 gives v1 = 1 and v0 = 0.5.
    v1 = 1.0f - (y + halfTexelY);
    v0 = 1.0f - (y + h - halfTexelY);
}

// ----- the manager ------------------------------------------------------------------------------------------------

FlareManager& FlareManager::Get()
{
    if (flares::g_Manager == nullptr)
        flares::g_Manager = KORVA_NEW(FlareManager, kMemRenderer)();
    // Repeated on each call, so a shader that could not be found at first is picked up later.
    flares::g_Manager->FindMaterial();
    return *flares::g_Manager;
}

void FlareManager::Cleanup()
{
    if (flares::g_Manager == nullptr)
        return;
    // The material must be destroyed while the manager still exists, because its handle lives
    // there.
    if (Korva::Material* material = flares::g_Manager->m_Material)
        DestroySingleObject(material);
    KORVA_DELETE(flares::g_Manager, kMemRenderer);
    flares::g_Manager = nullptr;
}

void FlareManager::FindMaterial()
{
    // An ID alone is not enough: the handle must also yield an object, or a new material is
    // created.
    if (m_Material.GetInstanceID() != 0 && (Korva::Material*)m_Material != nullptr)
        return;
    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/Internal-Flare") : nullptr;
    BuiltinResourceManager* resources = GetBuiltinResourceManagerPtr();
    // The built-in resource is the fallback when the mapper is absent or does not know the name.
    // If both fail, m_Material is left alone and a later Get tries again.
    if (shader == nullptr && resources != nullptr)
        shader = static_cast<Shader*>(resources->GetResource(ClassID(Shader), "Internal-Flare.shader"));
    if (shader == nullptr)
        return;
    m_Material = Korva::Material::CreateMaterial(*shader, 61);
}

Korva::Material* FlareManager::GetMaterial() const
{
    return m_Material;
}

// Returns a slot index, reusing a freed slot before growing the list. Growing adds a value to each
// camera's fades too, which keeps the indexes parallel.
int FlareManager::AddFlare()
{
    for (size_t i = 0; i < m_Flares.size(); ++i)
        if (!m_Flares[i].used)
        {
            m_Flares[i].used = true;
            // The slot's earlier flare may have left a fade behind; without the reset the new one
            // would start partly visible.
            for (auto& camera : m_Fades)
                camera.second[i] = 0.0f;
            return (int)i;
        }
    m_Flares.push_back(FlareEntry());
    for (auto& camera : m_Fades)
        camera.second.push_back(0.0f);
    return (int)m_Flares.size() - 1;
}

// Stores the flare's current state for the next Update; a handle out of range is ignored. For a
// directional flare, position holds the direction in which the light travels, not a place.
void FlareManager::UpdateFlare(int handle, Flare* flare, const Vector3f& position, bool directional,
                               float brightness, const ColorRGBAf& color, float fadeSpeed, uint32_t layers,
                               uint32_t ignoredLayers)
{
    if (handle < 0 || handle >= (int)m_Flares.size())
        return;
    FlareEntry& entry = m_Flares[handle];
    entry.flare = flare != nullptr ? flare->GetInstanceID() : 0;
    entry.position = position;
    entry.directional = directional;
    entry.brightness = brightness;
    entry.color = color;
    entry.fadeSpeed = fadeSpeed;
    entry.ignoredLayers = ignoredLayers;
}

// The slot is only marked free. Erasing it would shift the later slots and break the handles that
// callers hold.
void FlareManager::DeleteFlare(int handle)
{
    if (handle >= 0 && handle < (int)m_Flares.size())
        m_Flares[handle].used = false;
}

// The pointer leads into m_Fades, so adding or removing a camera can invalidate it.
std::vector<float>* FlareManager::FadesOf(int cameraInstanceID)
{
    for (auto& camera : m_Fades)
        if (camera.first == cameraInstanceID)
            return &camera.second;
    return nullptr;
}

const std::vector<float>* FlareManager::GetFades(int cameraInstanceID) const
{
    return const_cast<FlareManager*>(this)->FadesOf(cameraInstanceID);
}

// A camera has at most one list. Adding it again starts its flares from black instead of making a
// second entry, which FadesOf would never reach.
void FlareManager::AddCamera(Camera& camera)
{
    const int id = camera.GetInstanceID();
    if (std::vector<float>* fades = FadesOf(id))
    {
        fades->assign(m_Flares.size(), 0.0f);
        return;
    }
    m_Fades.emplace_back(id, std::vector<float>(m_Flares.size(), 0.0f));
}

void FlareManager::RemoveCamera(int cameraInstanceID)
{
    m_Fades.erase(std::remove_if(m_Fades.begin(), m_Fades.end(),
                                 [cameraInstanceID](const std::pair<int, std::vector<float>>& camera) {
                                     return camera.first == cameraInstanceID;
                                 }),
                  m_Fades.end());
}

// Moves the current camera's fades one step towards 1 for visible flares and 0 for hidden ones.
// Other cameras keep their values until they are current themselves.
void FlareManager::Update()
{
    Camera* camera = flares::CurrentCamera();
    if (camera == nullptr || m_Flares.empty())
        return;
    std::vector<float>* fades = FadesOf(camera->GetInstanceID());
    if (fades == nullptr)
        return;
    // Outside play mode no frame time is used: a step is the full fade speed, so a speed of 1
    // shows the flare at once.
    float dt = 1.0f;
    if (IsWorldPlaying())
        if (const TimeManager* time = GetTimeManagerPtr())
            dt = time->GetDeltaTime();
    const Vector3f cameraPosition = camera->GetPosition();
    IRaycast* raycast = GetRaycastInterface();
    for (size_t i = 0; i < m_Flares.size() && i < fades->size(); ++i)
    {
        const FlareEntry& entry = m_Flares[i];
        if (!entry.used)
            continue;
        float target = 0.0f;
        // Going against the light's direction from the camera gives a point that projects to where
        // the source appears on screen. Such a flare has no real depth, so the far plane is not
        // applied to it.
        const Vector3f point = entry.directional ? cameraPosition - entry.position : entry.position;
        const Vector3f viewport = camera->WorldToViewportPoint(point);
        const bool inDepth = entry.directional || viewport.z < camera->GetFar();
        if (inDepth && viewport.x > 0.0f && viewport.x < 1.0f && viewport.y > 0.0f && viewport.y < 1.0f)
        {
            // Without a raycast interface nothing counts as blocking, and being inside the
            // viewport is enough.
            bool hit = false;
            if (raycast != nullptr)
            {
                Vector3f direction;
                float distance;
                if (entry.directional)
                {
                    direction = -entry.position;
                    distance = flares::kDirectionalRayLength;
                }
                else
                {
                    direction = entry.position - cameraPosition;
                    // The ray ends at the flare, so objects behind it do not hide it.
                    distance = Magnitude(direction);
                }
                const float length = Magnitude(direction);
                // A flare exactly at the camera has no direction to normalise, so the ray is left
                // out and the flare counts as unblocked.
                if (length > 0.0f)
                {
                    RaycastHit result;
                    // The complement turns ignored layers into the layers to hit: ignoring 4
                    // clears bit 2 and leaves the others set.
                    hit = raycast->Raycast(Ray(cameraPosition, direction / length), distance,
                                           (int)~entry.ignoredLayers, result);
                }
            }
            if (!hit)
                target = 1.0f;
        }
        const float fadeIn = entry.fadeSpeed * dt;
        // Fading out takes twice as long. With speed 3 and a frame of 0.02 s the steps are 0.06
        // and 0.03, about 17 frames in and 34 out.
        const float fadeOut = fadeIn * 0.5f;
        float& fade = (*fades)[i];
        // The limits stop the value exactly at the target, so it cannot overshoot and swing around
        // it.
        if (fade < target)
            fade = std::min(fade + fadeIn, target);
        else if (fade > target)
            fade = std::max(fade - fadeOut, target);
    }
}

void FlareManager::RenderFlares()
{
    Korva::Material* material = m_Material;
    Camera* camera = flares::CurrentCamera();
    if (material == nullptr || material->GetShader() == nullptr || camera == nullptr)
        return;
    // The fades advance here, once per call, so rendering a camera twice in a frame also fades its
    // flares twice as fast.
    Update();
    const std::vector<float>* fades = FadesOf(camera->GetInstanceID());
    // Leaving here needs no clean-up, as the device's matrices have not been touched yet.
    if (fades == nullptr)
        return;

    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();
    // WriteFlareQuads produces positions already in camera space, so the view matrix must not
    // transform them again.
    device.SetViewMatrix(Matrix4x4f::identity);
    const Matrix4x4f& worldToCamera = camera->GetWorldToCameraMatrix();
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    Vireshold::FastPropertyName textureName;
    textureName.Init("_FlareTexture");
    Texture* lastTexture = nullptr;
    const ChannelAssigns* channels = nullptr;
    DynamicVBO& vbo = device.GetDynamicVBO();
    for (size_t i = 0; i < m_Flares.size() && i < fades->size(); ++i)
    {
        const FlareEntry& entry = m_Flares[i];
        const float fade = (*fades)[i];
        Flare* flare = Flare::FindByInstanceID(entry.flare);
        if (!entry.used || fade <= 0.0f || flare == nullptr)
            continue;
        Vector3f p;
        // The direction is rotated without translation and negated to point at the source. For a
        // unit vector the point lies two near distances from the camera, 0.6 for a near plane of
        // 0.3.
        if (entry.directional)
            p = -(worldToCamera.MultiplyVector3(entry.position) * (2.0f * camera->GetNear()));
        else
            p = worldToCamera.MultiplyPoint3(entry.position);
        Texture* texture = flare->m_Texture;
        if (texture == nullptr || flare->m_Elements.empty())
            continue;
        // Consecutive flares with the same texture share one SetPass. After a failed pass channels
        // is null, so the next flare tries again.
        if (texture != lastTexture || channels == nullptr)
        {
            material->SetTexture(textureName, texture);
            channels = material->SetPass(0, passContext);
            lastTexture = texture;
        }
        if (channels == nullptr)
            continue;
        void* vertexMemory = nullptr;
        void* indexMemory = nullptr;
        const uint32_t count = (uint32_t)flare->m_Elements.size() * 4;
        // Quads need no index memory. If the buffer gives no chunk, just this flare is dropped.
        if (!vbo.GetChunk(sizeof(flares::FlareVertex), count, 0, kPrimitiveQuads, &vertexMemory, &indexMemory))
            continue;
        // Fade and brightness are multiplied here, so the fade also affects the size of zooming
        // elements.
        const uint32_t written = flares::WriteFlareQuads(*flare, texture, p, fade * entry.brightness, entry.color,
                                                         static_cast<flares::FlareVertex*>(vertexMemory));
        vbo.ReleaseChunk(written, 0);
        DefaultMeshVertexFormat format(1u | 4u | 8u);
        MeshVertexFormat* vertexFormat = format.GetVertexFormat();
        vbo.DrawChunk(*channels, vertexFormat != nullptr
                                     ? vertexFormat->GetVertexDeclaration(channels->GetSourceMap(), nullptr)
                                     : nullptr);
    }
    // Skipped flares use continue, not return, so the saved matrices are put back for whatever is
    // drawn next.
    device.SetViewMatrix(savedView);
    device.SetProjectionMatrix(savedProjection);
}

// ----- the layer --------------------------------------------------------------------------------------------------

void FlareLayer::AddToManager()
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Camera* camera = gameObject != nullptr ? gameObject->QueryComponent<Camera>() : nullptr;
    // Without a camera on the same game object nothing is registered and the stored ID does not
    // change.
    if (camera == nullptr)
        return;
    // The ID is kept so that removal does not have to find the camera component again.
    m_CameraID = camera->GetInstanceID();
    FlareManager::Get().AddCamera(*camera);
}

void FlareLayer::RemoveFromManager()
{
    // The global pointer is tested because Get would create a manager just to remove a camera from
    // it. Clearing the ID afterwards makes a second call do nothing.
    if (m_CameraID != 0 && flares::g_Manager != nullptr)
        flares::g_Manager->RemoveCamera(m_CameraID);
    m_CameraID = 0;
}
