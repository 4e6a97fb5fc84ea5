/*
 * Keeps the list of lights, chooses for each object which of them light it and how, and sends the
 * choices to the graphics device. The Find functions turn an object's sorted lights into a block,
 * a header followed by light pointers, appended to a byte buffer; the Setup functions read such
 * blocks or single lights and write shader parameters, keywords and vertex lights. The pointers
 * lead into the camera's ActiveLights array, which must not be resized while blocks are in use.
 * The manager is one global that InitializeClass must create before GetLightManager is used.
 */
#include "Runtime/Camera/LightManager.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/LightProbeUtils.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace
{
LightManager* gLightManager = nullptr;

// Beyond this score gap a light is not faded against its neighbours.
const float kFadeScoreRange = 1000.0f;

// (s[i] - s[i + 1]) / (s[i - 1] - s[i + 1]) clamped to [0, 1], when the neighbours are close enough; else 1.
bool FadeBlend(const CulledLight* lights, int i, float& blend)
{
    const float previous = lights[i - 1].sortValue;
    const float next = lights[i + 1].sortValue;
    // A wide gap leaves blend untouched, so callers must set it beforehand; the block starts both
    // of its blends at 1.
    if (previous - next >= kFadeScoreRange)
        return false;
    // Scores 10, 6 and 2 give (6 - 2) / (8 + 0.001), about 0.5. The 0.001 avoids dividing by zero
    // when the neighbours tie, and three equal scores give 0.
    blend = std::clamp((lights[i].sortValue - next) / (previous - next + 0.001f), 0.0f, 1.0f);
    return true;
}

// Grows the buffer and returns the start of the new, uninitialised bytes. The next append may move
// the storage, so the pointer is good only until then.
template<class T>
T* AppendBytes(dynamic_array<uint8_t>& buffer, size_t size)
{
    const size_t offset = buffer.size();
    buffer.resize_uninitialized(offset + size);
    return reinterpret_cast<T*>(buffer.data() + offset);
}

// w tells the two kinds apart: 0 with the direction towards the light for directional lights, 1
// with a position for the others.
Vector4f WorldSpaceLightPosition(const Light& light)
{
    if (light.GetType() == kLightDirectional)
    {
        const Vector3f forward = light.GetWorldForward();
        return Vector4f(-forward.x, -forward.y, -forward.z, 0.0f);
    }
    const Vector3f& position = light.GetWorldPosition();
    return Vector4f(position.x, position.y, position.z, 1.0f);
}

// GetMatrix writes straight into the device's parameter storage, using the world-to-local matrix
// cached in the light.
void SetLightMatrix(const Light& light)
{
    Matrix4x4f& matrix = GetGfxDevice().GetBuiltinParamValues().GetWritableMatrixParam(kShaderMatLightMatrix);
    light.GetMatrix(&light.GetWorldToLocalMatrix(), &matrix);
}
}

void LightManager::InitializeClass()
{
    if (gLightManager == nullptr)
        gLightManager = KORVA_NEW(LightManager, kMemRenderer)();
}

void LightManager::CleanupClass()
{
    KORVA_DELETE(gLightManager, kMemRenderer);
    // Nulling the pointer lets InitializeClass create a new manager later and makes
    // GetLightManagerPtr report that there is none.
    gLightManager = nullptr;
}

// Dereferences without a check; code that may run before InitializeClass or after CleanupClass
// needs GetLightManagerPtr.
LightManager& GetLightManager()
{
    return *gLightManager;
}

LightManager* GetLightManagerPtr()
{
    return gLightManager;
}

LightManager::LightManager() : m_VertexLightKeyword(keywords::Create("VERTEXLIGHT_ON"))
{
}

LightManager::~LightManager()
{
    m_Lights.clear();
}

void LightManager::AddLight(Light* light)
{
    // The list links the node embedded in the light, so the light must leave the list before it is
    // destroyed.
    m_Lights.push_back(light->GetListNode());
}

void LightManager::RemoveLight(Light* light)
{
    light->GetListNode().RemoveFromList();
}

std::vector<Light*> LightManager::GetLights(LightType type, int layer)
{
    std::vector<Light*> result;
    // The mask keeps the shift within 32 bits, so layer 33 tests the same bit as layer 1.
    const uint32_t layerBit = 1u << (layer & 31);
    for (Lights::iterator it = m_Lights.begin(); it != m_Lights.end(); ++it)
    {
        Light* light = it->GetData();
        if (light->GetType() == type && (light->GetCullingMask() & layerBit) != 0)
            result.push_back(light);
    }
    return result;
}

// Sorts the object's lights into one main light, additive pixel lights, vertex lights and
// spherical harmonics, then appends the block. lights must be ordered by falling sortValue: slots
// are handed out in that order and the fades compare neighbours.
void LightManager::FindForwardLightsForObject(dynamic_array<uint8_t>& buffer, const CulledLight* lights,
                                              unsigned count, const ActiveLights& activeLights,
                                              const VisibleNode& node, const FindForwardLightsParams& params)
{
    const BaseRenderer& renderer = *node.renderer;
    const uint32_t layerBit = 1u << (renderer.GetLayer() & 31);
    const bool lightmapped = (params.flags & FindForwardLightsParams::kLightmapped) != 0;
    const bool dualLightmaps = (params.flags & FindForwardLightsParams::kDualLightmaps) != 0;
    const bool vertexLitFallback = (params.flags & FindForwardLightsParams::kVertexLitFallback) != 0;
    const bool hasAdditivePass = (params.flags & FindForwardLightsParams::kNoAdditivePass) == 0;
    const bool useProbes = IsUsingLightProbesForRendering(renderer);
    const bool probesReplaceMain = useProbes && !dualLightmaps;
    const ActiveLight* active = activeLights.lights.data();

    // Off-screen lights only count for per-vertex lighting when the object is drawn vertex-lit.
    dynamic_array<CulledLight> onScreen(kMemTempAlloc);
    if (!vertexLitFallback && node.hasOffscreenLights)
    {
        onScreen.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            if (!active[lights[i].lightIndex].isOffscreen)
                onScreen.push_back(lights[i]);
        // From here indices such as fadingIndex refer to the filtered list. onScreen is declared
        // outside this branch because lights points into it until the function ends.
        lights = onScreen.data();
        count = (unsigned)onScreen.size();
    }

    ForwardLightsBlock block;
    block.mainLight = nullptr;
    block.addLightCount = 0;
    block.vertexLightCount = 0;
    block.lastAddLightBlend = 1.0f;
    block.lastVertexLightBlend = 1.0f;
    block.fadingLightIsFirstVertexLight = false;

    if (vertexLitFallback)
    {
        block.sh.SetZero();
        // The fallback takes the first lights in sort order up to the smallest of the three
        // limits, with no main light, additive lights or harmonics.
        const int vertexCount = std::min<int>({gGraphicsCaps.maxVertexLights, kMaxVertexLitLights, (int)count});
        block.vertexLightCount = std::max(0, vertexCount);
        uint8_t* bytes = AppendBytes<uint8_t>(
            buffer, kForwardLightsBlockHeaderSize + sizeof(const ActiveLight*) * block.vertexLightCount);
        ForwardLightsBlock* header = reinterpret_cast<ForwardLightsBlock*>(bytes);
        *header = block;
        const ActiveLight** pointers = const_cast<const ActiveLight**>(header->GetLights());
        for (int i = 0; i < block.vertexLightCount; ++i)
            pointers[i] = &active[lights[i].lightIndex];
        return;
    }

    if (activeLights.hasMainLight)
    {
        // The leading light comes from the camera's list, not the object's, so its culling mask
        // has to be tested here. If it is refused, the loop below can still take a directional
        // light from the object's own list.
        const ActiveLight& first = active[0];
        if ((first.cullingMask & layerBit) != 0 && !first.hasCookie &&
            !(probesReplaceMain && first.lightmapMode == 1))
            block.mainLight = &first;
    }

    // Objects with probes start from zero and get their probe added after the loop; the others
    // start from the ambient term.
    if (useProbes)
        block.sh.SetZero();
    else
        block.sh = params.ambientSH;

    dynamic_array<const ActiveLight*> addLights(kMemTempAlloc);
    addLights.reserve(count);
    const ActiveLight* vertexLights[kMaxForwardVertexLights];
    int vertexCount = 0;
    int fadingIndex = -1;
    for (unsigned i = 0; i < count; ++i)
    {
        const ActiveLight& light = active[lights[i].lightIndex];
        const bool realtimeOnLightmapped = lightmapped && light.lightmapMode == 0;
        // Compared by address: the main light may also be in the object's list and would otherwise
        // take a second slot. A realtime light on a lightmapped object still goes on to the tests
        // below.
        if (&light == &active[0] && block.mainLight != nullptr && !realtimeOnLightmapped)
            continue;
        // The first suitable directional light fills an empty main slot and does not use up
        // pixelLightCount.
        if (block.mainLight == nullptr && light.lightType == kLightDirectional &&
            light.renderMode != kLightRenderModeForceVertex && !light.hasCookie && !realtimeOnLightmapped)
        {
            block.mainLight = &light;
        }
        else if ((light.renderMode == kLightRenderModeForcePixel ||
                  (light.renderMode == kLightRenderModeAuto && (int)addLights.size() < params.pixelLightCount)) &&
                 hasAdditivePass)
        {
            addLights.push_back(&light);
            // Forced lights count towards the limit but are not held to it. With a limit of 2, a
            // forced light and then an automatic one fill it, the automatic one becomes the fading
            // light, and later automatic lights move on to the cases below. If a forced light
            // takes the last place, nothing fades.
            if (light.renderMode == kLightRenderModeAuto && (int)addLights.size() == params.pixelLightCount)
                fadingIndex = (int)i;
        }
        else if (lightmapped)
        {
            // Baked lighting stands in for this light.
        }
        else if (light.lightType == kLightDirectional || vertexCount == kMaxForwardVertexLights)
            AddLightToSH(node, *light.light, &block, 1.0f);
        else
            vertexLights[vertexCount++] = &light;
    }
    block.addLightCount = (int)addLights.size();

    // The last automatic pixel light fades out against its neighbours; the rest of its intensity goes to SH or to
    // the first vertex light.
    const int vertexCountBeforeFade = vertexCount;
    bool insertedAtCap = false;
    // Fading needs a neighbour on both sides, so the first and last entries are excluded.
    // FadeBlend runs before the lightmapped test, so on a lightmapped object the pixel light still
    // fades but its remainder is not handed on.
    if (fadingIndex >= 1 && fadingIndex < (int)count - 1 &&
        FadeBlend(lights, fadingIndex, block.lastAddLightBlend) && !lightmapped)
    {
        const ActiveLight& fading = active[lights[fadingIndex].lightIndex];
        if (fading.lightType == kLightDirectional)
            AddLightToSH(node, *fading.light, &block, 1.0f - block.lastAddLightBlend);
        else
        {
            insertedAtCap = vertexCount == kMaxForwardVertexLights;
            // Entries shift up by one to free slot 0. When the array is full, the last vertex
            // light drops out and the count stays at the maximum.
            const int moved = std::min(vertexCount, (int)kMaxForwardVertexLights - 1);
            for (int v = moved; v > 0; --v)
                vertexLights[v] = vertexLights[v - 1];
            vertexLights[0] = &fading;
            vertexCount = moved + 1;
            block.fadingLightIsFirstVertexLight = true;
        }
    }
    block.vertexLightCount = vertexCount;

    if (vertexCount >= 1)
    {
        block.lastVertexLightBlend = 1.0f;
        // Index in lights of the last vertex light, counting additive and vertex lights only: 2
        // additive and 3 vertex lights give 4, compared with entries 3 and 5. When the insertion
        // pushed one out, the last remaining light is one entry earlier.
        const int last = block.addLightCount + vertexCountBeforeFade - (insertedAtCap ? 2 : 1);
        if (last >= 1 && last < (int)count - 1)
            FadeBlend(lights, last, block.lastVertexLightBlend);
    }

    // Added rather than assigned, because the harmonics may already hold lights from the loop and
    // the fade. Without coefficients they keep just those.
    if (useProbes)
    {
        SphericalHarmonicsL2 probe;
        if (GetLightProbeCoefficients(*node.renderer, node.worldAABB, probe))
            block.sh += probe;
    }

    const size_t lightCount = (size_t)block.GetLightCount();
    uint8_t* bytes = AppendBytes<uint8_t>(buffer, kForwardLightsBlockHeaderSize + sizeof(const ActiveLight*) * lightCount);
    ForwardLightsBlock* header = reinterpret_cast<ForwardLightsBlock*>(bytes);
    *header = block;
    const ActiveLight** pointers = const_cast<const ActiveLight**>(header->GetLights());
    // Additive lights come first and vertex lights follow; SetupForwardBaseLights relies on this
    // when it skips addLightCount pointers.
    if (!addLights.empty())
        std::memcpy(pointers, addLights.data(), sizeof(const ActiveLight*) * addLights.size());
    for (int v = 0; v < vertexCount; ++v)
        pointers[block.addLightCount + v] = vertexLights[v];
}

// Writes a header even for zero lights, so each call yields a readable block.
void LightManager::FindVertexLightsForObject(dynamic_array<uint8_t>& buffer, const CulledLight* lights,
                                             unsigned count, const ActiveLights& activeLights,
                                             const VisibleNode& node)
{
    const int lightCount =
        std::max(0, std::min<int>({gGraphicsCaps.maxVertexLights, kMaxVertexLitLights, (int)count}));
    uint8_t* bytes = AppendBytes<uint8_t>(buffer, sizeof(VertexLightsBlock) + sizeof(const ActiveLight*) * lightCount);
    VertexLightsBlock* header = reinterpret_cast<VertexLightsBlock*>(bytes);
    header->lightCount = lightCount;
    const ActiveLight** pointers = const_cast<const ActiveLight**>(header->GetLights());
    for (int i = 0; i < lightCount; ++i)
        pointers[i] = &activeLights.lights[lights[i].lightIndex];
}

void LightManager::SetupForwardBaseLights(const ForwardLightsBlock& block)
{
    GfxDevice& device = GetGfxDevice();
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    const ActiveLight* const* lights = block.GetLights() + block.addLightCount;
    const int vertexCount = std::min<int>(block.vertexLightCount, kMaxForwardVertexLights);

    // One vector per coordinate, with a component per light. Unused slots keep attenuation 1 and
    // get a black colour, so they add nothing.
    Vector4f positionX(0, 0, 0, 0), positionY(0, 0, 0, 0), positionZ(0, 0, 0, 0), attenuation(1, 1, 1, 1);
    for (int i = 0; i < kMaxForwardVertexLights; ++i)
    {
        Vector4f color(0.0f, 0.0f, 0.0f, 0.0f);
        if (i < vertexCount)
        {
            const Light& light = *lights[i]->light;
            float factor = 1.0f;
            // Tested first, so a lone fading light uses this factor: with lastAddLightBlend 0.75
            // its additive pass has 0.75 and this slot the remaining 0.25.
            if (i == 0 && block.fadingLightIsFirstVertexLight)
                factor = 1.0f - block.lastAddLightBlend;
            else if (i == vertexCount - 1)
                factor = block.lastVertexLightBlend;
            const Vector3f& position = light.GetWorldPosition();
            positionX[i] = position.x;
            positionY[i] = position.y;
            positionZ[i] = position.z;
            // A range of 10 gives 25 / 100 = 0.25.
            attenuation[i] = Light::CalcQuadFac(light.GetRange());
            const ColorRGBAf& final = light.GetFinalColor();
            color = Vector4f(final.r * factor, final.g * factor, final.b * factor, final.a * factor);
        }
        // Relies on the light colour parameters having consecutive indices. With no vertex lights
        // the old values stay, as the keyword is disabled instead.
        if (vertexCount > 0)
            values.SetVectorParam(kShaderVecLightColor0 + i, color);
    }

    ShaderKeywordSet* keywords =
        Vireshold::g_SharedPassContext != nullptr ? &Vireshold::g_SharedPassContext->m_Keywords : nullptr;
    if (vertexCount > 0)
    {
        values.SetVectorParam(kShaderVec4LightPosX0, positionX);
        values.SetVectorParam(kShaderVec4LightPosY0, positionY);
        values.SetVectorParam(kShaderVec4LightPosZ0, positionZ);
        values.SetVectorParam(kShaderVec4LightAtten0, attenuation);
        if (keywords != nullptr)
            keywords->Enable(m_VertexLightKeyword);
    }
    else if (keywords != nullptr)
        keywords->Disable(m_VertexLightKeyword);

    // Black removes the main light's contribution; its position, matrix and keyword are left as
    // they were.
    if (block.mainLight == nullptr)
    {
        values.SetVectorParam(kShaderVecPixelLightColor0, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        return;
    }
    const Light& main = *block.mainLight->light;
    const Vector3f forward = main.GetWorldForward();
    values.SetVectorParam(kShaderVecWorldSpaceLightPos0, Vector4f(-forward.x, -forward.y, -forward.z, 0.0f));
    SetLightMatrix(main);
    main.SetLightKeyword();
    main.SetPropsToVireshold(1.0f);
}

// light must not be null. blend scales the light's colour properties, which is how the last pixel
// light fades.
void LightManager::SetupForwardAddLight(const Light* light, float blend)
{
    GetGfxDevice().GetBuiltinParamValues().SetVectorParam(kShaderVecWorldSpaceLightPos0,
                                                          WorldSpaceLightPosition(*light));
    SetLightMatrix(*light);
    light->SetLightKeyword();
    light->SetPropsToVireshold(blend);
}

void LightManager::SetupVertexLights(int count, const ActiveLight* const* lights)
{
    GfxDevice& device = GetGfxDevice();
    // sent is also the first index not set, which DisableLights receives; a count of zero or less
    // sets no light.
    const int sent = std::max(0, std::min<int>(gGraphicsCaps.maxVertexLights, count));
    for (int i = 0; i < sent; ++i)
        lights[i]->light->SetupVertexLight(i, lights[i]->fade);
    device.DisableLights(sent);
}

// Approximates a light by a directional one at the object's bounds centre, scaled by weight. The
// harmonics take the direction towards the light, hence the negated forward.
void AddLightToSH(const VisibleNode& node, const Light& light, ForwardLightsBlock* block, float weight)
{
    const ColorRGBAf& final = light.GetFinalColor();
    if (light.GetType() == kLightDirectional)
    {
        const Vector3f forward = light.GetWorldForward();
        block->sh.AddDirectionalLight(-forward, ColorRGBAf(final.r * weight, final.g * weight, final.b * weight,
                                                           final.a * weight));
        return;
    }
    const Vector3f toLight = light.GetWorldPosition() - node.worldAABB.GetCenter();
    const float distanceSquared = SqrMagnitude(toLight);
    const float distance = std::sqrt(distanceSquared);
    // A light at the centre has no usable direction; the zero vector avoids dividing by zero.
    const Vector3f direction = distance <= 1e-5f ? Vector3f(0.0f, 0.0f, 0.0f) : toLight / distance;
    const float extentSquared = SqrMagnitude(node.localAABB.GetExtent());
    // The distance is held to at least the object's extent, so a light inside a large object does
    // not count at full strength.
    float attenuation = light.AttenuateApprox(std::max(distanceSquared, extentSquared));
    const float rangeSquared = light.GetRange() * light.GetRange();
    // A light smaller than the object reaches only part of it. Range 2 and extent length 4 at the
    // centre give 1 / (1 + 16 * 6.25), about 0.0099, then times 4 / 16, about 0.0025.
    if (rangeSquared < extentSquared)
        attenuation *= rangeSquared / extentSquared;
    const float scale = attenuation * weight;
    block->sh.AddDirectionalLight(direction, ColorRGBAf(final.r * scale, final.g * scale, final.b * scale,
                                                        final.a * scale));
}
