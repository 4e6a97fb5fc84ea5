/*
 * Draws the camera's objects in three steps: a base pass writes a normals buffer, depth and
 * stencil bits, a lighting pass accumulates lights in a screen-size buffer, and a final pass draws
 * the objects again reading it. DoPrePassRenderLoop sorts the list and runs the steps in that
 * order. The base pass stores the chosen sub-shader in each object it takes, which the final pass
 * relies on, and copies the others to a list for the forward loop. The stencil bits written first
 * decide which pixels a light may touch; the shadow receivers' bounds gathered alongside feed the
 * shadow maps.
 */
#include "Runtime/Camera/RenderLoops/PrePassRenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/RenderLoops/BatchRenderer.h"
#include "Runtime/Camera/RenderLoops/BuiltinParamCaches.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderQueueHelpers.h"
#include "Runtime/Camera/RenderLoops/ReplacementRenderLoop.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/CommandBuffer/RenderEventsContext.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/LightProbeUtils.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/TestProbe.h"

namespace prepass
{
uint32_t DistanceBucket(float distance)
{
    uint32_t bits;
    std::memcpy(&bits, &distance, sizeof(bits));
    return bits >> 24;
}

// The realtime index sits in the upper half and so outranks the baked one when keys are compared;
// objects with the same pair get the same key and end up next to each other.
uint32_t LightmapKey(const LightmapIndices& indices)
{
    return ((uint32_t)indices.realtime << 16) | indices.baked;
}

// A missing object counts as id 0, so the sorter can compare materials without testing for null.
int InstanceIDOf(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}

// Sub-shader lookups by render path of a parsed shader.
const int kPathPrePass = 3;
// Both path numbers are bit positions in a sub-shader's render path mask: path 3 is tested as 1 <<
// 3.
const int kPathForward = 2;

// The order must match kPropertyNames entry by entry, since Name uses the same index for both
// arrays; kNameCount stays last because it sizes them.
enum NameIndex
{
    kNameLightPos,
    kNameLightDir,
    kNameLightColor,
    kNameLightTexture0,
    kNameLightTextureB0,
    kNameLightBuffer,
    kNameLightAsQuad,
    kNameShadowMapTexture,
    kNameCameraDepthTexture,
    kNameCameraNormalsTexture,
    kNameCameraDepthNormalsTexture,
    kNameCount
};

const char* const kPropertyNames[kNameCount] = {
    "_LightPos", "_LightDir", "_LightColor", "_LightTexture0", "_LightTextureB0", "_LightBuffer", "_LightAsQuad",
    "_ShadowMapTexture", "_CameraDepthTexture", "_CameraNormalsTexture", "_CameraDepthNormalsTexture"};

// Names are resolved on first use and again whenever an entry reports that it is no longer
// current, so callers should ask here each time and not keep the result across frames.
Vireshold::FastPropertyName Name(NameIndex which)
{
    static Vireshold::FastPropertyName names[kNameCount];
    if (!names[which].IsCurrent())
        names[which].Init(kPropertyNames[which]);
    return names[which];
}

const int kHideAndDontSaveFlags = 61;
// Scales from the light meshes (radius 0.5) to volumes whose faces enclose a unit sphere: the inner radius of an
// icosahedron is 0.795 of the outer one; the twice subdivided sphere's faces lie at more than 0.98.
const float kIcosahedronCover = 2.0f / 0.79f;
// The factor 2 turns the mesh radius 0.5 into 1 and the division pushes the faces out. For a light
// of range 10 the fine sphere's corners lie at about 10.2 and the icosahedron's at about 12.7,
// with the flat faces still at 10 or more.
const float kIcosphereCover = 2.0f / 0.98f;

Matrix4x4f InverseOf(const Matrix4x4f& m)
{
    Matrix4x4f result;
    InvertMatrix4x4_General3D(m.GetPtr(), result.GetPtr());
    return result;
}

void Clear(GfxDevice& device, uint32_t flags, const ColorRGBAf& color, float depth, uint32_t stencil)
{
    const float values[4] = {color.r, color.g, color.b, color.a};
    device.Clear(flags, values, depth, stencil);
}

// The material's own texture environment of the property takes the mip bias.
void SetTextureMipBias(Korva::Material* material, Vireshold::FastPropertyName name, float bias)
{
    // Does nothing without a material, and below also when the property has no texture environment
    // in the sheet.
    if (material == nullptr)
        return;
    // The sheet is handed out as const, but the bias lives in the texture environment it holds, so
    // the change stays in this material until another bias is set.
    Vireshold::PropertySheet& sheet = const_cast<Vireshold::PropertySheet&>(material->GetPropertiesBuilt());
    Vireshold::PropertySheet::TexEnvs& envs = sheet.GetTexEnvsMap();
    Vireshold::PropertySheet::TexEnvs::iterator it = envs.find(name);
    if (it != envs.end() && it->second.texEnv != nullptr && it->second.texEnv->GetMipBias() != bias)
        it->second.texEnv->TextureMipBiasChanged(bias);
}

// The index starts at -1 and keeps that value when the lookup does not know the name.
int BuiltinVectorIndex(const char* name)
{
    int index = -1;
    IsVectorBuiltinParam(name, &index);
    return index;
}

// A name that is not a built-in vector is dropped silently, so a misspelt one shows up only as a
// shader constant that does not change.
void SetBuiltinVector(const char* name, const Vector4f& value)
{
    const int index = BuiltinVectorIndex(name);
    if (index >= 0)
        GetGfxDevice().GetBuiltinParamValues().SetVectorParam(index, value);
}

// A function static keeps the material from one camera and frame to the next. The PPtr is a
// reference by id and reads as null once the object is gone, which makes
// GetPrePassLightingMaterial build it again.
PPtr<Korva::Material>& LightingMaterialCache()
{
    static PPtr<Korva::Material> material;
    return material;
}

PPtr<Korva::Material>& CombineMaterialCache()
{
    static PPtr<Korva::Material> material;
    return material;
}

// Raw mesh pointers shared by the drawing routines. InitLightMeshes fills them and has to run
// before the lights of a frame are drawn, because a mesh may have been unloaded since the last
// one.
PrePassLightMeshes& LightMeshes()
{
    static PrePassLightMeshes meshes;
    return meshes;
}

PPtr<Mesh>& LightMeshReference(int which)
{
    static PPtr<Mesh> references[3];
    return references[which];
}

// With a target texture its own surface is used, and without one the camera's target buffer. The
// lighting steps bind this same depth surface again, since the stencil bits of the base pass live
// in it.
RenderSurfaceHandle TargetDepthSurface(const Camera& camera, RenderTexture* target)
{
    return target != nullptr ? target->GetDepthSurfaceHandle() : camera.GetTargetDepthBuffer();
}

RenderSurfaceHandle TargetColorSurface(const Camera& camera, RenderTexture* target)
{
    return target != nullptr ? target->GetColorSurfaceHandle() : camera.GetTargetColorBuffer(0);
}

// Screen size of the camera's render rectangle, at least one pixel.
void ScreenSize(const Camera& camera, int& width, int& height)
{
    const Rectf rect = camera.GetCameraRect(true);
    width = std::max(1, (int)rect.width);
    height = std::max(1, (int)rect.height);
}

// Takes a pooled texture and makes it ready for drawing; the result is null when there is no pool
// or the pool has nothing to give, so callers test it. The caller also has to see to its return,
// here mostly by registering it with the render loop.
RenderTexture* TempBuffer(int width, int height, int depthFormat, int colorFormat, uint32_t flags, int readWrite,
                          const char* name)
{
    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    RenderTexture* texture =
        pool != nullptr ? pool->GetTempBuffer(width, height, depthFormat, colorFormat, flags, readWrite, 1) : nullptr;
    if (texture == nullptr)
        return nullptr;
    texture->SetName(name);
    // A pooled texture may come back with its surfaces already made, so creation is done just when
    // needed.
    if (!texture->IsCreated())
        texture->Create();
    // Point filtered, applied to the surfaces just made.
    texture->SetFilterMode(0);
    texture->ApplySettings();
    return texture;
}

// The colour surfaces with the given depth become the target.
void BindSurfaces(int count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth, RenderTexture* texture,
                  uint32_t flags)
{
    RenderTexture::SetActive(count, colors, depth, texture, 0, -1, flags);
}

// The stencil test passes everywhere and the reference replaces the bits under the base write
// mask. The state object is the same for all objects; what differs from one to the next is the
// reference given to SetStencilState.
DeviceStencilState* BaseStencilState()
{
    GfxStencilState state;
    state.stencilEnable = 1;
    state.writeMask = kPrePassStencilBaseWriteMask;
    state.stencilFuncFront = state.stencilFuncBack = kFuncAlways;
    state.stencilPassOpFront = state.stencilPassOpBack = kStencilOpReplace;
    return GetGfxDevice().CreateStencilState(state);
}

// Relies on a default-constructed stencil state being the disabled one.
DeviceStencilState* DisabledStencilState()
{
    return GetGfxDevice().CreateStencilState(GfxStencilState());
}
}

// The standard sRGB curve up to 1 and a plain power of 2.2 from there on, so bright ambient
// colours stay unclamped. An input of 0.5 gives about 0.214, 1.0 gives exactly 1 and 2.0 gives
// about 4.59. Negative input takes the linear branch and does not reach the power function.
float PrePassSRGBToLinear(float c)
{
    if (c <= 0.04045f)
        return c / 12.92f;
    if (c < 1.0f)
        return std::pow((c + 0.055f) / 1.055f, 2.4f);
    return std::pow(c, 2.2f);
}

// In gamma space the colour passes through as it is; in linear space the three colour channels are
// converted and alpha is kept, as it is not a colour value.
ColorRGBAf PrePassLinearAmbient(const ColorRGBAf& color, bool linear)
{
    if (!linear)
        return color;
    return ColorRGBAf(PrePassSRGBToLinear(color.r), PrePassSRGBToLinear(color.g), PrePassSRGBToLinear(color.b),
                      color.a);
}

// Hands the few stencil bits to the layers named in the mask, lowest layer first and highest bit
// first. With layers 0 and 8 in the mask, layer 0 gets slot kSlotCount - 1 and layer 8 gets
// kSlotCount - 2. A slot of -1 means that the layer has no bit.
LightingLayers::LightingLayers(uint32_t layerMask) : mask(layerMask), count(0)
{
    for (int layer = 0; layer < kLayerCount; ++layer)
    {
        slot[layer] = -1;
        if ((layerMask & (1u << layer)) == 0)
            continue;
        // Once the slots are used up, further layers keep -1 while count still goes up, so count
        // can exceed kSlotCount. LightMask and PrePassBaseStencilReference both skip such layers.
        if (count < kSlotCount)
            slot[layer] = kSlotCount - 1 - count;
        ++count;
    }
}

// Finds the layers that need a stencil bit: those left out by at least one light. Masks 0xFFFFFFFF
// and 0xFFFFFEFF give an AND of 0xFFFFFEFF, whose complement 0x100 names layer 8. With no lights
// the result is 0 and no slot is taken.
uint32_t CalculateLightingLayers()
{
    uint32_t lit = 0xFFFFFFFFu;
    LightManager::Lights& lights = GetLightManager().GetAllLights();
    for (LightManager::Lights::iterator it = lights.begin(); it != lights.end(); ++it)
    {
        const uint32_t mask = it->GetData()->GetCullingMask();
        // A light with an empty mask lights nothing; counting it would clear the AND and put every
        // layer in the running for the few slots.
        if (mask != 0)
            lit &= mask;
    }
    return ~lit;
}

// Gives the stencil bits of the layers this light must not touch. If layer 8 holds slot 3 and the
// light leaves out layer 8, the result is 8. DrawLightPasses then demands that these bits are
// clear in a pixel.
uint32_t LightMask(uint32_t lightCullingMask, const LightingLayers& layers)
{
    // A light that reaches every layer excludes none, so the loop can be skipped.
    if (lightCullingMask == 0xFFFFFFFFu)
        return 0;
    uint32_t bits = 0;
    for (int layer = 0; layer < LightingLayers::kLayerCount; ++layer)
        if ((lightCullingMask & (1u << layer)) == 0 && layers.slot[layer] >= 0)
            bits |= 1u << layers.slot[layer];
    return bits;
}

uint32_t LightMask(const Light& light, const LightingLayers& layers)
{
    return LightMask(light.GetCullingMask(), layers);
}

// Builds what the base pass writes for an object; the light passes compare against the same bits
// later. A layer outside the range, or one without a slot, adds nothing, so lights cannot tell
// that object apart by layer.
int PrePassBaseStencilReference(bool lightmappedOrProbeLit, bool beyondShadowDistance, int layer,
                                const LightingLayers& layers, int deviceBaseBits)
{
    int reference = kPrePassStencilObject;
    if (!lightmappedOrProbeLit)
        reference |= kPrePassStencilNotLightmapped;
    if (beyondShadowDistance)
        reference |= kPrePassStencilBeyondShadows;
    if (layer >= 0 && layer < LightingLayers::kLayerCount && layers.slot[layer] >= 0)
        reference |= 1 << layers.slot[layer];
    return reference | deviceBaseBits;
}

// Tests the nearest point of the object's box, not its centre. The extent projected on the view
// axis is half the box's depth: a box with extent 1 on each axis, seen along z at distance 50.5,
// starts at 49.5 and still counts for a shadow distance of 50.
bool WithinShadowDistance(const RenderObjectData& object, const Matrix4x4f& cameraMatrix, float shadowDistance)
{
    // The third row of the view matrix is the camera's z axis in world space. Its sign does not
    // matter here, because absolute values are taken below.
    const Vector3f viewAxis(cameraMatrix.Get(2, 0), cameraMatrix.Get(2, 1), cameraMatrix.Get(2, 2));
    const Vector3f extent = object.visibleNode->worldAABB.GetExtent();
    const float along = std::fabs(viewAxis.x) * extent.x + std::fabs(viewAxis.y) * extent.y +
                        std::fabs(viewAxis.z) * extent.z;
    return object.distanceAlongView - along <= shadowDistance;
}

// Adding the same object twice does no harm, since the box is already contained; the base pass
// does so for objects with more than one base pass.
void AddShadowReceiver(const RenderObjectData& object, MinMaxAABB& receiverBounds, bool& hasShadowReceivers)
{
    receiverBounds.Encapsulate(MinMaxAABB(object.visibleNode->worldAABB));
    hasShadowReceivers = true;
}

// The margin gives a flat receiver such as a ground plane some thickness. Bounds that took in no
// receiver are left alone, so that they stay invalid and SetupPrePassLightShadow can still see
// that there is nothing to shadow.
void PadReceiverBounds(MinMaxAABB& receiverBounds)
{
    if (!receiverBounds.IsValid())
        return;
    const Vector3f grow(0.01f, 0.01f, 0.01f);
    receiverBounds.m_Min -= grow;
    receiverBounds.m_Max += grow;
}

// Keeps the sub-shader the object already has if that one supports the path, and otherwise asks
// the shader for a suitable one. The result is a valid index or -1, so callers can use it without
// a range check of their own.
int SubShaderIndexForRenderPath(const RenderObjectData& object, int path)
{
    const Vireshold::IntShader* parsed = object.shader != nullptr ? object.shader->GetParsedShader() : nullptr;
    if (parsed == nullptr)
        return -1;
    int subShaderIndex = object.GetSubShaderIndex();
    if (subShaderIndex < 0 || subShaderIndex >= parsed->GetSubShaderCount() ||
        (parsed->GetSubShader(subShaderIndex).GetRenderPathMask() & (1u << path)) == 0)
        subShaderIndex = parsed->GetSubShaderIndexForRenderPath(path);
    return subShaderIndex >= 0 && subShaderIndex < parsed->GetSubShaderCount() ? subShaderIndex : -1;
}

// Either claims the object for this path, storing the sub-shader in it for the later passes, or
// appends a copy to the remaining list. Going through the sorted list in order keeps the remaining
// objects in that order too.
int TakeObjectForRenderPath(RenderObjectData& object, int path, bool receivesShadows,
                            RenderObjectDataContainer& remaining, MinMaxAABB& receiverBounds, bool& hasShadowReceivers)
{
    const int subShaderIndex = SubShaderIndexForRenderPath(object, path);
    if (subShaderIndex >= 0)
    {
        object.SetSubShaderIndex(subShaderIndex);
        return subShaderIndex;
    }
    // The object is drawn elsewhere but still receives shadows, so its box must widen the receiver
    // bounds; the shadow maps might otherwise not cover it. For a claimed object the caller does
    // this.
    if (receivesShadows)
        AddShadowReceiver(object, receiverBounds, hasShadowReceivers);
    remaining.push_back(object);
    return -1;
}

// Tells whether the object needs other render state than the one before; the first object counts
// as a change. On true the caller must set its pass again, which both loops do by resetting
// lastPass to -1.
bool PassObjectState::Change(const RenderObjectData& object, BatchRenderer& batch, GfxDevice& device,
                             Vireshold::ShaderPassContext& passContext)
{
    BasicShaderRenderState state;
    state.Init(object);
    if (havePrevious && !state.IsDifferent(previous))
        return false;
    // Draws still queued belong to the old state, so they have to go out before the LOD fade and
    // the pass change.
    batch.Flush();
    previous = state;
    havePrevious = true;
    SetupLODFade(device, passContext, object.visibleNode->lodFade);
    return true;
}

// Cheap state changes are bought with a rough distance order: layering and queue first, then the
// distance bucket, and within a bucket the lightmap, static batch and material. The exact distance
// decides just between objects that agree in all of these.
bool RenderPrePassObjectSorter::operator()(const RenderObjectData& a, const RenderObjectData& b) const
{
// Equal keys fall through to the next line, which keeps the comparison a strict ordering as
// std::sort demands.
#define KORVA_PREPASS_SORT_KEY(A, B) \
    if ((A) != (B)) \
        return (A) < (B);
    // Layering and queue must stay in front, since they set the drawing order that was asked for,
    // while the keys after them serve speed.
    KORVA_PREPASS_SORT_KEY(a.globalLayeringData, b.globalLayeringData)
    KORVA_PREPASS_SORT_KEY(a.queueIndex, b.queueIndex)
    KORVA_PREPASS_SORT_KEY(prepass::DistanceBucket(a.distance), prepass::DistanceBucket(b.distance))
    KORVA_PREPASS_SORT_KEY(prepass::LightmapKey(a.lightmapIndices), prepass::LightmapKey(b.lightmapIndices))
    KORVA_PREPASS_SORT_KEY(b.staticBatchIndex, a.staticBatchIndex)
    KORVA_PREPASS_SORT_KEY(prepass::InstanceIDOf(a.material), prepass::InstanceIDOf(b.material))
    if (a.distance == b.distance)
        return a.distanceSortPriority > b.distanceSortPriority;
#undef KORVA_PREPASS_SORT_KEY
    // The larger distance value goes first, which for two negative distances is the one nearer
    // zero, in line with how DistanceBucket orders negative values.
    return a.distance > b.distance;
}

// ----- shared routines ---------------------------------------------------------------------------------------

const PrePassLightMeshes& InitLightMeshes()
{
    static const char* const kNames[3] = {"icosahedron.fbx", "icosphere.fbx", "pyramid.fbx"};
    PrePassLightMeshes& meshes = prepass::LightMeshes();
    // The slots run parallel to kNames, so a mesh and its file name have to be moved together.
    Mesh** slots[3] = {&meshes.icosahedron, &meshes.icosphere, &meshes.pyramid};
    BuiltinResourceManager* resources = GetBuiltinResourceManagerPtr();
    for (int i = 0; i < 3; ++i)
    {
        // Loaded once; looked up again when the object went away with its resources.
        Mesh* mesh = prepass::LightMeshReference(i);
        if (mesh == nullptr && resources != nullptr)
        {
            mesh = static_cast<Mesh*>(resources->GetResource(ClassID(Mesh), kNames[i]));
            prepass::LightMeshReference(i) = PPtr<Mesh>(mesh);
        }
        *slots[i] = mesh;
    }
    // An entry is null when its resource could not be found. The drawing routines cope with that
    // by falling back to a screen quad.
    return meshes;
}

// Submits the shape whose pixels get lit, with the pass, stencil, depth and cull state the caller
// has set. Both MarkLightVolume and DrawLightPasses use it, so marked and lit volumes have the
// same vertices. Point and spot lights use their meshes; directional lights, lights asked for as
// quads and lights without a mesh reach the quad at the end.
void RenderLightGeom(const RenderLoopContext& context, const ActiveLight& active, const Vector3f& position,
                     const Matrix4x4f& lightToWorld, bool asQuad, const ChannelAssigns* channels)
{
    if (channels == nullptr)
        return;
    const Light& light = *active.light;
    const PrePassLightMeshes& meshes = prepass::LightMeshes();
    const float range = light.GetRange();
    if (!asQuad && light.GetType() == kLightPoint)
    {
        // The rectangle is measured in viewport fractions: above a quarter of the screen height
        // the finer sphere is worth its triangles because it wastes fewer pixels outside the
        // light.
        const bool fine = active.screenRect.height > 0.25f;
        Mesh* mesh = fine ? meshes.icosphere : meshes.icosahedron;
        if (mesh != nullptr)
        {
            // The meshes lie on a sphere of radius 0.5; their faces must still enclose the light's sphere.
            const float cover = range * (fine ? prepass::kIcosphereCover : prepass::kIcosahedronCover);
            Matrix4x4f matrix;
            matrix.SetTranslate(position);
            Matrix4x4f scale;
            scale.SetScale(Vector3f(cover, cover, cover));
            matrix *= scale;
            DrawUtil::DrawMesh(*channels, *mesh, matrix, 0);
            return;
        }
    }
    if (!asQuad && light.GetType() == kLightSpot && meshes.pyramid != nullptr)
    {
        const float cot = light.GetCotanHalfSpotAngle();
        // Dividing by the cotangent multiplies by the tangent of the half angle, giving half the
        // base width. A spot of 90 degrees and range 10 has cotangent 1 and side 10, so its base
        // runs from -10 to 10. A zero cotangent would divide by zero and uses the range instead.
        const float side = cot != 0.0f ? range / cot : range;
        Matrix4x4f scale;
        scale.SetScale(Vector3f(side, side, range));
        Matrix4x4f matrix = lightToWorld;
        matrix *= scale;
        // The mesh's apex points up from a base one unit wide: apex to the light, base at z 1, two units wide.
        Matrix4x4f toLight = Matrix4x4f::identity;
        // The rows give y = 2 * meshZ and z = 0.5 - meshY: the apex at height 0.5 moves to z 0 and
        // the base at -0.5 to z 1, which the scale then stretches to the range. The determinant is
        // positive, so the winding stays and the callers' cull modes keep their meaning.
        toLight.Get(0, 0) = 2.0f;
        toLight.Get(1, 1) = 0.0f;
        toLight.Get(1, 2) = 2.0f;
        toLight.Get(2, 1) = -1.0f;
        toLight.Get(2, 2) = 0.0f;
        toLight.Get(2, 3) = 0.5f;
        matrix *= toLight;
        DrawUtil::DrawMesh(*channels, *meshes.pyramid, matrix, 0);
        return;
    }

    // A quad over the light's screen rectangle just past the near plane; its normals carry the camera-space rays
    // through its corners.
    GfxDevice& device = GetGfxDevice();
    const Camera& camera = *context.m_Camera;
    // Immediate drawing needs matrices of its own. They are saved here and put back at the end
    // because the caller goes on drawing in camera space.
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedProjection = device.GetProjectionMatrix();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    const float farPlane = camera.GetFar();
    const float z = camera.GetNear() * 1.001f;
    Matrix4x4f ortho;
    // The unit square maps to the whole viewport, so the corners of the light's rectangle serve
    // directly as vertex positions.
    ortho.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, 0.0f, farPlane);
    device.SetProjectionMatrix(ortho);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
    // A directional light covers the whole view.
    const Rectf rect = light.GetType() == kLightDirectional ? Rectf(0.0f, 0.0f, 1.0f, 1.0f) : active.screenRect;
    const float x0 = rect.x, y0 = rect.y, x1 = rect.x + rect.width, y1 = rect.y + rect.height;
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    device.ImmediateBegin(kPrimitiveQuads, channels);
    for (const float* corner : corners)
    {
        // The four rays end at the same depth, the far plane, so interpolating them over the quad
        // gives the right camera-space point for the pixels in between.
        const Vector3f ray = camera.ViewportToCameraPoint(Vector3f(corner[0], corner[1], farPlane));
        device.ImmediateNormal(ray.x, ray.y, ray.z);
        device.ImmediateVertex(corner[0], corner[1], -z);
    }
    device.ImmediateEnd();
    device.SetProjectionMatrix(savedProjection);
    device.SetViewMatrix(savedView);
    device.SetWorldMatrix(savedWorld);
}

// The cookie is assigned even when it is null. The lighting material is shared by the lights, and
// without this a light would show the cookie of the one drawn before it.
void AssignCookieToMaterial(const Light& light, Korva::Material* material)
{
    if (material == nullptr)
        return;
    Texture* cookie = light.GetCookie();
    if (cookie == nullptr && light.GetType() == kLightSpot)
        if (const RenderSettings* settings = GetRenderSettingsPtr())
            cookie = settings->GetDefaultSpotCookie();
    material->SetTexture(prepass::Name(prepass::kNameLightTexture0), cookie);
}

// Sorts lights by their share in the lightmaps: 0 is not baked, 1 is baked and still drawn in real
// time, 2 is baked alone, which takes in area lights. MarkLightVolume accepts mode 0 alone, and
// DrawLightPasses picks its passes and stencil bits by this number.
int PrePassLightLightmapMode(const Light& light)
{
    if (light.GetType() == kLightArea)
        return 2;
    if (!light.GetActuallyLightmapped())
        return 0;
    return light.GetLightmapping() == Light::kLightmappingBakedAndRealtime ? 1 : 2;
}

// Loads what the light's shader reads: keyword, world-to-light matrix, cookie, attenuation,
// position, direction and colour. The returned flag says whether the light is to be drawn as a
// quad; it goes to the shader here and must also reach DrawLightPasses, so that the geometry and
// the shader agree.
bool SetupPrePassLightProperties(const RenderLoopContext& context, const ActiveLight& active,
                                 Korva::Material* material)
{
    const Light& light = *active.light;
    light.SetLightKeyword();
    const Matrix4x4f& worldToLight = light.GetWorldToLocalMatrix();
    Matrix4x4f lightMatrix = worldToLight;
    if (light.GetType() == kLightDirectional)
    {
        // The cookie repeats once per cookie size and is centred on the light. With size 10,
        // light-space x of 0 maps to 0.5 and x of 5 to 1.0. Scaling z by 0 drops the depth, which
        // a directional cookie does not use.
        const float inverse = light.GetCookieSize() != 0.0f ? 1.0f / light.GetCookieSize() : 1.0f;
        lightMatrix.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
        Matrix4x4f scale;
        scale.SetScale(Vector3f(inverse, inverse, 0.0f));
        lightMatrix *= scale;
        lightMatrix *= worldToLight;
    }
    else if (light.GetType() == kLightSpot)
    {
        // Half scale and half offset take clip coordinates from -1..1 to texture coordinates 0..1.
        // They stand left of the projection, so the offset is multiplied by w and survives the
        // perspective divide.
        lightMatrix.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
        Matrix4x4f scale;
        scale.SetScale(Vector3f(0.5f, 0.5f, 1.0f));
        lightMatrix *= scale;
        Matrix4x4f projection;
        projection.SetPerspectiveCotan(light.GetCotanHalfSpotAngle(), 0.0f, light.GetRange());
        lightMatrix *= projection;
        // The light shines along its +z, the projection looks along -z: without the flip every point the light
        // reaches would get a negative w and the cookie upside down.
        Matrix4x4f flip;
        flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        lightMatrix *= flip;
        lightMatrix *= worldToLight;
    }
    GfxDevice& device = GetGfxDevice();
    device.GetBuiltinParamValues().SetMatrixParam(kShaderMatLightMatrix, lightMatrix);
    AssignCookieToMaterial(light, material);

    // A volume cut by both the near and the far plane has neither its front nor its back faces
    // whole on screen, so the quad over its rectangle stands in for it.
    const bool asQuad = light.GetType() == kLightDirectional || (active.intersectsNear && active.intersectsFar);
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    Vireshold::PropertySheet& properties = passContext.m_Properties;
    properties.SetFloat(prepass::Name(prepass::kNameLightAsQuad), asQuad ? 1.0f : 0.0f);
    const Vector3f& position = light.GetWorldPosition();
    const float range = light.GetRange();
    // The fourth component is one over the range squared, so a squared distance times it reaches 1
    // at the edge: for range 10 it is 0.01. A zero range stores 0 and avoids the division.
    properties.SetVector(prepass::Name(prepass::kNameLightPos),
                         Vector4f(position.x, position.y, position.z, range != 0.0f ? 1.0f / (range * range) : 0.0f));
    const Vector3f forward = light.GetWorldForward();
    properties.SetVector(prepass::Name(prepass::kNameLightDir), Vector4f(forward.x, forward.y, forward.z, 0.0f));
    const ColorRGBAf& color = light.GetFinalColor();
    properties.SetVector(prepass::Name(prepass::kNameLightColor), Vector4f(color.r, color.g, color.b, color.a));
    // The attenuation the forward passes read: the light's own texture, else the built-in one.
    Texture* attenuation = light.GetLightTexture();
    // Spot lights and lights with a cookie also take the built-in attenuation, even if they have a
    // texture of their own.
    if (attenuation == nullptr || light.GetType() == kLightSpot || light.GetCookie() != nullptr)
        attenuation = builtintex::GetAttenuationTexture();
    if (material != nullptr)
        material->SetTexture(prepass::Name(prepass::kNameLightTextureB0), attenuation);
    (void)context;
    return asQuad;
}

// Marks the pixels whose surface lies inside the light's volume by inverting one stencil bit where
// a face fails the depth test. A surface inside fails for the back face alone and ends up marked;
// one in front fails for both faces and is inverted back; one behind fails for neither. The bit
// must be clear beforehand. False means that nothing was marked and the light is to be drawn
// without the test.
bool MarkLightVolume(const RenderLoopContext& context, const ActiveLight& active, uint32_t lightMask,
                     Korva::Material* material)
{
    const Light& light = *active.light;
    // The counting needs both faces of the volume. One clipped by the near or far plane would
    // leave an odd number of inversions and mark the wrong pixels.
    if (light.GetType() == kLightDirectional || PrePassLightLightmapMode(light) != 0 || active.intersectsNear ||
        active.intersectsFar)
        return false;
    // Only a closed volume can mark; without the light meshes the light is drawn as a quad.
    const PrePassLightMeshes& meshes = prepass::LightMeshes();
    if ((light.GetType() == kLightPoint ? meshes.icosphere : meshes.pyramid) == nullptr)
        return false;
    if (material == nullptr)
        return false;
    GfxDevice& device = GetGfxDevice();
    // The pass supplies a shader and vertex channels. The states set below have to come after it,
    // to replace the ones the pass brings along.
    const ChannelAssigns* channels = material->SetPass(0, *Vireshold::g_SharedPassContext);
    GfxBlendState blend;
    // Neither colour nor depth may change here; the stencil bit is the one result, and the depth
    // must stay as the objects left it for the lit pass.
    blend.renderTargetWriteMask = 0;
    device.SetBlendState(device.CreateBlendState(blend), 0.0f);
    GfxDepthState depth;
    depth.depthWrite = 0;
    depth.depthFunc = kFuncLEqual;
    device.SetDepthState(device.CreateDepthState(depth));
    GfxRasterState raster;
    // Front and back faces go through in one draw, since the inversion gives the same result in
    // either order.
    raster.cullMode = kCullOff;
    device.SetRasterState(device.CreateRasterState(raster));
    GfxStencilState stencil;
    stencil.stencilEnable = 1;
    stencil.writeMask = kPrePassStencilLightVolume;
    const uint8_t func = lightMask != 0 ? (uint8_t)kFuncNotEqual : (uint8_t)kFuncAlways;
    stencil.readMask = (uint8_t)(lightMask != 0 ? (lightMask | 0xC0u) : 0xFFu);
    stencil.stencilFuncFront = stencil.stencilFuncBack = func;
    stencil.stencilZFailOpFront = stencil.stencilZFailOpBack = kStencilOpInvert;
    device.SetStencilState(device.CreateStencilState(stencil), lightMask != 0 ? (int)(lightMask | 0xC0u) : 0);
    Matrix4x4f lightToWorld = prepass::InverseOf(light.GetWorldToLocalMatrix());
    RenderLightGeom(context, active, light.GetWorldPosition(), lightToWorld, false, channels);
    return true;
}

// Draws the light's geometry with the lighting pass, once or twice depending on its lightmap mode.
// The stencil test keeps it to pixels an object has written and whose layer the light does not
// exclude. When the volume was marked, the test also asks for the mark and clears it for the next
// light.
void DrawLightPasses(const RenderLoopContext& context, const ActiveLight& active, Korva::Material* material,
                     int materialPass, uint32_t lightMask, bool marked, bool asQuad, int readMaskBase,
                     const Vector4f& shadowFade, bool dualLightmaps, float shadowStrength)
{
    const Light& light = *active.light;
    const int mode = PrePassLightLightmapMode(light);
    // Bits that are added to the object bit for each pass. A light without baking needs one pass;
    // a baked and realtime light needs one without dual lightmaps and two with them; the remaining
    // lights get two.
    int references[2] = {0, 0};
    int count = 1;
    if (mode == 0)
        references[0] = 0;
    else if (mode == 1 && !dualLightmaps)
        references[0] = kPrePassStencilNotLightmapped;
    else
    {
        references[0] = kPrePassStencilNotLightmapped;
        references[1] = 0;
        count = 2;
    }

    GfxDevice& device = GetGfxDevice();
    const Camera& camera = *context.m_Camera;
    // The camera inside a point or spot volume sees its back faces only.
    bool inside = false;
    if (!asQuad && light.GetType() != kLightDirectional)
    {
        // The sphere of the light's range decides for spots as well, so a camera beside the cone
        // but in range also counts as inside. Twice the near distance is added so that the near
        // plane does not cut holes into front faces: range 10 and near 0.3 give a reach of 10.6.
        const Vector3f offset = camera.GetPosition() - light.GetWorldPosition();
        const float reach = light.GetRange() * (light.GetType() == kLightPoint ? 1.0f : 1.0f) + camera.GetNear() * 2.0f;
        inside = Dot(offset, offset) <= reach * reach;
    }
    Matrix4x4f lightToWorld = prepass::InverseOf(light.GetWorldToLocalMatrix());
    for (int pass = 0; pass < count; ++pass)
    {
        Vector4f fade = shadowFade;
        // The second of two passes runs with the last two fade components at zero; the first pass,
        // and the single one of an unbaked light, keep the values passed in.
        if (!(pass == 0 || mode == 0))
            fade.z = fade.w = 0.0f;
        prepass::SetBuiltinVector("korva_LightmapFade", fade);
        // The first component is the light left in full shadow: strength 1 gives 0, and a strength
        // of 0 gives 1, which hides the shadow. This replaces the value set while the shadow map
        // was prepared and adds the fade.
        prepass::SetBuiltinVector("_LightShadowData", Vector4f(1.0f - shadowStrength, fade.y, fade.z, fade.w));
        // The bias pulls the cookie lookup towards the sharpest mip level. It is set before
        // SetPass so that it is in place when the pass binds the texture.
        prepass::SetTextureMipBias(material, prepass::Name(prepass::kNameLightTexture0), -8.0f);
        const ChannelAssigns* channels =
            material != nullptr ? material->SetPass(materialPass, *Vireshold::g_SharedPassContext) : nullptr;

        GfxStencilState stencil;
        stencil.stencilEnable = 1;
        uint32_t readMask = (uint32_t)readMaskBase;
        if (mode == 1)
            readMask = (uint32_t)readMaskBase | 0x40u;
        if (mode == 1 && pass == 1)
            readMask |= 0x20u;
        // The layer bits enter the read mask but not the reference, so a pixel that carries one of
        // them compares unequal and stays unlit. With a light mask of 8, a stencil value with bit
        // 8 set fails.
        readMask |= lightMask;
        stencil.readMask = (uint8_t)readMask;
        stencil.writeMask = 0;
        stencil.stencilFuncFront = stencil.stencilFuncBack = kFuncEqual;
        int reference = kPrePassStencilObject + references[pass];
        // Marking happens for lights of mode 0, which have a single pass. That matters, because
        // this pass wipes the marks and a second one would find none.
        if (marked)
        {
            reference += kPrePassStencilLightVolume;
            stencil.readMask = (uint8_t)(readMask | kPrePassStencilLightVolume);
            stencil.writeMask = kPrePassStencilLightVolume;
            // Pass, stencil fail and depth fail all zero the bit, so wherever the volume covers
            // the screen no mark survives. A leftover one would be flipped the wrong way by the
            // next light's MarkLightVolume.
            stencil.stencilPassOpFront = stencil.stencilPassOpBack = kStencilOpZero;
            stencil.stencilFailOpFront = stencil.stencilFailOpBack = kStencilOpZero;
            stencil.stencilZFailOpFront = stencil.stencilZFailOpBack = kStencilOpZero;
        }
        device.SetStencilState(device.CreateStencilState(stencil), reference);
        GfxDepthState depth;
        depth.depthWrite = 0;
        // From outside, front faces are drawn where they lie before the surface. From inside those
        // may be behind the camera, so back faces are drawn where they lie behind the surface; the
        // cull mode below must follow the same choice.
        depth.depthFunc = inside ? kFuncGreater : kFuncLEqual;
        device.SetDepthState(device.CreateDepthState(depth));
        GfxRasterState raster;
        raster.cullMode = asQuad ? kCullOff : inside ? kCullFront : kCullBack;
        device.SetRasterState(device.CreateRasterState(raster));
        RenderLightGeom(context, active, light.GetWorldPosition(), lightToWorld, asQuad, channels);
    }
}

// Finds or renders the light's shadow map and sets the keywords, matrices and texture for the
// light pass. The result holds the map, its strength and, when no cache keeps it, the map to
// release. FinishPrePassLightShadow must follow once the light is drawn. Without shadows a default
// result comes back and the keywords stay at none.
PrePassLightShadow SetupPrePassLightShadow(const RenderLoopContext& context, const ActiveLight& active,
                                           const MinMaxAABB& receiverBounds, int shadowQuality,
                                           Korva::Material* material, int colorCount,
                                           const RenderSurfaceHandle* colors, RenderSurfaceHandle depth,
                                           RenderTexture* boundTexture)
{
    PrePassLightShadow result;
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    // Set first so that the early return below leaves the unshadowed shader variants selected,
    // whatever the previous light used.
    SetNoShadowsKeywords(passContext);
    const Light& light = *active.light;
    // As in the forward loop: no shadows where the camera cannot draw them (no comparison samplers, an oblique
    // near plane).
    if (active.shadowedLight == nullptr || !receiverBounds.IsValid() || shadowQuality == 0 ||
        light.GetShadows() == kShadowNone || context.m_ShadowCullData == nullptr ||
        !context.m_Camera->CalculateCanDoShadows())
        return result;
    const int type = light.GetType();
    // Quality 1 draws hard shadows only.
    const int shadowType = shadowQuality == 1 ? (int)kShadowHard : light.GetShadows();
    const bool softAllowed = shadowQuality > 1 && GetSoftShadowsEnabled();
    const bool directional = type == kLightDirectional;

    GfxDevice& device = GetGfxDevice();
    Camera& camera = *context.m_Camera;
    RenderTexture* map = nullptr;
    Matrix4x4f matrices[kMaxShadowCascades];
    ShadowCameraData data(*context.m_ShadowCullData);
    bool fresh = false, rendered = false;
    {
        // Rendering a shadow map replaces the view and projection matrices; this object puts them
        // back when the inner scope ends.
        DeviceMVPMatricesState savedMatrices(device);
        SetShadowsKeywords(passContext, type, shadowType, directional, softAllowed);
        device.SetViewMatrix(context.m_CurCameraMatrix);
        device.SetStencilState(prepass::DisabledStencilState(), 0);
        // A map rendered earlier for this light is reused. Its matrices and cascade splits are
        // copied so that the code below treats it the same way as a new one.
        if (ShadowMapInfo* cached = FindShadowMapInCache(context.m_ShadowMapCache, &light))
        {
            map = cached->shadowMap;
            for (int i = 0; i < kMaxShadowCascades; ++i)
            {
                matrices[i] = cached->shadowMatrices[i];
                data.splitSphereCentersAndSquaredRadii[i] = cached->splitSpheres[i];
            }
            // One more round than the loop above: n cascades are bounded by n + 1 distances.
            for (int i = 0; i <= kMaxShadowCascades; ++i)
                data.splitDistances[i] = cached->splitDistances[i];
            data.splitCount = cached->cascadeCount;
        }
        else
        {
            SetShadowsKeywords(passContext, type, shadowType, false, softAllowed);
            map = RenderShadowMaps(data, active, receiverBounds, passContext, matrices);
            // Fresh means that this call made the map and must place it in the cache or release
            // it; rendered means that the render target was changed, which holds even if no map
            // came out.
            fresh = map != nullptr;
            rendered = true;
        }
        if (map != nullptr)
        {
            result.strength = light.GetShadowSettings().m_Strength;
            BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
            prepass::SetBuiltinVector("_LightShadowData", Vector4f(1.0f - result.strength, 0.0f, 0.0f, 0.0f));
            if (directional || type == kLightSpot)
                values.SetMatrixParam(kShaderMatWorld2Shadow, matrices[0]);
            if (directional)
            {
                // The collector looks up the cascades through these constants, so they are set
                // before it runs.
                SetCascadedShadowShaderParams(matrices, data, passContext);
                // A cached directional map has already been through the collector, so the
                // screen-space step is for new maps.
                if (fresh)
                {
                    // The collector reads the camera's depth through the camera's matrices.
                    device.SetViewMatrix(context.m_CurCameraMatrix);
                    device.SetProjectionMatrix(camera.GetProjectionMatrix());
                    const float d = 0.5f / (float)map->GetDataWidth(), e = 0.5f / (float)map->GetDataHeight();
                    prepass::SetBuiltinVector("_ShadowOffsets0", Vector4f(-d, -e, 0.0f, 0.0f));
                    // From here on map is the screen-space result, and the cascade map it was made
                    // from is no longer referred to. The half-texel offsets further down are
                    // therefore taken from the new size.
                    map = ComputeScreenSpaceShadowMap(camera, map, shadowType, passContext);
                }
                SetShadowsKeywords(passContext, type, shadowType, true, softAllowed);
            }
            else
                SetShadowsKeywords(passContext, type, shadowType, false, softAllowed);
        }
        if (map != nullptr)
        {
            // Half a texel in texture coordinates: for a map 1024 wide, d is about 0.00049. The
            // four offsets reach the corners of a texel-sized square around the sample point.
            const float d = 0.5f / (float)map->GetDataWidth(), e = 0.5f / (float)map->GetDataHeight();
            prepass::SetBuiltinVector("_ShadowOffsets0", Vector4f(-d, -e, 0.0f, 0.0f));
            prepass::SetBuiltinVector("_ShadowOffsets1", Vector4f(d, -e, 0.0f, 0.0f));
            prepass::SetBuiltinVector("_ShadowOffsets2", Vector4f(-d, e, 0.0f, 0.0f));
            prepass::SetBuiltinVector("_ShadowOffsets3", Vector4f(d, e, 0.0f, 0.0f));
            if (material != nullptr)
                material->SetTexture(prepass::Name(prepass::kNameShadowMapTexture), map);
            // A screen-space map belongs to this camera's view: cached only where the forward loop reads those.
            if (fresh && (!directional || gGraphicsCaps.hasScreenSpaceShadowCollector))
                StoreShadowMapInCache(context.m_ShadowMapCache, data, &light, map, matrices);
            else if (fresh)
                result.release = map;
            result.map = map;
        }
        else
            SetNoShadowsKeywords(passContext);
        // The caller's surfaces are bound again after shadow rendering, also when it gave no map;
        // the light would otherwise be drawn into the wrong target.
        if (rendered)
            prepass::BindSurfaces(colorCount, colors, depth, boundTexture, 0);
    }
    return result;
}

// To be called after the light's draws, since they still sample the map. The struct is reset, so a
// second call has nothing to give back, and the keywords return to none before the next light.
void FinishPrePassLightShadow(PrePassLightShadow& shadow)
{
    if (shadow.release != nullptr)
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->ReleaseTempBuffer(shadow.release);
    shadow = PrePassLightShadow();
    SetNoShadowsKeywords(*Vireshold::g_SharedPassContext);
}

// Draws the base passes a second time into a texture of its own, for the device whose lighting
// reads depth from there. It uses the sub-shader indices that RenderBasePass stored, so it must
// come after it. The active target is changed and the caller has to restore it.
RenderTexture* RenderBasePassDepth(const RenderLoopContext& context, RenderObjectDataContainer& objects,
                                   const dynamic_array<PrePassRenderData>& order)
{
    Camera& camera = *context.m_Camera;
    int width, height;
    prepass::ScreenSize(camera, width, height);
    RenderTexture* texture = prepass::TempBuffer(width, height, 2, 1, 0, kRTReadWriteLinear, "Deferred BasePassDepth");
    if (texture == nullptr)
        return nullptr;
    // Registering the texture with the render loop leaves its release to the loop, so callers do
    // not free it.
    AddRenderLoopTempBuffer(context.m_RenderLoop, (BuiltinRenderTextureType)kPrePassSlotBasePassDepth, texture);
    RenderTexture::SetActive(texture);
    GfxDevice& device = GetGfxDevice();
    prepass::Clear(device, kGfxClearAll, ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f), 1.0f, 0);
    device.SetViewMatrix(context.m_CurCameraMatrix);
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    for (const PrePassRenderData& entry : order)
    {
        const RenderObjectData& object = objects[entry.roIndex];
        const Vireshold::IntShader* parsed = object.shader != nullptr ? object.shader->GetParsedShader() : nullptr;
        const int subShaderIndex = object.GetSubShaderIndex();
        if (parsed == nullptr || subShaderIndex < 0 || subShaderIndex >= parsed->GetSubShaderCount())
            continue;
        const Vireshold::SubShader& subShader = parsed->GetSubShader(subShaderIndex);
        const VisibleNode& node = *object.visibleNode;
        for (int i = 0; i < subShader.GetValidPassCount(); ++i)
        {
            // Objects left to the forward loop come by here as well; those without a base pass in
            // their sub-shader draw nothing.
            if (subShader.GetPass(i)->GetState().m_LightMode != kPassPrePassBase)
                continue;
            const ChannelAssigns* channels =
                object.material->SetPassWithShader(i, object.shader, passContext, subShaderIndex);
            if (channels == nullptr)
                continue;
            SetupObjectMatrix(node.worldMatrix, node.transformType);
            node.renderer->Render(object.subsetIndex, *channels);
        }
    }
    return texture;
}

// Adds objects that the pre-pass did not take to the camera's depth, so that depth readers in the
// lighting step find them. When the camera wants a depth texture they are all drawn; otherwise it
// is limited to shadow receivers in range that have a forward sub-shader, as the shadow collector
// needs no more.
void RenderForwardObjectsIntoDepth(const RenderLoopContext& context, RenderTexture* target,
                                   RenderObjectDataContainer& objects, RenderSurfaceHandle color,
                                   RenderSurfaceHandle depth, int width, int height, bool all)
{
    (void)width;
    (void)height;
    if (objects.size() == 0)
        return;
    RenderObjectDataContainer drawn(kMemTempAlloc);
    const ShadowCullData* shadowCullData = context.m_ShadowCullData;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        const RenderObjectData& object = objects[i];
        if (!all)
        {
            const VisibleNode& node = *object.visibleNode;
            // Without shadow culling data the range cannot be tested, and the object is then taken
            // as in range.
            const bool receives = node.renderer->GetReceiveShadows() &&
                                  (shadowCullData == nullptr || IsObjectWithinShadowRange(*shadowCullData, node.worldAABB));
            const Vireshold::IntShader* parsed = object.shader != nullptr ? object.shader->GetParsedShader() : nullptr;
            if (!receives || parsed == nullptr || parsed->GetSubShaderIndexForRenderPath(prepass::kPathForward) < 0)
                continue;
        }
        drawn.push_back(object);
    }
    if (drawn.size() == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    prepass::BindSurfaces(1, &color, depth, target, 0);
    const bool bias = gGraphicsCaps.depthPassNeedsBias;
    if (bias)
        device.SetGlobalDepthBias(1.0f, 0.0f);
    ShaderReplaceData noReplacement;
    RenderSceneDepthPass(drawn, noReplacement, true, *Vireshold::g_SharedPassContext);
    if (bias)
        device.SetGlobalDepthBias(0.0f, 0.0f);
}

// On the one renderer named here the target's depth is copied into a texture that the light passes
// can sample. On other renderers, or without a texture, the output arguments keep what the caller
// put in them.
void ResolveDepthIntoTextureIfNeeded(GfxDevice& device, RenderLoop& loop, DepthBufferFormat depthFormat,
                                     RenderTexture*& depthTexture, TextureID* depthTextureID, bool* depthResolved)
{
    if (device.GetRenderer() != kGfxRendererOpenGLES30)
        return;
    Camera& camera = *loop.m_Context.m_Camera;
    RenderTexture* target = camera.GetCurrentTargetTexture();
    int width, height;
    prepass::ScreenSize(camera, width, height);
    RenderTexture* texture =
        prepass::TempBuffer(width, height, depthFormat, 1, 0, kRTReadWriteLinear, "Deferred Depth");
    if (texture == nullptr)
        return;
    AddRenderLoopTempBuffer(&loop, (BuiltinRenderTextureType)kPrePassSlotDepth, texture);
    const RenderSurfaceHandle color = prepass::TargetColorSurface(camera, target);
    device.ResolveDepthIntoTexture(color, texture->GetDepthSurfaceHandle());
    depthTexture = texture;
    if (depthTextureID != nullptr)
        *depthTextureID = texture->GetTextureID();
    if (depthResolved != nullptr)
        *depthResolved = true;
}

// Builds the combined texture with a full-screen blit and publishes it under its global name. The
// material is made once and kept. Without a shader or a buffer the result is null; on success the
// active target has changed, so the caller binds its own again.
RenderTexture* CombineDepthNormalsTexture(const RenderLoopContext& context, RenderObjectDataContainer& objects)
{
    (void)objects;
    Korva::Material* material = prepass::CombineMaterialCache();
    if (material == nullptr)
    {
        ScriptMapper* mapper = GetScriptMapperPtr();
        Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/Internal-CombineDepthNormals") : nullptr;
        // The built-in resources are tried when the shader is not found by name.
        if (shader == nullptr)
            if (BuiltinResourceManager* resources = GetBuiltinResourceManagerPtr())
                shader = static_cast<Shader*>(
                    resources->GetResource(ClassID(Shader), "Internal-CombineDepthNormals.shader"));
        if (shader == nullptr)
            return nullptr;
        material = Korva::Material::CreateMaterial(*shader, prepass::kHideAndDontSaveFlags);
        prepass::CombineMaterialCache() = PPtr<Korva::Material>(material);
    }
    if (material == nullptr)
        return nullptr;
    int width, height;
    prepass::ScreenSize(*context.m_Camera, width, height);
    RenderTexture* texture = prepass::TempBuffer(width, height, 0, 0, 0, kRTReadWriteLinear, "Camera DepthNormals");
    if (texture == nullptr)
        return nullptr;
    RenderTexture::SetActive(texture);
    prepass::Clear(GetGfxDevice(), kGfxClearColor, ColorRGBAf(0.5f, 0.5f, 1.0f, 1.0f), 1.0f, 0);
    ImageFilters::Blit(nullptr, texture, material, 0, true);
    AddRenderLoopTempBuffer(context.m_RenderLoop, (BuiltinRenderTextureType)kPrePassSlotDepthNormals, texture);
    texture->SetGlobalProperty(prepass::Name(prepass::kNameCameraDepthNormalsTexture));
    return texture;
}

// The graphics settings choose the shader, and the material is created when the cached one is
// missing or unsuitable. The loop uses pass 0 for marking and for low dynamic range and pass 1 for
// high, which is why a minimum number of passes is asked for. Null means that RenderLighting draws
// no lights.
Korva::Material* GetPrePassLightingMaterial()
{
    GraphicsSettings* settings = GetGraphicsSettingsPtr();
    if (settings == nullptr)
        return nullptr;
    Korva::Material* material = prepass::LightingMaterialCache();
    settings->GetLegacyDeferred().CreateMaterialIfNeeded(&material, GraphicsSettings::kMinLightingShaderPasses);
    prepass::LightingMaterialCache() = PPtr<Korva::Material>(material);
    return material;
}

// ----- the loop ---------------------------------------------------------------------------------------------------

PrePassRenderLoop::PrePassRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects)
    : m_Context(&context), m_Objects(&objects), m_Order(kMemTempAlloc)
{
}

// Fills the normals buffer, the camera's depth and the stencil, and in the same walk sorts objects
// into claimed and remaining and gathers the receiver bounds. The later steps depend on all of
// this. The normals buffer is returned, or null when none could be had.
RenderTexture* PrePassRenderLoop::RenderBasePass(RenderTexture* target, const LightingLayers& layers,
                                                 RenderObjectDataContainer& remaining, bool& hasShadowReceivers,
                                                 MinMaxAABB& receiverBounds)
{
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *m_Context->m_Camera;
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    device.SetBackfaceMode(false);
    DeviceStencilState* stencil = prepass::BaseStencilState();

    int width, height;
    prepass::ScreenSize(camera, width, height);
    const bool dontClear = camera.GetClearFlags() == Camera::kDontClear;
    RenderTexture* normals = prepass::TempBuffer(width, height, 0, 0, 0, kRTReadWriteLinear, "Deferred NormalsSpec");
    if (normals != nullptr)
    {
        AddRenderLoopTempBuffer(m_Context->m_RenderLoop, (BuiltinRenderTextureType)kPrePassSlotNormals, normals);
        const RenderSurfaceHandle color = normals->GetColorSurfaceHandle();
        // With a camera that does not clear, the depth already holds something worth keeping: it
        // is restored, and just the colour is cleared. Otherwise old contents need not be loaded.
        const uint32_t flags = dontClear ? RenderTexture::kFlagDontRestoreColor
                                         : (RenderTexture::kFlagDontRestoreColor | RenderTexture::kFlagDontRestoreDepth);
        prepass::BindSurfaces(1, &color, prepass::TargetDepthSurface(camera, target), normals, flags);
        prepass::Clear(device, dontClear ? kGfxClearColor : kGfxClearAll, ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f), 1.0f, 0);
    }
    device.SetViewMatrix(m_Context->m_CurCameraMatrix);
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventBeforeBase, passContext);

    const float shadowDistance = QualitySettings::GetShadowDistanceForRendering();
    RenderLoopStats stats;
    BatchRenderer batch(stats);
    // Off here and in RenderFinalPass alike. Both passes draw the same surfaces, and vertices
    // transformed on the CPU in one of them alone could come out at slightly different depths.
    batch.SetEnableDynamicBatching(false);
    ReflectionProbeCache reflectionCache(batch, stats);
    const ReflectionProbes* probes = GetReflectionProbesPtr();
    const ReflectionSample defaultSample = probes != nullptr ? probes->GetDefaultSample() : ReflectionSample();

    PassObjectState objectState;
    int lastPass = -1;
    // The impossible values -1 for pass and reference make the first object set both.
    int lastReference = -1;
    const ChannelAssigns* channels = nullptr;
    for (const PrePassRenderData& entry : m_Order)
    {
        RenderObjectData& object = (*m_Objects)[entry.roIndex];
        const VisibleNode& node = *object.visibleNode;
        BaseRenderer& renderer = *node.renderer;
        const bool inShadowRange = WithinShadowDistance(object, m_Context->m_CurCameraMatrix, shadowDistance);
        const bool receives = inShadowRange && renderer.GetReceiveShadows();
        const int subShaderIndex =
            TakeObjectForRenderPath(object, prepass::kPathPrePass, receives, remaining, receiverBounds, hasShadowReceivers);
        if (subShaderIndex < 0)
            continue;
        // A changed state needs the pass set again even if its index is the same, because the
        // index belongs to another shader or material.
        if (objectState.Change(object, batch, device, passContext))
            lastPass = -1;
        ReflectionSample sample;
        GetReflectionSample(renderer, node.worldAABB, defaultSample, sample);
        reflectionCache.Apply(sample);

        // An object with a baked lightmap or light probes does not get the not-lightmapped bit.
        const bool lit = object.lightmapIndices.HasBaked() || IsUsingLightProbesForRendering(renderer);
        const int reference = PrePassBaseStencilReference(lit, !inShadowRange, renderer.GetLayer(), layers,
                                                          device.GetStencilRefWhenSkipped() & 0);
        const Vireshold::SubShader& subShader = object.shader->GetParsedShader()->GetSubShader(subShaderIndex);
        for (int i = 0; i < subShader.GetValidPassCount(); ++i)
        {
            if (subShader.GetPass(i)->GetState().m_LightMode != kPassPrePassBase)
                continue;
            // The stencil reference is device state, not part of a batch. When it changes, the
            // queued draws must go out first or they would be written with the next object's bits.
            if (i != lastPass || reference != lastReference)
            {
                batch.Flush();
                channels = object.material->SetPassWithShader(i, object.shader, passContext, subShaderIndex);
                device.SetStencilState(stencil, reference);
                lastPass = i;
                lastReference = reference;
            }
            if (receives)
                AddShadowReceiver(object, receiverBounds, hasShadowReceivers);
            if (channels != nullptr)
                batch.Add(renderer, node, object.subsetIndex, channels);
        }
    }
    // The last batch has to be drawn before the command buffers of the after-base event, which may
    // read its results.
    batch.Flush();
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventAfterBase, passContext);
    return normals;
}

// Draws the visible lights into the light buffer, which RenderLight creates with the first one,
// and leaves a buffer meaning no light if none was drawn. The two command buffer events run in
// either case. Needs the depth and stencil from the base pass and the complete receiver bounds.
void PrePassRenderLoop::RenderLighting(ActiveLights& activeLights, RenderTexture* target, TextureID depth,
                                       RenderTexture* normals, RenderTexture*& lightBuffer,
                                       const Vector4f& shadowFade, const LightingLayers& layers,
                                       MinMaxAABB& receiverBounds, bool hdr)
{
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *m_Context->m_Camera;
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    const LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();
    const bool dualLightmaps = lightmapSettings != nullptr && lightmapSettings->GetLightmapsMode() == 1;
    PadReceiverBounds(receiverBounds);

    m_LightMaterial = GetPrePassLightingMaterial();
    // Points at the caller's bounds for the use of RenderLight during this call; the pointer is
    // not to be used after the caller's bounds are gone.
    m_ReceiverBounds = &receiverBounds;
    m_ShadowQuality = GetQualitySettingsPtr() != nullptr ? GetQualitySettingsPtr()->GetCurrent().shadows : 0;
    if (m_LightMaterial != nullptr)
    {
        InitLightMeshes();
        if (gGraphicsCaps.hasNativeDepthTexture && normals != nullptr)
            passContext.m_Properties.SetRectTextureID(prepass::Name(prepass::kNameCameraDepthTexture), depth,
                                                      normals->GetWidth(), normals->GetHeight(),
                                                      1.0f / normals->GetWidth(), 1.0f / normals->GetHeight(), 1.0f,
                                                      1.0f);
        passContext.m_Properties.SetTexture(prepass::Name(prepass::kNameCameraNormalsTexture), normals);
        // Light volumes must be filled to cover their pixels, so wireframe is switched off for the
        // lights and put back afterwards.
        const bool wireframe = device.GetWireframe();
        device.SetWireframe(false);
        device.SetBackfaceMode(false);
        device.SetStencilState(prepass::DisabledStencilState(), 0);
        const Matrix4x4f savedWorld = device.GetWorldMatrix();
        device.SetWorldMatrix(Matrix4x4f::identity);
        camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventBeforeLighting, passContext);

                // The main light is the first entry of the list when the flag is set. It is left
                // out of the loop by address and drawn after the others, whatever its visible flag
                // says.
                const ActiveLight* main = activeLights.hasMainLight && activeLights.lights.size() != 0
                                      ? &activeLights.lights[0]
                                      : nullptr;
        for (const ActiveLight& active : activeLights.lights)
            if (&active != main && active.visible)
                RenderLight(active, target, lightBuffer, shadowFade, layers, hdr, dualLightmaps);
        if (main != nullptr)
            RenderLight(*main, target, lightBuffer, shadowFade, layers, hdr, dualLightmaps);

        SetNoShadowsKeywords(passContext);
        // The light passes leave their own fade values behind. For the final pass they are set
        // again, with the last two components at 1 when there are no dual lightmaps.
        prepass::SetBuiltinVector("korva_LightmapFade",
                         Vector4f(shadowFade.x, shadowFade.y, dualLightmaps ? shadowFade.z : 1.0f,
                                  dualLightmaps ? shadowFade.w : 1.0f));
        device.SetStencilState(prepass::DisabledStencilState(), 0);
        device.SetWorldMatrix(savedWorld);
        device.SetWireframe(wireframe);
    }
    else
    {
        camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventBeforeLighting, passContext);
    }

    // The final pass expects a light buffer even in a scene without lights, and a small one of a
    // single colour is enough.
    if (lightBuffer == nullptr)
    {
        lightBuffer = prepass::TempBuffer(16, 16, 0, 0, 0, kRTReadWriteLinear, "Fake Light Buffer");
        if (lightBuffer != nullptr)
        {
            RenderTexture::SetActive(lightBuffer);
            // No light is 0 when light is stored directly, and 1 when it is stored as
            // exp2(-light), because exp2(0) is 1. RenderLight clears the full-size buffer by the
            // same rule.
            const float value = hdr ? 0.0f : 1.0f;
            prepass::Clear(device, kGfxClearColor, ColorRGBAf(value, value, value, value), 1.0f, 0);
            device.IgnoreNextUnresolveOnRS(prepass::TargetDepthSurface(camera, target));
        }
    }
    if (lightBuffer != nullptr)
        AddRenderLoopTempBuffer(m_Context->m_RenderLoop, (BuiltinRenderTextureType)kPrePassSlotLightBuffer,
                                lightBuffer);
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventAfterLighting, passContext);
}

// One light from start to end: properties, shadow map, volume marking, drawing, clean-up. The
// shadow step comes before the marking because it may switch render targets, and the marks have to
// go into the camera's stencil.
void PrePassRenderLoop::RenderLight(const ActiveLight& active, RenderTexture* target, RenderTexture*& lightBuffer,
                                    const Vector4f& shadowFade, const LightingLayers& layers, bool hdr,
                                    bool dualLightmaps)
{
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *m_Context->m_Camera;
    const Light& light = *active.light;
    // Made on first use, so a view without lights does not pay for a screen-size buffer. The
    // pointer is the caller's, and the following lights add to the same buffer.
    if (lightBuffer == nullptr)
    {
        int width, height;
        prepass::ScreenSize(camera, width, height);
        lightBuffer = prepass::TempBuffer(width, height, 0, hdr ? device.GetDefaultHDRRTFormat() : 0, 0,
                                          kRTReadWriteLinear, "Light Buffer");
        if (lightBuffer == nullptr)
            return;
        const RenderSurfaceHandle color = lightBuffer->GetColorSurfaceHandle();
        // The buffer shares the camera's depth surface, which holds the depth and the stencil bits
        // the light is tested against. Its own colour is not loaded, as the clear below overwrites
        // it.
        prepass::BindSurfaces(1, &color, prepass::TargetDepthSurface(camera, target), lightBuffer,
                              RenderTexture::kFlagDontRestoreColor);
        const float value = hdr ? 0.0f : 1.0f;
        prepass::Clear(device, kGfxClearColor, ColorRGBAf(value, value, value, value), 1.0f, 0);
    }
    const bool asQuad = SetupPrePassLightProperties(*m_Context, active, m_LightMaterial);
    const RenderSurfaceHandle color = lightBuffer->GetColorSurfaceHandle();
    PrePassLightShadow shadow = m_ReceiverBounds != nullptr
                                    ? SetupPrePassLightShadow(*m_Context, active, *m_ReceiverBounds, m_ShadowQuality,
                                                              m_LightMaterial, 1, &color,
                                                              prepass::TargetDepthSurface(camera, target), lightBuffer)
                                    : PrePassLightShadow();
    const uint32_t lightMask = LightMask(light, layers);
    const bool marked = MarkLightVolume(*m_Context, active, lightMask, m_LightMaterial);
    const int readBase = kPrePassStencilObject;
    // The material's pass must match the buffer's encoding: pass 1 for high dynamic range, pass 0
    // otherwise.
    DrawLightPasses(*m_Context, active, m_LightMaterial, hdr ? 1 : 0, lightMask, marked, asQuad, readBase,
                    shadowFade, dualLightmaps, shadow.strength);
    FinishPrePassLightShadow(shadow);
}

// Draws the claimed objects again into the target, this time with their materials, lightmaps and
// probes, and takes the realtime light from the buffer. RenderBasePass must have stored the
// sub-shaders, and the light buffer must be complete.
void PrePassRenderLoop::RenderFinalPass(RenderTexture* target, RenderTexture* lightBuffer, bool hdr, bool linear)
{
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *m_Context->m_Camera;
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;
    device.SetBackfaceMode(false);
    RenderTexture::SetActive(target);
    // Conversion on write is wanted in linear space with low dynamic range, and a target texture
    // must also be marked for it. It is switched off at the end so that later drawing is not
    // affected.
    device.SetSRGBWrite(!hdr && linear && (target == nullptr || target->GetSRGBReadWrite()));
    camera.ClearNoSkybox(true);
    // When no buffer could be made, a black or white texture takes its place, following the same
    // rule for no light.
    if (lightBuffer != nullptr)
        lightBuffer->SetGlobalProperty(prepass::Name(prepass::kNameLightBuffer));
    else
        passContext.m_Properties.SetTextureWithPlacement(prepass::Name(prepass::kNameLightBuffer),
                                                         hdr ? builtintex::GetBlackTexture() : builtintex::GetWhiteTexture(),
                                                         Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventBeforeFinal, passContext);
    // The final passes read the light buffer as light (high dynamic range) or as exp2(-light).
    const ShaderKeyword hdrKeyword = keywords::Create("HDR_LIGHT_PREPASS_ON");
    // The keyword is switched off at the end without asking for hdr, so it does not leak into the
    // shaders of later loops.
    if (hdr)
        passContext.m_Keywords.Enable(hdrKeyword);
    const LightmapSettings* lightmapSettings = GetLightmapSettingsPtr();
    if (lightmapSettings != nullptr)
        SetupLightmaps(*lightmapSettings);
    device.SetViewMatrix(m_Context->m_CurCameraMatrix);

    RenderLoopStats stats;
    BatchRenderer batch(stats);
    batch.SetEnableDynamicBatching(false);
    SHConstantCache shCache(batch, stats);
    LightmapSTCache lightmapSTCache(batch, stats);
    const RenderSettings* settings = GetRenderSettingsPtr();
    const SphericalHarmonicsL2 ambient = settings != nullptr ? settings->GetAmbientProbe() : SphericalHarmonicsL2();

    PassObjectState objectState;
    int lastPass = -1;
    const ChannelAssigns* channels = nullptr;
    for (const PrePassRenderData& entry : m_Order)
    {
        RenderObjectData& object = (*m_Objects)[entry.roIndex];
        const VisibleNode& node = *object.visibleNode;
        BaseRenderer& renderer = *node.renderer;
        const Vireshold::IntShader* parsed = object.shader != nullptr ? object.shader->GetParsedShader() : nullptr;
        const int subShaderIndex = object.GetSubShaderIndex();
        // Objects handed back to the forward loop have no pre-pass sub-shader.
        if (parsed == nullptr || subShaderIndex < 0 || subShaderIndex >= parsed->GetSubShaderCount() ||
            (parsed->GetSubShader(subShaderIndex).GetRenderPathMask() & (1u << prepass::kPathPrePass)) == 0)
            continue;
        if (objectState.Change(object, batch, device, passContext))
            lastPass = -1;
        // This cache and the probe cache below are tied to the batch, as their values hold for
        // queued draws too; that is why they are applied before the object is added.
        lightmapSTCache.Apply(renderer, object.staticBatchIndex);
        SphericalHarmonicsL2 sh;
        GetAmbientAndLightProbeSHConstants(node, ambient, IsUsingLightProbesForRendering(renderer), sh);
        shCache.Apply(sh);
        const Vireshold::SubShader& subShader = parsed->GetSubShader(subShaderIndex);
        for (int i = 0; i < subShader.GetValidPassCount(); ++i)
        {
            if (subShader.GetPass(i)->GetState().m_LightMode != kPassPrePassFinal)
                continue;
            if (i != lastPass)
            {
                batch.Flush();
                // The lightmap textures are set before the pass, so that they are in place when
                // the pass binds its textures.
                if (lightmapSettings != nullptr)
                    SetupObjectLightmaps(*lightmapSettings, object.lightmapIndices);
                channels = object.material->SetPassWithShader(i, object.shader, passContext, subShaderIndex);
                lastPass = i;
            }
            if (channels != nullptr)
                batch.Add(renderer, node, object.subsetIndex, channels);
        }
    }
    batch.Flush();
    passContext.m_Keywords.Disable(hdrKeyword);
    camera.GetRenderEventsContext().ExecuteCommandBuffers(kPrePassEventAfterFinal, passContext);
    device.SetSRGBWrite(false);
}

// Entry point for one camera. It prepares the object order and the global constants, then runs the
// steps, each building on the one before. On return, remaining holds the objects for the forward
// loop, depthTexture the depth source, and depthNormalsTexture the combined texture, or null if
// not asked for.
void DoPrePassRenderLoop(RenderLoopContext& context, RenderObjectDataContainer& objects,
                         RenderObjectDataContainer& remaining, RenderTexture*& depthTexture,
                         RenderTexture*& depthNormalsTexture, ActiveLights& activeLights, bool linearLighting,
                         bool* depthResolved)
{
    testprobe::RenderPhase("prepass");
    remaining.resize_uninitialized(0);
    depthTexture = nullptr;
    depthNormalsTexture = nullptr;
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *context.m_Camera;
    Vireshold::ShaderPassContext& passContext = *Vireshold::g_SharedPassContext;

    // Sorting moves the objects themselves, so it has to precede the order list, which refers to
    // them by index.
    std::sort(objects.begin(), objects.end(), RenderPrePassObjectSorter());
    PrePassRenderLoop loop(context, objects);
    loop.GetOrder().reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        loop.GetOrder().push_back(PrePassRenderData{(int)i});

    Vector4f centreAndType;
    float shadowDistance = 0.0f, radius = 0.0f;
    CalculateLightShadowCenterAndType(camera, centreAndType, shadowDistance, radius);
    prepass::SetBuiltinVector("korva_ShadowFadeCenterAndType", centreAndType);
    Vector4f shadowFade;
    // Computed once here and passed on to the light passes, which vary some of its components and
    // set the constant again.
    CalculateLightShadowFade(camera, 1.0f, shadowDistance, radius, shadowFade);
    prepass::SetBuiltinVector("korva_LightmapFade", shadowFade);
    if (const RenderSettings* settings = GetRenderSettingsPtr())
    {
        const ColorRGBAf ambient = PrePassLinearAmbient(settings->GetFlatAmbientColor(), linearLighting);
        prepass::SetBuiltinVector("korva_Ambient", Vector4f(ambient.r, ambient.g, ambient.b, ambient.a));
    }

    RenderTexture* target = EnsureRenderTextureIsCreated(camera.GetCurrentTargetTexture());
    const LightingLayers layers(CalculateLightingLayers());
    // Held false while the base and lighting steps set their own stencil states, and true again
    // before the final pass.
    Vireshold::g_GlobalAllowShaderStencil = false;

    MinMaxAABB receiverBounds;
    bool hasReceivers = false;
    RenderTexture* normals = loop.RenderBasePass(target, layers, remaining, hasReceivers, receiverBounds);
    depthTexture = normals;
    // The normals buffer's secondary texture gives its depth to the shaders; the renderer-specific
    // steps below may replace the id. Without a normals buffer the id is 0.
    TextureID depthID = normals != nullptr ? normals->GetSecondaryTextureID() : 0;

    if (device.GetRenderer() == kGfxRendererOpenGLES20)
    {
        if (RenderTexture* baseDepth = RenderBasePassDepth(context, objects, loop.GetOrder()))
        {
            depthTexture = baseDepth;
            depthID = baseDepth->GetTextureID();
        }
        if (depthResolved != nullptr)
            *depthResolved = true;
        RenderTexture::SetActive(target);
    }
    else
    {
        const ActiveLight* first = activeLights.lights.size() != 0 ? &activeLights.lights[0] : nullptr;
        // A shadowed directional main light needs the depth of the forward objects too, because
        // its shadows are collected in screen space from the depth.
        const bool mainShadows = first != nullptr && activeLights.hasMainLight &&
                                 first->light->GetType() == kLightDirectional &&
                                 first->light->GetShadows() != kShadowNone;
        // Bit 0 of the mode asks for a depth texture; bit 1, tested near the end, for depth with
        // normals.
        const bool wantsDepth = (camera.GetDepthTextureMode() & 1) != 0;
        // Comes before the depth is resolved and the lights are drawn, as both read what is added
        // here.
        if (gGraphicsCaps.hasNativeDepthTexture && (mainShadows || wantsDepth) && normals != nullptr)
            RenderForwardObjectsIntoDepth(context, target, remaining, normals->GetColorSurfaceHandle(),
                                          prepass::TargetDepthSurface(camera, target), normals->GetWidth(),
                                          normals->GetHeight(), wantsDepth);
        const DepthBufferFormat depthFormat = target != nullptr ? target->GetDepthFormat() : kDepthFormat24;
        ResolveDepthIntoTextureIfNeeded(device, *context.m_RenderLoop, depthFormat, depthTexture, &depthID,
                                        depthResolved);
    }

    RenderTexture* lightBuffer = nullptr;
    loop.RenderLighting(activeLights, target, depthID, normals, lightBuffer, shadowFade, layers, receiverBounds,
                        camera.GetUsingHDR());
    Vireshold::g_GlobalAllowShaderStencil = true;

    loop.RenderFinalPass(target, lightBuffer, camera.GetUsingHDR(), linearLighting);
    if (lightBuffer != nullptr)
    {
        device.SetSurfaceFlags(lightBuffer->GetColorSurfaceHandle(), 0, ~3u);
        device.SetSurfaceFlags(lightBuffer->GetDepthSurfaceHandle(), 0, ~3u);
    }

    if ((camera.GetDepthTextureMode() & 2) != 0)
    {
        depthNormalsTexture = CombineDepthNormalsTexture(context, objects);
        // Combining switched the active target, so the camera's own is bound again for the loops
        // that follow.
        RenderTexture::SetActive(target);
    }
    device.SetViewMatrix(context.m_CurCameraMatrix);
    device.SetBackfaceMode(false);
    (void)passContext;
}
