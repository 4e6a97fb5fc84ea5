// Realtime lightmap atlases and the debug views of a system.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GI/AlbedoRenderer.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/SpookyV2.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
// Gives each realtime lightmap atlas a record of textures shared by the systems placed in it, and
// builds separate debug textures of a single system. Output for a system starts in
// GetSystemTexturePointer, which finds or makes the record and hands out an address inside the
// atlas; MarkSystemTextureUpdate then flags the slot, and UpdateAtlasTextures uploads flagged
// slots and destroys records without references. m_AtlasByHash finds a record by atlas hash, while
// m_Atlases is the list from which records are deleted. When textures come or go,
// PatchLightmapsOnLightmapSettings passes the new texture IDs to the lightmap settings.
// CreateRuntimeTexture reads the atlas for irradiance and directionality, and the system's own
// data for the other views.
struct AtlasTextureKind
{
    const char* name;
    TextureUsageMode usage;
};
// Indexed by the same slot number as m_Textures and m_Dirty in a record, so the order here must
// follow the kDynamicTexture values.
const AtlasTextureKind kAtlasTextures[kDynamicTextureCount] = {
    { "Korva GI SystemTex RGBM", kTexUsageLightmapRGBM },
    { "Korva GI SystemTex RGBM", kTexUsageLightmapRGBM },
    { "Korva GI SystemTex Directionality", kTexUsageNone },
};

// Null when there are no lightmap settings, so callers test it before use. The result points into
// the settings object and is fetched anew on each call rather than kept.
const EnlightenSceneMapping* GetSceneMapping()
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr ? &settings->GetEnlightenSceneMapping() : nullptr;
}

// Builds the slot's texture on first use. The flag made is only ever raised here, so one flag can
// collect changes over several calls; the caller that acts on it has to clear it.
Texture2D* EnsureAtlasTexture(DynamicOutputTextures& record, int index, int size, bool& made)
{
    Texture2D* texture = record.m_Textures[index];
    if (texture == nullptr)
    {
        made = true;
        texture = BuildSystemTexture(size, size, kTexFormatRGBA32, kAtlasTextures[index].usage,
                                     kAtlasTextures[index].name);
        record.m_Textures[index] = texture;
        // Flagged at birth so that the next UpdateAtlasTextures uploads the texture even if no
        // solver output is marked.
        record.m_Dirty[index] = 1;
    }
    return texture;
}

// Whether a w x h block at (x, y) lies inside a square atlas.
bool FitsAtlas(int x, int y, int width, int height, int atlasSize)
{
    // The sums are done in 64 bits so that a huge offset plus size can't wrap round and pass. The
    // far edge may touch the border: x 48 with width 16 fits an atlas of 64, width 17 does not.
    return x >= 0 && y >= 0 && width >= 0 && height >= 0 && (int64_t)x + width <= atlasSize &&
           (int64_t)y + height <= atlasSize;
}

ColorRGBA32 ToColor32(const float color[4])
{
    uint8_t bytes[4];
    // Clamping comes before the conversion because a value outside 0 to 1 would not fit a byte.
    // Halves round away from zero: 0.5 gives 127.5 and is stored as 128.
    for (int c = 0; c < 4; ++c)
        bytes[c] = (uint8_t)std::lround(std::clamp(color[c], 0.0f, 1.0f) * 255.0f);
    return ColorRGBA32(bytes[0], bytes[1], bytes[2], bytes[3]);
}
}

// Returns the address of the system's first texel in its atlas, or null with record left null. On
// success the record has gained one reference that belongs to the caller; UpdateAtlasTextures
// destroys a record whose count is zero or less, so the pointer is good only while that reference
// is held.
void* EnlightenRuntimeManager::GetSystemTexturePointer(const Geo::GeoGuid& system, DynamicOutputTextures*& record,
                                                       Enlighten::OutputTextureType type)
{
    record = nullptr;
    const EnlightenSceneMapping* mapping = GetSceneMapping();
    const Hash128 inputSystemHash = GuidToHash128(system);
    const EnlightenSystemInformation* info =
        mapping != nullptr ? mapping->GetEnlightenSystemForInputSystemHash(inputSystemHash) : nullptr;
    const EnlightenSystemAtlasInformation* atlas = info != nullptr ? mapping->GetSystemAtlas(info) : nullptr;
    if (atlas == nullptr)
        return nullptr;

    // The solver writes the core's output size from the system's position, the copy the normal texture's size.
    const int atlasSize = atlas->atlasSize;
    const SystemCoreData* data = FindSystemData(inputSystemHash);
    const Enlighten::RadSystemCore* core = data != nullptr ? data->radiosityCore : nullptr;
    const RadiosityNormalTexture* normals = data != nullptr ? data->normalTexture : nullptr;
    // The pointer handed out carries no size, so the whole block is checked before any texture is
    // touched. A system without a core is refused here too, with the same message. The normal
    // texture matters only for the directional type, the one that copies it.
    const bool fits = core != nullptr &&
                      FitsAtlas(info->atlasOffsetX, info->atlasOffsetY, core->m_OutputWidth, core->m_OutputHeight,
                                atlasSize) &&
                      (type != Enlighten::ENLIGHTEN_OUTPUT_DIRECTIONAL || normals == nullptr ||
                       FitsAtlas(info->atlasOffsetX, info->atlasOffsetY, normals->width, normals->height, atlasSize));
    if (!fits)
    {
        ErrorString(Format("GI: system 0x%s does not fit inside its %d x %d atlas at (%d, %d); it gets no output.",
                           Hash128ToString(inputSystemHash).c_str(), atlasSize, atlasSize, info->atlasOffsetX,
                           info->atlasOffsetY)
                        .c_str());
        return nullptr;
    }

    // Systems with the same atlas hash share one record. The reference is to the map's own slot,
    // and operator[] puts a null there for a new hash, so the assignment below fills the index
    // entry as well; leaving it null would break the loops in UpdateAtlasTextures.
    DynamicOutputTextures*& indexed = m_AtlasByHash[atlas->atlasHash];
    if (indexed == nullptr)
    {
        indexed = KORVA_NEW(DynamicOutputTextures, kMemGI)();
        m_Atlases.push_back(indexed);
    }
    DynamicOutputTextures& atlasRecord = *indexed;

    const int index = GetDynamicTextureIndex(type);
    Texture2D* texture = EnsureAtlasTexture(atlasRecord, index, atlasSize, m_AtlasTexturesChanged);
    if (type == Enlighten::ENLIGHTEN_OUTPUT_DIRECTIONAL)
    {
        // Directional output needs a second texture, filled here on the CPU from the system's
        // normal texture instead of by the solver.
        Texture2D* directionality =
            EnsureAtlasTexture(atlasRecord, kDynamicTextureDirectionality, atlasSize, m_AtlasTexturesChanged);
        if (normals != nullptr && directionality != nullptr)
        {
            directionality->UnshareTextureData();
            // Copied row by row because the source rows are packed while the atlas rows are wider.
            // With normals 32 texels wide in an atlas of 512, each step copies 128 bytes and moves
            // the target on by 2048.
            if (uint8_t* pixels = directionality->GetRawImageData())
                for (int y = 0; y < normals->height; ++y)
                    std::memcpy(pixels + ((size_t)(info->atlasOffsetY + y) * atlasSize + info->atlasOffsetX) * 4,
                                normals->texels + (size_t)y * normals->width, (size_t)normals->width * 4);
            // The solver's caller marks only the type it wrote, so this slot has to be flagged
            // here.
            atlasRecord.m_Dirty[kDynamicTextureDirectionality] = 1;
        }
    }
    if (texture == nullptr)
        return nullptr;
    texture->UnshareTextureData();
    uint8_t* pixels = texture->GetRawImageData();
    if (pixels == nullptr)
        return nullptr;
    // The reference goes with the pointer only.
    atlasRecord.AddReference();
    record = &atlasRecord;
    // Four bytes a texel. In an atlas of 512 a system at (16, 32) starts at 32 * 512 * 4 + 16 * 4
    // = 65600 bytes. Later rows are reached with GetSystemTexturePitch.
    return pixels + (size_t)info->atlasOffsetY * atlasSize * 4 + (size_t)info->atlasOffsetX * 4;
}

// Bytes from one row to the next across the whole atlas, not the width of the system's block: 2048
// for an atlas of 512. Zero means that the system has no atlas.
int EnlightenRuntimeManager::GetSystemTexturePitch(const Geo::GeoGuid& system) const
{
    const EnlightenSceneMapping* mapping = GetSceneMapping();
    const EnlightenSystemAtlasInformation* atlas =
        mapping != nullptr ? mapping->GetSystemAtlasForInputSystemHash(GuidToHash128(system)) : nullptr;
    return atlas != nullptr ? atlas->atlasSize * 4 : 0;
}

// Only raises a flag; the upload waits for UpdateAtlasTextures. The flag belongs to the atlas, so
// marking several of its systems still costs one upload of that slot.
void EnlightenRuntimeManager::MarkSystemTextureUpdate(const Geo::GeoGuid& system, Enlighten::OutputTextureType type)
{
    const EnlightenSceneMapping* mapping = GetSceneMapping();
    const EnlightenSystemAtlasInformation* atlas =
        mapping != nullptr ? mapping->GetSystemAtlasForInputSystemHash(GuidToHash128(system)) : nullptr;
    if (atlas == nullptr)
        return;
    // find rather than operator[], which would add a null record for an unknown hash that
    // UpdateAtlasTextures would then dereference.
    std::map<Hash128, DynamicOutputTextures*>::iterator it = m_AtlasByHash.find(atlas->atlasHash);
    if (it != m_AtlasByHash.end())
        it->second->m_Dirty[GetDynamicTextureIndex(type)] = 1;
}

Texture2D* EnlightenRuntimeManager::GetSystemTexture(const Hash128& inputSystemHash, DynamicTextureType index) const
{
    const EnlightenSceneMapping* mapping = GetSceneMapping();
    const EnlightenSystemAtlasInformation* atlas =
        mapping != nullptr ? mapping->GetSystemAtlasForInputSystemHash(inputSystemHash) : nullptr;
    // The index is checked against both ends because it goes straight into the record's array
    // below.
    if (atlas == nullptr || index < 0 || index >= kDynamicTextureCount)
        return nullptr;
    std::map<Hash128, DynamicOutputTextures*>::const_iterator it = m_AtlasByHash.find(atlas->atlasHash);
    return it != m_AtlasByHash.end() ? (Texture2D*)it->second->m_Textures[index] : nullptr;
}

void EnlightenRuntimeManager::PatchLightmapsOnLightmapSettings()
{
    // Cleared before the work, including when there are no settings to patch.
    m_AtlasTexturesChanged = false;
    LightmapSettings* settings = GetLightmapSettingsPtr();
    if (settings == nullptr)
        return;
    const EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    const std::vector<EnlightenSystemAtlasInformation>& atlases = mapping.GetSystemAtlases();
    const std::vector<EnlightenSystemInformation>& systems = mapping.GetSystems();
    dynamic_array<RealtimeLightmapIDData> ids(kMemTempAlloc);
    // One entry for each atlas in the mapping's order, so an entry's position is the atlas index.
    // Atlases without textures keep their place and get the black fallback.
    ids.resize_initialized(atlases.size());
    for (size_t i = 0; i < atlases.size(); ++i)
    {
        // Any system of an atlas leads to the same record, so its first one is enough. The range
        // test keeps a bad index from reading outside the systems.
        const int first = atlases[i].firstSystemId;
        const Hash128 hash = first >= 0 && first < (int)systems.size() ? systems[first].inputSystemHash : Hash128();
        using builtintex::GetTextureIDOrBlackFallback;
        ids[i].lightmap = GetTextureIDOrBlackFallback(GetSystemTexture(hash, kDynamicTextureIrradiance));
        ids[i].directionality = GetTextureIDOrBlackFallback(GetSystemTexture(hash, kDynamicTextureDirectional));
        ids[i].normal = GetTextureIDOrBlackFallback(GetSystemTexture(hash, kDynamicTextureDirectionality));
    }
    settings->SetDynamicGILightmapTextures(ids.data(), (int)ids.size());
}

void EnlightenRuntimeManager::FreeAllocatedAtlases()
{
    // Must be read before the list is emptied below. The |= keeps a change that was already
    // waiting to be patched.
    m_AtlasTexturesChanged |= !m_Atlases.empty();
    for (DynamicOutputTextures* record : m_Atlases)
    {
        record->ReleaseTextures();
        KORVA_DELETE(record, kMemGI);
    }
    m_Atlases.clear();
}

// The order matters: dead records leave the index first, then the remaining ones upload, then the
// dead ones are deleted and the settings patched last. Deleting before the index is pruned would
// leave pointers to freed records in m_AtlasByHash.
void EnlightenRuntimeManager::UpdateAtlasTextures()
{
    for (std::map<Hash128, DynamicOutputTextures*>::iterator it = m_AtlasByHash.begin(); it != m_AtlasByHash.end();)
    {
        if (it->second->m_RefCount.load() <= 0)
            it = m_AtlasByHash.erase(it);
        else
            ++it;
    }
    bool uploaded = false;
    for (std::map<Hash128, DynamicOutputTextures*>::iterator it = m_AtlasByHash.begin(); it != m_AtlasByHash.end();
         ++it)
    {
        DynamicOutputTextures& record = *it->second;
        for (int i = 0; i < kDynamicTextureCount; ++i)
        {
            if (!record.m_Dirty[i])
                continue;
            // Cleared even when the slot holds no texture, so an empty slot isn't looked at again
            // until something marks it.
            record.m_Dirty[i] = 0;
            if (Texture2D* texture = record.m_Textures[i])
            {
                texture->Apply(false, false);
                uploaded = true;
            }
        }
    }
    // Raised once a call however many textures were uploaded. GetRuntimeTextureHash mixes it in,
    // which is how debug views of the output are seen to be out of date.
    if (uploaded)
        ++m_OutputVersion;
    for (size_t i = 0; i < m_Atlases.size();)
    {
        DynamicOutputTextures* record = m_Atlases[i];
        if (record->m_RefCount.load() > 0)
        {
            ++i;
            continue;
        }
        record->ReleaseTextures();
        KORVA_DELETE(record, kMemGI);
        // The last record fills the gap and i stays put, so the moved record is tested next. With
        // A, B, C and A dead, the list becomes C, B and C is looked at in the following round.
        m_Atlases[i] = m_Atlases.back();
        m_Atlases.resize_uninitialized(m_Atlases.size() - 1);
        m_AtlasTexturesChanged = true;
    }
    // A system the kit takes after a scene load makes its atlas then; the settings must not keep IDs of destroyed
    // textures either.
    if (m_AtlasTexturesChanged)
    {
        m_AtlasTexturesChanged = false;
        PatchLightmapsOnLightmapSettings();
    }
}

// Gives the size for one system; for a terrain that is one chunk, which CreateRuntimeTexture
// scales up. False means there is nothing to show.
bool EnlightenRuntimeManager::GetRuntimeTextureSize(const Hash128& hash, GITextureType type, int& width,
                                                    int& height) const
{
    if (type == kGITextureTypeDefault)
        type = kGITextureTypeIrradiance;
    const SystemCoreData* data = FindSystemData(hash);
    if (data == nullptr)
        return false;
    switch (type)
    {
    case kGITextureTypeAlbedo:
    case kGITextureTypeEmissive:
        // The size alone would not do: without the pixel data GetRuntimeTextureData would fail
        // later, so both are asked for here.
        if (data->radiosityCore == nullptr ||
            (type == kGITextureTypeAlbedo ? data->albedoTextureData : data->emissiveTextureData) == nullptr)
            return false;
        return data->GetAlbedoSize(width, height);
    case kGITextureTypeIrradiance:
    case kGITextureTypeDirectionality:
        if (data->radiosityCore == nullptr)
            return false;
        width = data->radiosityCore->m_OutputWidth;
        height = data->radiosityCore->m_OutputHeight;
        return true;
    case kGITextureTypeLitPoints:
    {
        const int count = GetNumLitDusterPoints(hash);
        if (count <= 0)
            return false;
        // Lays the points out in a nearly square grid. Ten points give a width of 3 and a height
        // of 10 / 3 + 1 = 4, so 12 cells; the extra row takes up the remainder lost in the
        // division, and for a square number such as 9 it stays empty.
        width = std::max(1, (int)std::sqrt((float)count));
        height = count / width + 1;
        return true;
    }
    default: return false;
    }
}

// Fills pixels for one system, with count as the room in pixels, not bytes. Albedo and emissive
// fail if they don't fit, while lit points are cut off at count. Irradiance and directionality
// return false, since CreateRuntimeTexture reads those from the atlas.
bool EnlightenRuntimeManager::GetRuntimeTextureData(const Hash128& hash, GITextureType type, ColorRGBA32* pixels,
                                                    int count) const
{
    if (pixels == nullptr || count < 0)
        return false;
    const SystemCoreData* data = FindSystemData(hash);
    if (data == nullptr)
        return false;
    if (type == kGITextureTypeAlbedo || type == kGITextureTypeEmissive)
    {
        int width = 0, height = 0;
        const uint8_t* source = type == kGITextureTypeAlbedo ? data->albedoTextureData : data->emissiveTextureData;
        if (source == nullptr || !data->GetAlbedoSize(width, height) || (int64_t)width * height > count)
            return false;
        std::memcpy(pixels, source, (size_t)width * height * 4);
        return true;
    }
    if (type == kGITextureTypeLitPoints)
    {
        dynamic_array<EnlightenDebugPoint> points(kMemTempAlloc);
        if (!GetLitDusterPoints(hash, points))
            return false;
        // The grid has more cells than points, and GetLitDusterPoints may skip some, so the rest
        // must be cleared to transparent black.
        std::fill(pixels, pixels + count, ColorRGBA32(0, 0, 0, 0));
        const size_t written = std::min(points.size(), (size_t)count);
        for (size_t i = 0; i < written; ++i)
        {
            const float color[4] = { points[i].color.r, points[i].color.g, points[i].color.b, points[i].color.a };
            pixels[i] = ToColor32(color);
        }
        return true;
    }
    return false;
}

// Width and height are those of one system. For a terrain the result is chunksX * width by chunksY
// * height, so 3 x 2 chunks of 16 x 16 give 48 x 32 pixels. One chunk that is missing, has no data
// or differs in size fails the whole image.
bool EnlightenRuntimeManager::GetSystemDataPixels(const Hash128& hash, GITextureType type, int width, int height,
                                                  dynamic_array<ColorRGBA32>& pixels) const
{
    const EnlightenSceneMapping* mapping = GetSceneMapping();
    int chunksX = 0, chunksY = 0;
    if (mapping == nullptr || !mapping->GetTerrainNumChunks(chunksX, chunksY, hash) || chunksX <= 0 || chunksY <= 0)
    {
        pixels.resize_initialized((size_t)width * height);
        return GetRuntimeTextureData(hash, type, pixels.data(), (int)pixels.size());
    }
    // A terrain: each chunk system's view in its cell, the chunks following the terrain's first system.
    const int first = mapping->GetSystemIdFromInputSystemHash(hash);
    const EnlightenRendererInformation* terrain = mapping->GetRenderersBegin(first);
    if (first < 0 || terrain == nullptr)
        return false;
    const int imageWidth = chunksX * width;
    pixels.resize_initialized((size_t)imageWidth * chunksY * height);
    dynamic_array<ColorRGBA32> chunk(kMemTempAlloc);
    chunk.resize_initialized((size_t)width * height);
    const std::vector<EnlightenSystemInformation>& systems = mapping->GetSystems();
    // j walks the chunk systems by ID only; where a chunk goes in the image is worked out from its
    // UV transform.
    for (int j = 0; j < chunksX * chunksY; ++j)
    {
        if (first + j >= (int)systems.size())
            return false;
        const Hash128& chunkHash = systems[first + j].inputSystemHash;
        Vector4f st;
        int chunkWidth = 0, chunkHeight = 0;
        if (!mapping->GetTerrainChunkUVST(st, terrain->renderer.GetInstanceID(), chunkHash) ||
            !GetRuntimeTextureSize(chunkHash, type, chunkWidth, chunkHeight) || chunkWidth != width ||
            chunkHeight != height || !GetRuntimeTextureData(chunkHash, type, chunk.data(), (int)chunk.size()))
            return false;
        // Offset divided by scale gives the cell, rounded to the nearest whole number so that
        // float error can't shift it: offset 0.5 with scale 0.25 is column 2, and so is a quotient
        // of 1.9999.
        const int column = (int)std::floor(st.z / st.x + 0.5f);
        const int row = (int)std::floor(st.w / st.y + 0.5f);
        if (column < 0 || column >= chunksX || row < 0 || row >= chunksY)
            return false;
        // With chunks of 16 x 16 in an image 48 wide, row 3 of the chunk at column 2, row 1 goes
        // to (16 + 3) * 48 + 32 = 944.
        for (int y = 0; y < height; ++y)
            std::memcpy(&pixels[((size_t)row * height + y) * imageWidth + (size_t)column * width],
                        &chunk[(size_t)y * width], (size_t)width * sizeof(ColorRGBA32));
    }
    return true;
}

// Makes a new texture on each call, or returns null if the system is unknown or its data can't be
// read. The pixels are gathered first, so a failure there leaves no texture behind.
Texture2D* EnlightenRuntimeManager::CreateRuntimeTexture(const Hash128& hash, GITextureType type) const
{
    int width = 0, height = 0;
    const EnlightenSceneMapping* mapping = GetSceneMapping();
    const EnlightenSystemInformation* info =
        mapping != nullptr ? mapping->GetEnlightenSystemForInputSystemHash(hash) : nullptr;
    if (!GetRuntimeTextureSize(hash, type, width, height) || info == nullptr)
        return nullptr;

    dynamic_array<ColorRGBA32> pixels(kMemTempAlloc);
    const GITextureType shown = type == kGITextureTypeDefault ? kGITextureTypeIrradiance : type;
    if (shown == kGITextureTypeIrradiance || shown == kGITextureTypeDirectionality)
    {
        Texture2D* atlas = GetSystemTexture(
            hash, shown == kGITextureTypeIrradiance ? kDynamicTextureIrradiance : kDynamicTextureDirectional);
        if (atlas == nullptr)
            return nullptr;
        int chunksX = 0, chunksY = 0;
        if (mapping->GetTerrainNumChunks(chunksX, chunksY, hash) && chunksX > 0 && chunksY > 0)
        {
            // Neighbouring terrain chunks share their edge texels in the atlas, so two chunks 33
            // wide cover 2 * 32 + 1 = 65 texels. Albedo, emissive and lit points have no shared
            // edge and are simply multiplied further down.
            width = chunksX * (width - 1) + 1;
            height = chunksY * (height - 1) + 1;
        }
        // Checked again because the terrain's block is larger than the single system that
        // GetSystemTexturePointer tested.
        if (!FitsAtlas(info->atlasOffsetX, info->atlasOffsetY, width, height, atlas->GetDataWidth()))
            return nullptr;
        pixels.resize_initialized((size_t)width * height);
        if (!atlas->GetPixels(info->atlasOffsetX, info->atlasOffsetY, width, height, 0, pixels.data(), 0))
            return nullptr;
    }
    else
    {
        if (!GetSystemDataPixels(hash, type, width, height, pixels))
            return nullptr;
        int chunksX = 0, chunksY = 0;
        if (mapping->GetTerrainNumChunks(chunksX, chunksY, hash) && chunksX > 0 && chunksY > 0)
        {
            width *= chunksX;
            height *= chunksY;
        }
    }

    // Tests the type as asked for, not shown. Irradiance requested as the default type therefore
    // carries the same pixels but no RGBM usage, and it gets filter mode 0 below, unlike
    // irradiance requested by name.
    const bool rgbm = type == kGITextureTypeEmissive || type == kGITextureTypeIrradiance;
    Texture2D* texture =
        BuildSystemTexture(width, height, kTexFormatRGBA32, rgbm ? kTexUsageLightmapRGBM : kTexUsageNone,
                           Format("Korva GI textype:%d (%dx%d)", (int)type, width, height).c_str());
    if (!rgbm)
        texture->SetStoredColorSpaceNoDirtyNoApply(kTexColorSpaceSRGB);
    texture->SetPixels32(0, pixels.data(), (int)pixels.size());
    texture->Apply(false, false);
    if (type == kGITextureTypeDefault || type == kGITextureTypeAlbedo || type == kGITextureTypeEmissive ||
        type == kGITextureTypeLitPoints)
        texture->SetFilterMode(0);
    return texture;
}

// A key for a debug view that changes when its content may have changed. SpookyHash takes the two
// words as seeds and writes the result back to them, so each call builds on the one before and the
// order of the calls is part of the key.
Hash128 EnlightenRuntimeManager::GetRuntimeTextureHash(const Hash128& hash, GITextureType type) const
{
    Hash128 result = hash;
    const int32_t typeWord = (int32_t)type;
    SpookyHash::Hash128(&typeWord, sizeof(typeWord), &result.u64[0], &result.u64[1]);
    // Albedo and emissive follow the albedo version; the solver's output and the lit points follow
    // the version that UpdateAtlasTextures raises after an upload.
    if (type == kGITextureTypeAlbedo || type == kGITextureTypeEmissive)
        SpookyHash::Hash128(&m_AlbedoVersion, sizeof(m_AlbedoVersion), &result.u64[0], &result.u64[1]);
    else if (type == kGITextureTypeIrradiance || type == kGITextureTypeDirectionality ||
             type == kGITextureTypeLitPoints)
        SpookyHash::Hash128(&m_OutputVersion, sizeof(m_OutputVersion), &result.u64[0], &result.u64[1]);
    return result;
}

// Returns -1 for an unknown system; GetRuntimeTextureSize treats that like having no points.
int EnlightenRuntimeManager::GetNumLitDusterPoints(const Hash128& hash) const
{
    const SystemCoreData* data = FindSystemData(hash);
    return data != nullptr ? Enlighten::GetNumberOfPointsInInputWorkspace(data->inputWorkspace) : -1;
}

// Appends to points without clearing it. The result can be shorter than GetNumLitDusterPoints
// says, because points that the kit can't describe are left out.
bool EnlightenRuntimeManager::GetLitDusterPoints(const Hash128& hash, dynamic_array<EnlightenDebugPoint>& points) const
{
    const SystemCoreData* data = FindSystemData(hash);
    if (data == nullptr || data->inputWorkspace == nullptr)
        return false;
    std::map<Geo::GeoGuid, Enlighten::BaseSystem*>::const_iterator kit = m_KitSystems.find(Hash128ToGuid(hash));
    const Enlighten::CpuSystemCommon* system =
        kit != m_KitSystems.end() ? dynamic_cast<const Enlighten::CpuSystemCommon*>(kit->second) : nullptr;
    // Until the update manager queues worker commands the copy runs here.
    Enlighten::InputLightingBuffer* lighting = nullptr;
    // Execute gets the address of the local pointer and puts the copied buffer there. The copy
    // belongs to this method and is deleted after the loop, so a return added in between would
    // leak it.
    const Enlighten::CopyInputLightingBufferInfo copy = { system, &lighting };
    copy.Execute();
    const Enlighten::InputWorkspace* workspace = data->inputWorkspace;
    for (Geo::s32 i = 0; i < Enlighten::GetNumberOfPointsInInputWorkspace(workspace); ++i)
    {
        Enlighten::InputWorkspaceDebugPoint point;
        Enlighten::InputWorkspaceLitDebugPoint lit;
        if (!Enlighten::GetInputWorkspaceDebugPoint(workspace, &point, i))
            continue;
        // A point without lighting stays in the list as black with zero alpha, so its position and
        // normal can still be shown.
        if (!Enlighten::GetInputWorkspaceLitDebugPoint(workspace, &lit, i, lighting))
            std::memset(lit.m_Color, 0, sizeof(lit.m_Color));
        EnlightenDebugPoint debug;
        debug.position = Vector3f(point.position[0], point.position[1], point.position[2]);
        debug.normal = Vector3f(point.normal[0], point.normal[1], point.normal[2]);
        debug.color = ColorRGBAf(lit.m_Color[0], lit.m_Color[1], lit.m_Color[2], lit.m_Color[3]);
        points.push_back(debug);
    }
    Enlighten::DeleteInputLightingBuffer(lighting);
    return true;
}
