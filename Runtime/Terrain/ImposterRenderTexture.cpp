/*
 * Lays out one strip of tree images when constructed, then redraws the whole strip whenever the
 * viewing camera has turned far enough. UpdateImposters decides between skipping, redrawing and
 * swapping textures; it clears the target once and calls UpdateImposter for each rectangle. Both
 * textures share one width, so the same rectangles fit either. The last drawn angles are the
 * shared state: they gate the next redraw and feed GetBillboardParams.
 */
#include "Runtime/Terrain/ImposterRenderTexture.h"

#include <algorithm>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Terrain/TreeDatabase.h"

namespace
{
const float kPi = 3.14159265358979323846f;
const float kStillAngle = 0.0017453292f; // 0.1 degree
const float kRadToDeg = 57.295776f;
const int kImposterHideFlags = 61;

int ImageWidth(const TreeDatabase::Prototype& prototype)
{
    // An aspect of 0.5 gives 128 pixels; trees wider than tall are capped at 256, matching the
    // aspect cap in UpdateImposter.
    return (int)(256.0f * std::min(prototype.m_TreeAspect, 1.0f));
}

// Into (−π, π].
float WrapAngle(float angle)
{
    // fmod keeps the sign and leaves a value within one turn of 0, so a single correction is
    // enough. A difference of 6.28 becomes about -0.003, so crossing the 0/360 degree seam does
    // not count as a turn.
    angle = std::fmod(angle, 2.0f * kPi);
    if (angle <= -kPi)
        angle += 2.0f * kPi;
    else if (angle > kPi)
        angle -= 2.0f * kPi;
    return angle;
}
}

int ImposterRenderTexture::ComputeTextureWidth(const std::vector<int>& imageWidths)
{
    // Widths 256 and 64 total 322, which is 66 above 256 and 190 below 512, so the result is 256.
    // A total of 384 is a tie and gives 512. With no images the halved candidate is 0, and the
    // final clamp raises it to 1.
    int total = 0;
    for (int width : imageWidths)
        total += width + 1;
    const int f = (int)((float)total + 0.5f);
    int g = 1;
    // The second condition stops the doubling before the shift could overflow an int.
    while (g < f && g < (1 << 30))
        g <<= 1;
    const int width = f - g / 2 < g - f ? g / 2 : g;
    return std::min(std::max(width, 1), (int)kMaximumWidth);
}

std::vector<Rectf> ImposterRenderTexture::ComputeAreas(const std::vector<int>& imageWidths, int textureWidth)
{
    float total = 0.0f;
    for (int width : imageWidths)
        total += (float)(width + 1);
    const float texel = 1.0f / (float)textureWidth;
    std::vector<Rectf> areas;
    float offset = 0.0f;
    for (int width : imageWidths)
    {
        // Shares are fractions of the padded total, so the strip is stretched or squeezed to the
        // texture width. For widths 128 and 256 the total is 386, and the first share is 128 /
        // 386, about 0.33.
        const float share = total > 0.0f ? (float)width / total : 0.0f;
        // One texel is trimmed from each side, leaving two between neighbours, so filtering at an
        // edge does not pick up the next tree.
        areas.push_back(Rectf(offset + texel, 0.0f, share - 2.0f * texel, 1.0f));
        offset += share;
    }
    return areas;
}

// The infinite start angles fail the isfinite test in UpdateImposters, so the first call cannot be
// taken for a still view. The rectangles are fixed here from the prototypes the database holds at
// this moment.
ImposterRenderTexture::ImposterRenderTexture(TreeDatabase& database)
    : m_Database(database), m_Camera(nullptr), m_Texture(nullptr), m_MipmappedTexture(nullptr),
      m_LastAngleX(std::numeric_limits<float>::infinity()), m_LastAngleY(std::numeric_limits<float>::infinity()),
      m_UseMipmapped(true), m_StillFrames(0), m_ImageHeight(kImageHeight), m_MaximumWidth(kMaximumWidth),
      m_CameraToWorld(Matrix4x4f::identity)
{
    std::vector<int> widths;
    for (const TreeDatabase::Prototype& prototype : m_Database.GetPrototypes())
        widths.push_back(ImageWidth(prototype));
    const int width = ComputeTextureWidth(widths);
    m_Areas = ComputeAreas(widths, width);
    m_Texture = CreateImposterRT(width, false);
    m_MipmappedTexture = CreateImposterRT(width, true);

    Korva::GameObject& cameraObject =
        CreateGameObjectWithHideFlags("Imposter Camera", true, kImposterHideFlags, "Transform", "Camera", nullptr);
    m_Camera = cameraObject.QueryComponent<Camera>();
    m_Camera->SetTargetTexture(GetTexture());
    m_Camera->SetClearFlags(Camera::kSolidColor);
    m_Camera->SetBackgroundColor(ColorRGBAf(0.2f, 0.2f, 0.2f, 0.0f));
    m_Camera->SetOrthographic(true);
    // With an empty culling mask and the component disabled, this camera draws nothing by itself;
    // UpdateImposter issues the draws by hand.
    m_Camera->SetCullingMask(0);
    m_Camera->SetEnabled(false);
}

ImposterRenderTexture::~ImposterRenderTexture()
{
    // The camera goes first because one of the two textures is its target.
    if (m_Camera != nullptr)
        DestroyObjectHighLevel(&m_Camera->GetGameObject());
    DestroySingleObject(m_Texture);
    DestroySingleObject(m_MipmappedTexture);
}

RenderTexture* ImposterRenderTexture::CreateImposterRT(int width, bool mipmaps)
{
    RenderTexture* texture = CreateObjectFromCode<RenderTexture>();
    texture->Reset();
    texture->SetHideFlags(kImposterHideFlags);
    texture->SetName("Tree Imposter Texture");
    texture->SetWidth(width);
    texture->SetHeight(m_ImageHeight);
    texture->SetColorFormat((RenderTextureFormat)0);
    texture->SetDepthFormat((DepthBufferFormat)1);
    texture->SetMipMap(mipmaps);
    texture->SetMipMapBias(-1.0f);
    texture->SetSRGBReadWrite(false);
    // Comes after the setters so that it sees the final size and formats.
    texture->AwakeFromLoad(kDefaultAwakeFromLoad);
    return texture;
}

// Works as a two-state switch. While the plain texture is in use, a turn redraws it and still
// frames are counted; after 16 of them the view is drawn into the mipmapped texture. The next turn
// resets the count and goes back to the plain one. The result reports only a texture swap, so a
// redraw into the same texture returns false.
bool ImposterRenderTexture::UpdateImposters(const Camera& camera)
{
    GfxDevice& device = GetGfxDevice();
    if (!device.GetInsideFrame())
        device.BeginFrame();
    const Vector3f euler = QuaternionToEuler(camera.GetGameObject().QueryComponentTransform()->GetRotation());
    bool changed = false;
    if (m_StillFrames < kStillFramesBeforeMipmaps || m_UseMipmapped)
    {
        // A texture not yet created has no images, so it is drawn even if the view has not moved.
        const bool created = GetTexture()->IsCreated();
        // The comparison is with the last drawn angles, not the last frame's, so a slow turn adds
        // up until it passes the threshold. Roll is not compared, since the images are drawn
        // without it.
        if (created && std::isfinite(m_LastAngleX) && std::isfinite(m_LastAngleY) &&
            std::fabs(WrapAngle(euler.x - m_LastAngleX)) < kStillAngle &&
            std::fabs(WrapAngle(euler.y - m_LastAngleY)) < kStillAngle)
        {
            ++m_StillFrames;
            return false;
        }
        if (created)
        {
            m_StillFrames = 0;
            if (m_UseMipmapped)
            {
                m_UseMipmapped = false;
                m_Camera->SetTargetTexture(m_Texture);
                changed = true;
            }
        }
    }
    else
    {
        m_UseMipmapped = true;
        m_Camera->SetTargetTexture(m_MipmappedTexture);
        changed = true;
    }

    m_LastAngleX = euler.x;
    m_LastAngleY = euler.y;
    Transform& transform = *m_Camera->GetGameObject().QueryComponentTransform();
    // The stored angles are in radians, while the transform takes degrees.
    transform.SetLocalEulerAngles(Vector3f(euler.x * kRadToDeg, euler.y * kRadToDeg, 0.0f));
    m_CameraToWorld = m_Camera->GetCameraToWorldMatrix();
    RenderManager& renderManager = GetRenderManager();
    Camera* previous = renderManager.GetCurrentCameraPtr();
    // Each UpdateImposter call leaves its own rectangle and kDontClear on the camera, so both are
    // set back here before the whole texture is cleared.
    m_Camera->SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    m_Camera->SetClearFlags(Camera::kSolidColor);
    renderManager.SetCurrentCamera(m_Camera);
    m_Camera->SetupRender(*Vireshold::g_SharedPassContext, 2);
    m_Camera->ClearNoSkybox(false);
    if (RenderSettings* settings = GetRenderSettingsPtr())
        settings->SetupAmbient();
    // The second bound covers a database that now has fewer prototypes than when the rectangles
    // were made.
    for (size_t i = 0; i < m_Areas.size() && i < m_Database.GetPrototypes().size(); ++i)
        UpdateImposter(m_Areas[i], (int)i);
    renderManager.SetCurrentCamera(previous);
    // Sets the interrupted camera up again, because the device state now belongs to the imposter
    // camera.
    if (previous != nullptr)
        previous->StandaloneSetup(*Vireshold::g_SharedPassContext);
    else
        RenderTexture::SetActive(nullptr);
    return changed;
}

void ImposterRenderTexture::UpdateImposter(const Rectf& area, int prototypeIndex)
{
    TreeDatabase::Prototype& prototype = m_Database.GetPrototypes()[(size_t)prototypeIndex];
    Mesh* mesh = prototype.m_Mesh;
    // A prototype without materials or mesh keeps its cleared, transparent rectangle.
    if (prototype.m_BillboardMaterials.empty() || mesh == nullptr)
        return;
    const float h = prototype.m_TreeHeight, w = prototype.m_TreeWidth;
    Transform& transform = *m_Camera->GetGameObject().QueryComponentTransform();
    // Backs off along the view direction by twice the tree's height plus width: 32 units for a
    // tree 10 high and 6 wide. The projection is orthographic, so the distance does not change the
    // image size.
    const Vector3f back = transform.TransformDirection(Vector3f(0.0f, 0.0f, -2.0f * (h + w)));
    transform.SetPosition(Vector3f(0.0f, prototype.m_TreeTop - h / 2.0f, 0.0f) + back);
    // The rectangles share one target, so clearing is left to UpdateImposters.
    m_Camera->SetClearFlags(Camera::kDontClear);
    m_Camera->SetNormalizedViewportRect(area);
    m_Camera->SetAspect(std::min(prototype.m_TreeAspect, 1.0f));
    // Half the larger extent, so a tree 4 high and 8 wide gets a view 8 units high and fits at
    // aspect 1.
    m_Camera->SetOrthographicSize(std::max(h, w) / 2.0f);
    m_Camera->SetupRender(*Vireshold::g_SharedPassContext, 2);
    for (size_t i = 0; i < prototype.m_BillboardMaterials.size(); ++i)
    {
        Korva::Material* material = prototype.m_BillboardMaterials[i];
        // Skips without compacting, because the material's index is also passed to DrawMesh.
        if (material == nullptr)
            continue;
        const int passes = material->GetPassCount();
        for (int pass = 0; pass < passes; ++pass)
        {
            if (!CheckShouldRenderPass(pass, *material))
                continue;
            const ChannelAssigns* channels = material->SetPass(pass, *Vireshold::g_SharedPassContext);
            if (channels != nullptr)
                DrawUtil::DrawMesh(*channels, *mesh, Vector3f::zero, Quaternionf::identity(), (int)i);
        }
    }
}

// Needs an earlier rendering, since the pitch starts as infinity. a grows from 0 for a level view
// to 1 at 90 degrees. b stays at 0.1 at low pitch and rises smoothly to 1 between 40 and 90
// degrees; at 65 degrees it is 0.5.
void ImposterRenderTexture::GetBillboardParams(float& a, float& b) const
{
    // Radians to degrees; a pitch stored as 350 then becomes -10.
    float d = m_LastAngleX * 0.5f / kPi * 360.0f;
    if (d > 90.0f)
        d -= 360.0f;
    a = 1.0f - std::cos(d / 360.0f * 2.0f * kPi);
    const float absolute = std::fabs(d);
    b = 0.0f;
    if (absolute >= 40.0f)
    {
        const float x = std::min(std::max((absolute - 40.0f) / 50.0f, 0.0f), 1.0f);
        b = x * x * (3.0f - 2.0f * x);
    }
    b = std::max(b, 0.1f);
}
