/*
 * Refreshes the albedo and emission pixels held in a system's core data. The full path finds the
 * data through the runtime manager, gathers the system's renderers from the lightmap settings,
 * renders them into a scratch buffer and copies each finished image over the stored one. The fast
 * path skips rendering and has Enlighten write one colour into the emissive image through the
 * albedo material data. Both paths write into images the system data already owns, and neither
 * allocates them.
 */
#include "Runtime/GI/Enlighten/AlbedoUpdates.h"

#include <cstring>

#include "Platform/GIKit/EnlightenObjects.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/GI/AlbedoRenderer.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"

namespace
{
// The system's renderers with their realtime lightmap scale and offset inside the system.
void BuildRendererList(const Hash128& inputSystemHash, dynamic_array<AlbedoRendererObject>& objects)
{
    // Without lightmap settings the list stays empty, and the caller still renders with it.
    LightmapSettings* settings = GetLightmapSettingsPtr();
    if (settings == nullptr)
        return;
    const EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    const int systemId = mapping.GetSystemIdFromInputSystemHash(inputSystemHash);
    const EnlightenRendererInformation* info = mapping.GetRenderersBegin(systemId);
    const int count = mapping.GetRenderersSize(systemId);
    for (int i = 0; i < count && info != nullptr; ++i, ++info)
    {
        AlbedoRendererObject object;
        object.instanceID = info->renderer.GetInstanceID();
        object.lightmapST = info->dynamicLightmapSTInSystem;
        // The value stored in the mapping is the fallback; a renderer that can be found by its ID
        // has its scale and offset worked out afresh.
        if (Renderer* renderer = GetRendererFromInstanceId(object.instanceID))
            object.lightmapST = mapping.GetDynamicLightmapSTInSystem(*renderer, *info);
        Vector4f chunk;
        // Chunks of one terrain share its instance ID, so the system hash is what picks the chunk.
        if (GetTerrainFromInstanceId(object.instanceID) != nullptr &&
            mapping.GetTerrainChunkUVST(chunk, object.instanceID, inputSystemHash))
            object.lightmapST = ApplyTerrainChunkST(object.lightmapST, chunk);
        objects.push_back(object);
    }
}
}

Vector4f ApplyTerrainChunkST(const Vector4f& l, const Vector4f& c)
{
    // The chunk transform runs first, so its offset is scaled by l before l's own offset is added.
    // With l.x 0.5, l.z 0.25, c.x 0.5 and c.z 0.5, the scale is 0.25 and the offset 0.25 + 0.5 *
    // 0.5 = 0.5.
    return Vector4f(l.x * c.x, l.y * c.y, l.z + l.x * c.z, l.w + l.y * c.w);
}

bool UpdateAlbedo(const Geo::GeoGuid& system, bool withEmissive, bool emissiveRenderFlag)
{
    EnlightenRuntimeManager* manager = EnlightenRuntimeManager::Get();
    if (manager == nullptr)
        return false;
    SystemCoreData* data = manager->GetRadiosityData().GetSystemData(manager->GetSystemHash(system));
    if (data == nullptr)
        return false;
    uint8_t* albedo = data->GetAlbedoTextureData();
    uint8_t* emissive = data->GetEmissiveTextureData();
    int width = 0, height = 0;
    if (albedo == nullptr || emissive == nullptr || !data->GetAlbedoSize(width, height) || width <= 0 || height <= 0)
        return false;
    // Four bytes per pixel at the final size, not the doubled render size: a 64 x 32 system needs
    // 8192 bytes.
    const size_t bytes = (size_t)width * (size_t)height * 4;
    ColorRGBA32* scratch = (ColorRGBA32*)malloc_internal(bytes, 16, kMemTempAlloc,
                                                         kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    if (scratch == nullptr)
        return false;

    dynamic_array<AlbedoRendererObject> objects(kMemTempAlloc);
    BuildRendererList(GuidToHash128(system), objects);
    // Rendered at twice the size with one dilation and one downsample, which brings 128 x 64 back
    // to the 64 x 32 that scratch can hold.
    bool ok = RenderAlbedo(width * 2, height * 2, objects, scratch, 1, 1, kGIRenderAlbedoBit, true, data->chartMask);
    if (ok)
    {
        // Copying only after success keeps the old albedo when rendering fails. If emission fails
        // later, the new albedo stays beside the old emission and the result is false.
        std::memcpy(albedo, scratch, bytes);
        if (withEmissive)
        {
            const int type = emissiveRenderFlag ? (kGIRenderRealtimeEmissive | kGIRenderBakedEmissive)
                                                : kGIRenderRealtimeEmissive;
            ok = RenderEmissive(width * 2, height * 2, objects, scratch, 1, 1, type, true, data->chartMask);
            if (ok)
                std::memcpy(emissive, scratch, bytes);
        }
        else
            std::memset(emissive, 0, bytes);
    }
    // Every path after the allocation reaches this point, so a new early return above would have
    // to free scratch itself.
    KORVA_FREE(kMemTempAlloc, scratch);
    return ok;
}

bool FastUpdateEmissive(const Geo::GeoGuid& system, SystemCoreData* data, const ColorRGBAf& colour)
{
    int width = 0, height = 0;
    if (data == nullptr || !data->GetAlbedoSize(width, height) || data->GetEmissiveTextureData() == nullptr ||
        data->albedoMaterialData == nullptr)
        return false;
    // Only the colour channels are converted; alpha passes through unchanged.
    const float linear[4] = { GammaToLinearSpace(colour.r), GammaToLinearSpace(colour.g), GammaToLinearSpace(colour.b),
                              colour.a };
    const size_t size = Enlighten::CalcMaterialGuidsLookupWorkspaceSize(data->albedoMaterialData);
    void* workspace = malloc_internal(size, 8, kMemTempAlloc, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    if (workspace == nullptr)
        return false;
    static const float kValue[4] = { 97.0f, 97.0f, 97.0f, 97.0f };
    // The null argument stands where the albedo image would go, so only emission is written.
    const bool ok = Enlighten::UpdateMaterialInAlbedoTextures(data->albedoMaterialData, nullptr,
                                                              data->GetEmissiveTextureData(), kValue, width, height,
                                                              system, Geo::GeoGuid::Invalid, Geo::GeoGuid::Invalid,
                                                              linear, workspace);
    KORVA_FREE(kMemTempAlloc, workspace);
    return ok;
}
