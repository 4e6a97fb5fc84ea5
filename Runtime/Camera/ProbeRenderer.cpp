/*
 * Draws the scene, or the sky alone, into a probe's render texture through the probe manager's
 * hidden camera, then blurs or blends cube mip chains on the GPU. Rendering has to come before
 * convolving, since level 1 is blurred from level 0. The GPU passes share one pattern: a material
 * is set through a MaterialStateCache, values go into its property block, and RenderFace draws one
 * face and empties the block, so values are added again per face. The camera keeps its settings
 * between renders, so the cube path first undoes the rotation and orthographic view a quad render
 * leaves behind.
 */
#include "Runtime/Camera/ProbeRenderer.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"

// The vectors are not of unit length; a cube lookup uses just their direction. Each face keeps its
// own axis constant, so interpolation across the quad stays on that face.
const float kCubemapFaceCorners[6][4][3] = {
    {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}, {1, -1, 1}},
    {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}},
    {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},
    {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
    {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
    {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},
};

namespace proberendering
{
PPtr<Korva::Material> g_BlurMaterial;
PPtr<Korva::Material> g_CopyMaterial;
PPtr<Korva::Material> g_BlendMaterial;

// A missing mapper or shader gives null and leaves the cache unchanged, so a later call looks
// again. A material destroyed elsewhere resolves to null and is made anew.
Korva::Material* MaterialFor(PPtr<Korva::Material>& cached, const char* shaderName)
{
    if (Korva::Material* existing = cached)
        return existing;
    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader(shaderName) : nullptr;
    if (shader == nullptr)
        return nullptr;
    Korva::Material* material = Korva::Material::CreateMaterial(*shader, 61);
    cached = material;
    return material;
}

Vireshold::FastPropertyName Name(const char* text)
{
    Vireshold::FastPropertyName name;
    name.Init(text);
    return name;
}

struct Names
{
    Vireshold::FastPropertyName mainTex = Name("_MainTex");
    Vireshold::FastPropertyName texel = Name("_Texel");
    Vireshold::FastPropertyName level = Name("_Level");
    Vireshold::FastPropertyName scale = Name("_Scale");
    Vireshold::FastPropertyName radius = Name("_Radius");
    Vireshold::FastPropertyName texA = Name("_TexA");
    Vireshold::FastPropertyName texB = Name("_TexB");
    Vireshold::FastPropertyName value = Name("_value");
};

const Names& PropertyNames()
{
    static Names names;
    // One stale name causes all of them to be rebuilt, which relies on the names going stale
    // together.
    if (!names.mainTex.IsCurrent())
        names = Names();
    return names;
}

// The colour through 8 bits a channel, alpha forced to 255.
ColorRGBAf OpaqueBytes(const ColorRGBAf& color)
{
    // For example, 0.192 scales to 48.96, rounds to 49 and returns as 49/255, about 0.1922.
    auto byte = [](float v) { return (float)(int)std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f; };
    return ColorRGBAf(byte(color.r), byte(color.g), byte(color.b), 1.0f);
}

// A mode where culling empties every visible list: only the sky is drawn.
void CullNothing(const SceneNode*, const AABB*, IndexList& list, void*)
{
    list.size = 0;
}

// Gives the index of the 1 x 1 level, not the number of levels: 128 gives 7, so its full chain has
// 8. A size of 100 gives 6.
unsigned CountLevels(int size)
{
    unsigned levels = 0;
    while ((size >> levels) > 1)
        ++levels;
    return levels;
}

// The source level is a float so that the refinement can read between two levels. The depth is a
// reference and drops one step per face drawn, so it runs on across calls.
void CopyLevel(GfxDevice& device, MaterialStateCache& cache, Korva::Material* copy, RenderTexture* source,
               RenderTexture* destination, float sourceLevel, int destinationLevel, int faceMask, float& depth)
{
    const Names& names = PropertyNames();
    cache.SetMaterial(copy);
    for (int face = 0; face < 6; ++face)
    {
        if ((faceMask & (1 << face)) == 0)
            continue;
        cache.properties.AddPropertyTexture(names.mainTex, kTexDimCUBE, source->GetTextureID());
        cache.properties.AddPropertyFloat(names.level, sourceLevel);
        RenderFace(device, cache, destination, destinationLevel, face, depth);
        depth -= kProbeFaceDepthStep;
    }
}
}

// ----- the renderer -----------------------------------------------------------------------------------------------

ProbeRenderer::ProbeRenderer(RenderTexture* target, RenderTexture* scratch) : m_Target(target), m_Scratch(scratch)
{
}

ProbeRenderer::~ProbeRenderer()
{
    // The renderer owns both textures; one already destroyed resolves to null and is passed over.
    if (RenderTexture* target = m_Target)
        DestroySingleObject(target);
    if (RenderTexture* scratch = m_Scratch)
        DestroySingleObject(scratch);
}

// A null probe takes the cube path; a type that is neither quad nor cube draws nothing.
void ProbeRenderer::Render(ReflectionProbe* probe, int faceMask, bool occlusionCulling)
{
    if (probe != nullptr && probe->m_Type == kReflectionProbeTypeQuad)
        RenderQuad(*probe, occlusionCulling);
    else if (probe == nullptr || probe->m_Type == kReflectionProbeTypeCube)
        RenderCube(probe, faceMask, occlusionCulling);
}

void ProbeRenderer::RenderCube(ReflectionProbe* probe, int faceMask, bool occlusionCulling)
{
    RenderTexture* target = m_Target;
    ReflectionProbes* manager = GetReflectionProbesPtr();
    Camera* camera = manager != nullptr ? manager->GetCamera() : nullptr;
    if (target == nullptr || camera == nullptr)
        return;
    // Colour may be discarded only when all six faces (mask 63) are redrawn; with a partial mask
    // the other faces may hold earlier results.
    if (faceMask == 63)
        target->DiscardContents(true, false);
    target->DiscardContents(false, true);
    Transform* transform = camera->GetGameObject().QueryComponentTransform();
    transform->SetRotation(Quaternionf::identity());
    camera->SetOrthographic(false);
    // This is a counter, so the decrement at the end must be reached; an early return in between
    // would leave the sun disabled.
    ++Skybox::m_DisableSun;
    if (probe == nullptr)
    {
        transform->SetPosition(Vector3f::zero);
        camera->SetClearFlags(Camera::kSkybox);
        camera->SetAspect(1.0f);
        camera->StandaloneRenderToCubemap(target, faceMask, &proberendering::CullNothing, nullptr);
    }
    else
    {
        QualitySettings* quality = GetQualitySettingsPtr();
        // The shadow distance belongs to the shared quality settings, not the camera, so it is put
        // back after the render to keep the probe's value out of other views.
        const float savedDistance = quality != nullptr ? quality->GetCurrent().shadowDistance : 0.0f;
        if (quality != nullptr)
            quality->SetShadowDistanceTemporarily(probe->m_ShadowDistance);
        transform->SetPosition(probe->GetPosition());
        camera->SetNear(probe->m_NearClip);
        camera->SetFar(probe->m_FarClip);
        camera->SetClearFlags(probe->m_ClearFlags);
        const ColorRGBAf opaque = proberendering::OpaqueBytes(probe->m_BackGroundColor);
        camera->SetBackgroundColor(opaque);
        camera->SetCullingMask(probe->m_CullingMask);
        camera->SetAspect(1.0f);
        camera->SetUseOcclusionCulling(occlusionCulling);
        camera->StandaloneRenderToCubemap(target, faceMask);
        if (quality != nullptr)
            quality->SetShadowDistanceTemporarily(savedDistance);
    }
    --Skybox::m_DisableSun;
}

void ProbeRenderer::RenderQuad(ReflectionProbe& probe, bool occlusionCulling)
{
    RenderTexture* target = m_Target;
    ReflectionProbes* manager = GetReflectionProbesPtr();
    Camera* camera = manager != nullptr ? manager->GetCamera() : nullptr;
    Transform* probeTransform = probe.GetTransform();
    if (target == nullptr || camera == nullptr || probeTransform == nullptr)
        return;
    const Matrix4x4f m = probeTransform->GetLocalToWorldMatrixNoScale();
    const Vector3f s = probeTransform->GetWorldScaleLossy();
    Transform* transform = camera->GetGameObject().QueryComponentTransform();
    // Places the near plane on the probe itself: with a near clip of 0.3 the camera stands 0.3
    // along the probe's +Z and looks along its -Z.
    transform->SetPosition(probe.GetPosition() + m.GetAxisZ() * probe.m_NearClip);
    const Vector3f forward = -m.GetAxisZ();
    const Vector3f up = -m.GetAxisY();
    Matrix4x4f look;
    // With both axes negated, up x forward is the probe's own +X. The basis is thus a half turn
    // about X, a proper rotation that a quaternion can hold.
    look.SetBasis(Cross(up, forward), up, forward);
    Quaternionf q;
    MatrixToQuaternion(look, q);
    transform->SetRotation(q);

    QualitySettings* quality = GetQualitySettingsPtr();
    const float savedDistance = quality != nullptr ? quality->GetCurrent().shadowDistance : 0.0f;
    if (quality != nullptr)
        quality->SetShadowDistanceTemporarily(probe.m_ShadowDistance);
    camera->SetNear(probe.m_NearClip);
    camera->SetFar(probe.m_FarClip);
    camera->SetClearFlags(probe.m_ClearFlags);
    const ColorRGBAf opaque = proberendering::OpaqueBytes(probe.m_BackGroundColor);
    camera->SetBackgroundColor(opaque);
    camera->SetCullingMask(probe.m_CullingMask);
    camera->SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    camera->SetOrthographic(true);
    // The floor of 0.01 keeps a zero scale from causing a division by zero in the aspect. A scale
    // of (4, 2) gives size 2 and aspect 2.
    camera->SetOrthographicSize(std::max(0.01f, s.y));
    camera->SetAspect(std::max(0.01f, s.x) / std::max(0.01f, s.y));
    camera->SetUseOcclusionCulling(occlusionCulling);
    camera->SetTargetTexture(target);
    camera->StandaloneRender(Camera::kRenderFlagSetRenderTarget, nullptr, std::string());
    // Detached because the camera is shared and later renders must not land in this texture.
    camera->SetTargetTexture(nullptr);
    if (quality != nullptr)
        quality->SetShadowDistanceTemporarily(savedDistance);
}

void ProbeRenderer::Convolve(bool useExistingLevels, int faceMask, unsigned firstLevel, unsigned lastLevel,
                             bool finalPass)
{
    RenderTexture* target = m_Target;
    if (target == nullptr || !target->GetMipMap())
        return;
    CubemapGPUConvolution(target, m_Scratch, useExistingLevels, faceMask, firstLevel, lastLevel, finalPass);
}

// ----- face drawing -----------------------------------------------------------------------------------------------

MaterialStateCache::MaterialStateCache(GfxDevice& d) : device(&d)
{
}

// The pass is not set again for an unchanged material, so nothing else may set a pass while a
// cache is in use. The channels come from the pass, and RenderFace needs them.
void MaterialStateCache::SetMaterial(Korva::Material* next)
{
    if (next == material)
        return;
    material = next;
    channels = next != nullptr ? next->SetPass(0, *Vireshold::g_SharedPassContext) : nullptr;
}

// Needs a material and its properties in the cache beforehand. It changes the device matrices and
// leaves the face active, so callers restore the matrices and deactivate the target when done.
void RenderFace(GfxDevice& device, MaterialStateCache& cache, RenderTexture* target, int mipLevel, int face,
                float depth)
{
    RenderTexture::SetActive(target, mipLevel, face);
    // The quad covers the whole face, so the red is overdrawn; on tiled GPUs a clear avoids
    // loading the old contents.
    if (gGraphicsCaps.hasTiledGPUClear || gGraphicsCaps.bindFramebufferImmediately)
    {
        const float red[4] = {1.0f, 0.0f, 0.0f, 0.0f};
        device.Clear(kGfxClearColor, red, 1.0f, 0);
    }
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
    device.SetMaterialProperties(cache.properties);
    cache.properties.Clear();
    static const float kPositions[4][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
    // dx_coord corners come in the order (0,0), (1,0), (1,1), (0,1).
    static const int kCornerOf[4] = {0, 3, 2, 1};
    device.ImmediateBegin(kPrimitiveQuads, cache.channels);
    for (int i = 0; i < 4; ++i)
    {
        // Vertex 1 at (0,1) takes corner 3, which on face 0 is the direction (1, -1, 1).
        const float* direction = kCubemapFaceCorners[face][kCornerOf[i]];
        device.ImmediateTexCoordAll(direction[0], direction[1], direction[2]);
        device.ImmediateVertex(kPositions[i][0], kPositions[i][1], depth);
    }
    device.ImmediateEnd();
}

// Approximates log2(t) - 1 by straight pieces between powers of two. For size 128 and last level
// 7, level 1 gives t = 256 x (1/7)^1.5, about 13.82; the largest step not above it is 8 (k = 5),
// so the result is 2 + 5.82/8, about 2.73.
float ProbeRefinementSourceLevel(unsigned level, unsigned lastLevel, int size)
{
    const int m = size >> level;
    if (m < 2)
        return 7.0f;
    const float x = lastLevel != 0 ? (float)level / (float)lastLevel : 0.0f;
    const float p = std::pow(x, 1.5f);
    const float t = p * 2.0f * (float)size;
    for (int k = 10; k >= 2; --k)
    {
        const float step = std::ldexp(1.0f, k - 2);
        if (step <= t)
            return (float)(k - 3) + (t - step) / step;
    }
    return 0.0f;
}

// Blurs by alternating between two textures, then either refines the chain or copies the odd
// levels back. The level range and face mask let the work be spread over calls. A result of 1
// needs face 5 (bit 32) in the mask, so a caller drawing face by face should draw that one last.
int CubemapGPUConvolution(RenderTexture* target, RenderTexture* scratch, bool useExistingLevels, int faceMask,
                          unsigned firstLevel, unsigned lastLevel, bool finalPass)
{
    if (target == nullptr || scratch == nullptr)
        return -1;
    Korva::Material* blur = proberendering::MaterialFor(proberendering::g_BlurMaterial, "Hidden/CubeBlur");
    Korva::Material* copy = proberendering::MaterialFor(proberendering::g_CopyMaterial, "Hidden/CubeCopy");
    if (blur == nullptr || copy == nullptr)
        return -1;
    const proberendering::Names& names = proberendering::PropertyNames();
    target->SetFilterMode(0);
    scratch->SetFilterMode(0);
    target->ApplySettings();
    scratch->ApplySettings();
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();
    // Opens a frame only when none is open, and later closes only the one opened here.
    const bool beganFrame = !device.GetInsideFrame();
    if (beganFrame)
        device.BeginFrame();

    const int s = target->GetWidth();
    const unsigned last1x1 = proberendering::CountLevels(s);
    MaterialStateCache cache(device);
    float depth = kProbeFaceStartDepth;
    // One over the width of level 1, doubled per level: 128 gives 1/64, then 1/32. The doubling
    // sits in the loop header so that skipped levels count too.
    float texel = s >= 2 ? 1.0f / (float)(s >> 1) : 1.0f;
    bool reachedOne = false;
    for (unsigned level = 1; (s >> level) >= 1; ++level, texel *= 2.0f)
    {
        if (level > lastLevel)
            break;
        if (level < firstLevel)
        {
            // An even first level reads its source from the scratch. With firstLevel 4, level 3 is
            // therefore copied there first, unless the caller says the existing levels can be
            // used.
            if (scratch != target && level == firstLevel - 1 && (level & 1) != 0 && !useExistingLevels)
                proberendering::CopyLevel(device, cache, copy, target, scratch, (float)level, (int)level, faceMask,
                                          depth);
            continue;
        }
        // Odd levels go to the scratch and even ones to the target, each read from where the level
        // before was written. With two distinct textures, no blur reads the texture it writes.
        RenderTexture* source = (level & 1) == 0 ? scratch : target;
        RenderTexture* destination = (level & 1) == 0 ? target : scratch;
        cache.SetMaterial(blur);
        for (int face = 0; face < 6; ++face)
        {
            if ((faceMask & (1 << face)) == 0)
                continue;
            cache.properties.AddPropertyTexture(names.mainTex, kTexDimCUBE, source->GetTextureID());
            cache.properties.AddPropertyFloat(names.texel, texel);
            cache.properties.AddPropertyFloat(names.scale, 1.0f);
            cache.properties.AddPropertyFloat(names.radius, 3.0f);
            cache.properties.AddPropertyFloat(names.level, (float)(level - 1));
            RenderFace(device, cache, destination, (int)level, face, depth);
            depth -= kProbeFaceDepthStep;
        }
        if ((s >> level) == 1)
            reachedOne = true;
    }

    int result = 0;
    if (reachedOne && finalPass)
    {
        // Completes the scratch, which already holds the odd levels blurred above. For size 128
        // and firstLevel 1, this copies levels 0, 2, 4 and 6.
        for (unsigned level = 0; level <= last1x1; ++level)
            if (level < firstLevel || (level & 1) == 0)
                proberendering::CopyLevel(device, cache, copy, target, scratch, (float)level, (int)level, faceMask,
                                          depth);
        scratch->SetFilterMode(2);
        scratch->ApplySettings();
        // Starts at 1, so the target's level 0 keeps the sharp image. The scratch must be complete
        // by now, since the levels read differ from the level written.
        for (unsigned level = 1; level <= last1x1; ++level)
            proberendering::CopyLevel(device, cache, copy, scratch, target,
                                      ProbeRefinementSourceLevel(level, last1x1, s), (int)level, faceMask, depth);
        result = (faceMask & 32) != 0 ? 1 : 0;
    }
    else
    {
        unsigned lastCopied = 0;
        // Even levels are in the target already, so just the odd ones are brought back.
        if (scratch != target)
            for (unsigned level = 1; level <= last1x1 && level <= lastLevel; level += 2)
            {
                if (level < firstLevel)
                    continue;
                proberendering::CopyLevel(device, cache, copy, scratch, target, (float)level, (int)level, faceMask,
                                          depth);
                lastCopied = level;
            }
        // A size of 1 has last level 0, equal to the initial lastCopied, so s > 1 keeps that from
        // counting as a finished chain.
        result = scratch != target && s > 1 && lastCopied == last1x1 && (faceMask & 32) != 0 ? 1 : 0;
    }

    RenderTexture::SetActive(nullptr);
    if (result == 1)
    {
        target->SetFilterMode(2);
        target->ApplySettings();
    }
    device.SetWorldMatrix(savedWorld);
    device.SetViewMatrix(savedView);
    device.SetProjectionMatrix(savedProjection);
    if (beganFrame)
        device.EndFrame();
    return result;
}

// Fails before touching the device if an input is missing. Both sources are read at the level
// being written; a 128 target with mip maps takes 8 levels x 6 faces, 48 draws.
bool CubemapGPUBlend(Texture* a, Texture* b, float t, RenderTexture* target)
{
    Korva::Material* blend = proberendering::MaterialFor(proberendering::g_BlendMaterial, "Hidden/CubeBlend");
    if (blend == nullptr || target == nullptr || a == nullptr || b == nullptr)
        return false;
    const proberendering::Names& names = proberendering::PropertyNames();
    t = std::clamp(t, 0.0f, 1.0f);
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();
    const bool beganFrame = !device.GetInsideFrame();
    if (beganFrame)
        device.BeginFrame();
    MaterialStateCache cache(device);
    cache.SetMaterial(blend);
    const int levels = target->GetMipMap() ? (int)proberendering::CountLevels(target->GetWidth()) + 1 : 1;
    for (int level = 0; level < levels; ++level)
        for (int face = 0; face < 6; ++face)
        {
            cache.properties.AddPropertyTexture(names.texA, kTexDimCUBE, a->GetTextureID());
            cache.properties.AddPropertyTexture(names.texB, kTexDimCUBE, b->GetTextureID());
            cache.properties.AddPropertyFloat(names.value, t);
            cache.properties.AddPropertyFloat(names.level, (float)level);
            RenderFace(device, cache, target, level, face, kProbeFaceStartDepth);
        }
    RenderTexture::SetActive(nullptr);
    device.SetWorldMatrix(savedWorld);
    device.SetViewMatrix(savedView);
    device.SetProjectionMatrix(savedProjection);
    if (beganFrame)
        device.EndFrame();
    return true;
}

void CleanupProbeRendererMaterials()
{
    for (PPtr<Korva::Material>* cached :
         {&proberendering::g_BlurMaterial, &proberendering::g_CopyMaterial, &proberendering::g_BlendMaterial})
    {
        // The handle is reset as well, so the next use makes a new material.
        if (Korva::Material* material = *cached)
            DestroySingleObject(material);
        *cached = PPtr<Korva::Material>();
    }
}
