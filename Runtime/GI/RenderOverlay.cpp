/*
 * Draws the GI debugging overlay: a framed texture in the window, the selected object's lightmap
 * UVs as wireframe on top, and a bounding box in the world. DoRenderUVOverlay sets up a
 * unit-square projection and positions things through the viewport, then hands over to the mesh or
 * terrain routine for the charts. The Apply functions fetch a cached debug material, set its
 * properties and return the vertex channels of the activated pass, or null when nothing can be
 * drawn. Device state changed on the way is put back by the code that changed it.
 */
#include "Runtime/GI/RenderOverlay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/EnlightenSceneMapping.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Terrain/ITerrainManager.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

const ColorRGBAf kUVColor(125.0f / 255.0f, 176.0f / 255.0f, 250.0f / 255.0f, 95.0f / 255.0f);
const ColorRGBAf kBoxColor(1.0f, 1.0f, 1.0f, 1.0f);
// Marks the frame of an overlay shown at the texture's own pixel size.
const ColorRGBAf kPixelPerfectBoxColor(242.0f / 255.0f, 184.0f / 255.0f, 68.0f / 255.0f, 1.0f);

namespace
{
const char* const kTextureUVShader = "Hidden/GIDebug/TextureUV";
const char* const kColorShader = "Unlit/Color";
const char* const kUVsAsPositionsShader = "Hidden/GIDebug/UV1sAsPositions";
const int kDebugMaterialHideFlags = 61;
// Relies on the dynamic lightmap vector directly following the static one in the built-in
// parameters.
const int kDynamicLightmapSTParam = kShaderVecLightmapST + 1;

Vireshold::FastPropertyName Property(const char* name)
{
    Vireshold::FastPropertyName property;
    property.Init(name);
    return property;
}

// The materials live as engine objects; a slot that no longer resolves (the engine was restarted) is made again.
struct MaterialSlot
{
    KorvaStr shader;
    PPtr<Korva::Material> material;
};
// Created on first use and shared by later calls. Returned by reference so that GetMaterial can
// refill or add slots.
std::vector<MaterialSlot>& MaterialSlots()
{
    static std::vector<MaterialSlot> slots;
    return slots;
}

// Positions and texture coordinates both run from 0 to 1, so the current viewport decides where
// the quad lands and how big it is.
void DrawUnitQuad(GfxDevice& device, const ChannelAssigns* channels)
{
    device.ImmediateBegin(kPrimitiveQuads, channels);
    device.ImmediateColor(1.0f, 1.0f, 1.0f, 1.0f);
    const float corners[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (const float* corner : corners)
    {
        device.ImmediateTexCoordAll(corner[0], corner[1], 0.0f);
        device.ImmediateVertex(corner[0], corner[1], 0.0f);
    }
    device.ImmediateEnd();
}

// Takes the rectangle by value, so the caller's copy is not altered by the flip.
RectInt FlippedForDevice(GfxDevice& device, RectInt rect)
{
    FlipScreenRectIfNeeded(device, rect);
    return rect;
}
}

// Returns the cached material for the shader name, creating it when needed. Null means that the
// script mapper or the shader was not found; that outcome is not cached, so a later call tries
// again.
Korva::Material* GetMaterial(const KorvaStr& shaderName)
{
    std::vector<MaterialSlot>& slots = MaterialSlots();
    for (MaterialSlot& slot : slots)
    {
        if (slot.shader != shaderName)
            continue;
        if (Korva::Material* material = slot.material)
            return material;
        // The name matched but the material is gone. Leaving the loop leads to a new one being
        // created and stored in this same slot, which keeps one slot per name.
        break;
    }
    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader(shaderName) : nullptr;
    if (shader == nullptr)
        return nullptr;
    Korva::Material* material = Korva::Material::CreateMaterial(*shader, kDebugMaterialHideFlags);
    for (MaterialSlot& slot : slots)
        if (slot.shader == shaderName)
        {
            slot.material = material;
            return material;
        }
    slots.push_back({ shaderName, PPtr<Korva::Material>(material) });
    return material;
}

// Captures the viewport and the three matrices so that the destructor can restore them however the
// scope is left. Other device state, such as sRGB writing or wireframe, is not covered.
RestoreVPAndMatrices::RestoreVPAndMatrices(GfxDevice& device)
    : m_Device(device), m_Viewport(device.GetViewport()), m_View(device.GetViewMatrix()),
      m_World(device.GetWorldMatrix()), m_Projection(device.GetProjectionMatrix())
{
}

RestoreVPAndMatrices::~RestoreVPAndMatrices()
{
    m_Device.SetViewport(m_Viewport);
    m_Device.SetViewMatrix(m_View);
    m_Device.SetWorldMatrix(m_World);
    m_Device.SetProjectionMatrix(m_Projection);
}

// Writes the same vector to the static and the dynamic parameter, so the result does not depend on
// which UV set the shader picks.
void SetStaticAndDynamicLightmapScaleAndOffset(const Vector4f& scaleOffset)
{
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    values.SetVectorParam(kShaderVecLightmapST, scaleOffset);
    values.SetVectorParam(kDynamicLightmapSTParam, scaleOffset);
}

// Works out the shader inputs from the texture type without touching the device. Irradiance in
// colour space 0 gives staticUV1 0, decode (5, 1, 0, 0) and conversion 1; a baked lightmap there
// gives 1, the same decode and conversion 0.
TextureUVShaderValues GetTextureUVShaderValues(int textureType, int colorSpace)
{
    TextureUVShaderValues values;
    const bool baked = textureType == kGITextureTypeBakedLightmap || textureType == kGITextureTypeBakedDirectional;
    values.staticUV1 = baked ? 1.0f : 0.0f;
    // Stays at -1 for the types that have no decode factor of their own below.
    float decode = -1.0f;
    if (textureType == kGITextureTypeEmissive)
        decode = 97.0f;
    else if (textureType == kGITextureTypeIrradiance || textureType == kGITextureTypeBakedLightmap)
        decode = 5.0f;
    values.decodeHDR = Vector4f(decode, 1.0f, 0.0f, 0.0f);
    const bool hdrView = textureType == kGITextureTypeEmissive || textureType == kGITextureTypeIrradiance;
    values.convertToLinearSpace = hdrView && colorSpace == 0 ? 1.0f : 0.0f;
    return values;
}

// The properties and the scale and offset are set before SetPass, so that the activated pass sees
// them. A null result tells the caller to skip the draw.
const ChannelAssigns* ApplyTextureUVShader(Texture* texture, int textureType, const Vector4f& scaleOffset)
{
    Korva::Material* material = GetMaterial(kTextureUVShader);
    if (material == nullptr)
        return nullptr;
    const TextureUVShaderValues values = GetTextureUVShaderValues(textureType, GetActiveColorSpace());
    material->SetTexture(Property("_MainTex"), texture);
    material->SetFloat(Property("_StaticUV1"), values.staticUV1);
    const Vector4f& d = values.decodeHDR;
    material->SetColor(Property("_Decode_HDR"), ColorRGBAf(d.x, d.y, d.z, d.w));
    material->SetFloat(Property("_ConvertToLinearSpace"), values.convertToLinearSpace);
    SetStaticAndDynamicLightmapScaleAndOffset(scaleOffset);
    return material->SetPass(0, *Vireshold::g_SharedPassContext);
}

const ChannelAssigns* ApplyColoredShader(const ColorRGBAf& colour)
{
    Korva::Material* material = GetMaterial(kColorShader);
    if (material == nullptr)
        return nullptr;
    material->SetColor(Property("_Color"), colour);
    return material->SetPass(0, *Vireshold::g_SharedPassContext);
}

// A lightmap type of -1 means there is nothing to show. Any type other than baked selects the
// realtime UV set.
const ChannelAssigns* ApplyUVsAsPositionsShader(const ColorRGBAf& colour, const Vector4f& scaleOffset, int lightmapType)
{
    if (lightmapType == -1)
        return nullptr;
    Korva::Material* material = GetMaterial(kUVsAsPositionsShader);
    if (material == nullptr)
        return nullptr;
    material->SetColor(Property("_Color"), colour);
    material->SetFloat(Property("_StaticUV1"), lightmapType == kLightmapBaked ? 1.0f : 0.0f);
    SetStaticAndDynamicLightmapScaleAndOffset(scaleOffset);
    return material->SetPass(0, *Vireshold::g_SharedPassContext);
}

// Fits the texture into the window while keeping its proportions, and leaves 10 pixels for the
// margins. A 512 x 256 texture in a 1920 x 1080 window at size 1 has aspect 0.5: the height limit
// is 1070, the width limit 0.5 * 1910 = 955, so the result is 1910 x 955.
void GetUVOverlaySize(int textureWidth, int textureHeight, float size, float windowWidth, float windowHeight,
                      int& width, int& height)
{
    // A size of zero or less asks for the texture's own dimensions. Catching empty textures here
    // also avoids dividing by zero below.
    if (size <= 0.0f || textureWidth <= 0 || textureHeight <= 0)
    {
        width = textureWidth;
        height = textureHeight;
        return;
    }
    const float aspect = (float)textureHeight / (float)textureWidth;
    const float byHeight = std::trunc(size * (windowHeight - 10.0f + 0.5f));
    const float byWidth = aspect * std::trunc(size * (windowWidth - 10.0f + 0.5f));
    height = (int)std::min(byHeight, byWidth);
    width = (int)((float)height / aspect);
}

// Paints back to front: frame, texture, charts. The saved viewport and matrices return when the
// function ends.
void DoRenderUVOverlay(Texture2D* texture, int lightmapType, Object* selected, int textureType, float size)
{
    if (texture == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    RestoreVPAndMatrices restore(device);
    // Saved by hand, because the restore object does not include it; it has to be set back at the
    // end.
    const bool srgbWrite = device.GetSRGBWrite();
    device.SetSRGBWrite(GetActiveColorSpace() == 1);

    const Rectf& window = GetRenderManager().GetWindowRect();
    const bool pixelPerfect = size <= 0.0f;
    int width = 0, height = 0;
    GetUVOverlaySize(texture->GetDataWidth(), texture->GetDataHeight(), size, window.width, window.height, width,
                     height);
    const ColorRGBAf& frameColour = pixelPerfect ? kPixelPerfectBoxColor : kBoxColor;
    const int x = (int)window.x;
    // The frame starts one pixel before the image and is two pixels larger each way, so a
    // one-pixel border remains once the image covers its middle. A 100 x 50 image at offset 5 gets
    // a 102 x 52 frame at offset 4.
    const RectInt frame = FlippedForDevice(device, RectInt(x + 4, 4, width + 2, height + 2));
    const RectInt image = FlippedForDevice(device, RectInt(x + 5, 5, width, height));

    Matrix4x4f projection;
    // Maps the square from 0 to 1 onto the full viewport, with y running in the opposite direction
    // to the usual orthographic setup.
    projection.SetOrtho(0.0f, 1.0f, 1.0f, 0.0f, -1.0f, 1.0f);
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);

    if (const ChannelAssigns* channels = ApplyColoredShader(frameColour))
    {
        device.SetViewport(frame);
        DrawUnitQuad(device, channels);
    }
    if (const ChannelAssigns* channels = ApplyTextureUVShader(texture, textureType, Vector4f(1.0f, 1.0f, 0.0f, 0.0f)))
    {
        device.SetViewport(image);
        DrawUnitQuad(device, channels);
    }
    // The chart routines set no viewport or projection, so they draw into the image rectangle just
    // used, where UVs from 0 to 1 line up with the texture. The pixel-size view leaves the charts
    // out.
    if (!pixelPerfect && selected != nullptr)
    {
        if (MeshRenderer* renderer = dynamic_cast<MeshRenderer*>(selected))
            DoRenderMeshRendererUVOverlay(lightmapType, renderer);
        else if (selected->GetClassID() == ClassID(Terrain))
            DoRenderTerrainUVOverlay(lightmapType, TerrainFromObject(selected));
    }
    device.SetSRGBWrite(srgbWrite);
}

// Draws the renderer's submeshes with their lightmap UVs as positions. The scale and offset place
// the charts inside the texture being shown.
void DoRenderMeshRendererUVOverlay(int lightmapType, MeshRenderer* renderer)
{
    if (renderer == nullptr)
        return;
    // The identity transform, kept when no mapping record exists or when a baked renderer has a
    // non-zero static batch index.
    Vector4f scaleOffset(1.0f, 1.0f, 0.0f, 0.0f);
    if (lightmapType == kLightmapRealtime)
    {
        LightmapSettings* settings = GetLightmapSettingsPtr();
        const EnlightenSceneMapping* mapping = settings != nullptr ? &settings->GetEnlightenSceneMapping() : nullptr;
        const EnlightenRendererInformation* info =
            mapping != nullptr ? mapping->GetRendererInformation(renderer->GetInstanceID()) : nullptr;
        // The mapping is certainly non-null here, since a record can come from nowhere else.
        if (info != nullptr)
            scaleOffset = mapping->GetDynamicLightmapSTInSystem(*renderer, *info);
    }
    else if (lightmapType == kLightmapBaked && renderer->GetStaticBatchIndex() == 0)
        scaleOffset = renderer->GetLightmapST(kLightmapBaked);
    const ChannelAssigns* channels = ApplyUVsAsPositionsShader(kUVColor, scaleOffset, lightmapType);
    if (channels == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    // Switched on after the last early return, so no path leaves the device in wireframe mode.
    device.SetWireframe(true);
    for (int i = 0; i < renderer->GetMaterialCount(); ++i)
        renderer->Render(renderer->GetSubsetIndex(i), *channels);
    device.SetWireframe(false);
}

// Calls on the terrain skip the dynamic-type check: the engine does not link the terrain module's type information.
__attribute__((no_sanitize("vptr"))) void DoRenderTerrainUVOverlay(int lightmapType, Terrain* terrain)
{
    // The type is cast to the terrain's own enum below, so values other than these two are turned
    // away first.
    if (terrain == nullptr || (lightmapType != kLightmapBaked && lightmapType != kLightmapRealtime))
        return;
    Vector4f scaleOffset = terrain->GetLightmapST((Terrain::LightmapType)lightmapType);
    if (lightmapType == kLightmapRealtime)
    {
        LightmapSettings* settings = GetLightmapSettingsPtr();
        const EnlightenRendererInformation* info =
            settings != nullptr ? settings->GetEnlightenSceneMapping().GetRendererInformation(terrain->GetInstanceID())
                                : nullptr;
        // For realtime, the transform within the GI system replaces the terrain's own, to match
        // the system texture on screen. Without a record the terrain's own value stands.
        if (info != nullptr)
            scaleOffset = info->dynamicLightmapSTInSystem;
    }
    ITerrainManager* terrains = GetITerrainManager();
    // The charts are drawn from a proxy mesh supplied by the terrain module; without the module or
    // the mesh nothing is drawn.
    Mesh* mesh = terrains != nullptr ? terrains->GetEnlightenProxyMesh(terrain) : nullptr;
    if (mesh == nullptr)
        return;
    const ChannelAssigns* channels = ApplyUVsAsPositionsShader(kUVColor, scaleOffset, lightmapType);
    if (channels == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    device.SetWireframe(true);
    DrawUtil::DrawMeshRaw(*channels, *mesh, 0);
    device.SetWireframe(false);
}

// The box is already in world space, so the world matrix must be identity, while the current view
// and projection still apply. The old world matrix is put back even if the shader is missing.
void DoRenderBoundingBox(const AABB& box)
{
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f world = device.GetWorldMatrix();
    device.SetWorldMatrix(Matrix4x4f::identity);
    if (ApplyColoredShader(kUVColor) != nullptr)
        RenderBoundingBox(device, box);
    device.SetWorldMatrix(world);
}

// Emits the twelve edges as lines: four for the bottom face, four for the top and four uprights.
// The caller must have activated a shader pass.
void RenderBoundingBox(GfxDevice& device, const AABB& box)
{
    // The extent is half the box size, so an extent of 10 becomes 10.1 on either side of the
    // centre. That keeps the lines slightly outside the surfaces they enclose.
    const Vector3f grown = box.GetExtent() * 1.01f;
    const Vector3f lo = box.GetCenter() - grown;
    const Vector3f hi = box.GetCenter() + grown;
    // Corners of one face at height y, in order round the face.
    auto corner = [&](int i, float y) {
        // Index 0 to 3 walks round the face, so neighbouring indices share an edge and the
        // uprights can join equal indices.
        const float xs[4] = { lo.x, hi.x, hi.x, lo.x };
        const float zs[4] = { lo.z, lo.z, hi.z, hi.z };
        return Vector3f(xs[i], y, zs[i]);
    };
    device.ImmediateBegin(kPrimitiveLines, nullptr);
    for (float y : { lo.y, hi.y })
        for (int i = 0; i < 4; ++i)
        {
            // The modulo closes the loop by joining corner 3 to corner 0.
            const Vector3f a = corner(i, y), b = corner((i + 1) % 4, y);
            device.ImmediateVertex(a.x, a.y, a.z);
            device.ImmediateVertex(b.x, b.y, b.z);
        }
    device.ImmediateEnd();
    for (int i = 0; i < 4; ++i)
    {
        const Vector3f a = corner(i, lo.y), b = corner(i, hi.y);
        device.ImmediateBegin(kPrimitiveLines, nullptr);
        device.ImmediateVertex(a.x, a.y, a.z);
        device.ImmediateVertex(b.x, b.y, b.z);
        device.ImmediateEnd();
    }
}
