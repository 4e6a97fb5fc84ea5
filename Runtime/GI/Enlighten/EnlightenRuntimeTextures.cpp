// Debug views of a GI system: its albedo and emission images and its solved output, as textures.
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"

#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GI/AlbedoRenderer.h"
#include "Runtime/GI/RenderOverlay.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/SpookyV2.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
// The default type is an alias of irradiance. Code that must tell the two apart keeps the raw
// type, as the texture name, the hash and the filter choice in CreateRuntimeTexture do.
int ViewType(int textureType)
{
    return textureType == kGITextureTypeDefault ? kGITextureTypeIrradiance : textureType;
}

// Anything but directionality maps to irradiance, so other types must be ruled out first.
// GetRuntimeTextureData does that through GetRuntimeTextureSize and handles albedo and emissive
// before it gets here.
Enlighten::OutputTextureType OutputOf(int type)
{
    return type == kGITextureTypeDirectionality ? Enlighten::ENLIGHTEN_OUTPUT_DIRECTIONAL
                                                : Enlighten::ENLIGHTEN_OUTPUT_IRRADIANCE;
}
}

// Takes two lookups: the input system's hash, turned into a GUID, gives the hash under which
// m_RadiosityData keeps the system. Null if either step finds nothing.
SystemCoreData* EnlightenRuntimeManager::GetSystemDataForInputSystem(const Hash128& systemHash)
{
    auto it = m_SystemHashByGuid.find(Hash128ToGuid(systemHash));
    return it != m_SystemHashByGuid.end() ? m_RadiosityData.GetSystemData(it->second) : nullptr;
}

bool EnlightenRuntimeManager::GetRuntimeTextureSize(const Hash128& systemHash, int textureType, int& width, int& height)
{
    SystemCoreData* data = GetSystemDataForInputSystem(systemHash);
    if (data == nullptr || data->radiosityCore == nullptr)
        return false;
    switch (ViewType(textureType))
    {
        case kGITextureTypeAlbedo:
            // Tests the image pointer itself instead of calling the getter that allocates on
            // demand, so asking for a size never creates an image.
            return data->albedoTextureData != nullptr && data->GetAlbedoSize(width, height);
        case kGITextureTypeEmissive:
            // Emissive uses the albedo size because AllocateTextureData makes both images from it.
            return data->emissiveTextureData != nullptr && data->GetAlbedoSize(width, height);
        case kGITextureTypeIrradiance:
        case kGITextureTypeDirectionality:
            width = data->radiosityCore->m_OutputWidth;
            height = data->radiosityCore->m_OutputHeight;
            return width > 0 && height > 0;
        default:
            return false;
    }
}

bool EnlightenRuntimeManager::GetRuntimeTextureData(const Hash128& systemHash, int textureType, ColorRGBA32* pixels,
                                                    int count)
{
    int width = 0, height = 0;
    // The count is in pixels, not bytes, and may be larger than the image: a 64x32 view needs at
    // least 2048.
    if (pixels == nullptr || !GetRuntimeTextureSize(systemHash, textureType, width, height) || count < width * height)
        return false;
    SystemCoreData* data = GetSystemDataForInputSystem(systemHash);
    const int type = ViewType(textureType);
    if (type == kGITextureTypeAlbedo || type == kGITextureTypeEmissive)
    {
        const uint8_t* source = type == kGITextureTypeAlbedo ? data->albedoTextureData : data->emissiveTextureData;
        std::memcpy(pixels, source, (size_t)width * height * 4);
        return true;
    }
    // The solved output, read where the kit writes it.
    auto it = m_KitSystems.find(Hash128ToGuid(systemHash));
    const uint8_t* output = it != m_KitSystems.end() ? (const uint8_t*)it->second->GetOutputPointer(OutputOf(type)) : nullptr;
    if (output == nullptr)
        return false;
    // Rows in the kit's output may lie further apart than the image is wide, so each is copied on
    // its own. With a width of 30 and a pitch of 128, row 2 is read at byte 256 and 120 bytes of
    // it land at pixel 60.
    const int pitch = it->second->GetOutputPitchInBytes(OutputOf(type));
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + (size_t)y * width, output + (size_t)y * pitch, (size_t)width * 4);
    return true;
}

Texture2D* EnlightenRuntimeManager::CreateRuntimeTexture(const Hash128& systemHash, int textureType)
{
    int width = 0, height = 0;
    LightmapSettings* settings = GetLightmapSettingsPtr();
    if (!GetRuntimeTextureSize(systemHash, textureType, width, height) || settings == nullptr ||
        settings->GetEnlightenSceneMapping().GetEnlightenSystemForInputSystemHash(systemHash) == nullptr)
        return nullptr;
    std::vector<ColorRGBA32> pixels((size_t)width * height);
    if (!GetRuntimeTextureData(systemHash, textureType, pixels.data(), (int)pixels.size()))
        return nullptr;
    const int type = ViewType(textureType);
    const bool hdr = type == kGITextureTypeEmissive || type == kGITextureTypeIrradiance;
    const KorvaStr name = Format("Korva GI textype:%d (%dx%d)", textureType, width, height);
    Texture2D* texture = BuildSystemTexture(width, height, kTexFormatRGBA32, hdr ? kTexUsageLightmapRGBM : kTexUsageNone,
                                            name.c_str());
    if (texture == nullptr)
        return nullptr;
    if (!hdr)
        texture->SetStoredColorSpaceNoDirtyNoApply((TextureColorSpace)1);
    texture->SetPixels32(0, pixels.data(), (int)pixels.size());
    texture->Apply(false, false);
    // Looks at the raw type too: a default view gets filter mode 0, while irradiance asked for
    // explicitly shows the same pixels with the filter it was built with.
    if (type == kGITextureTypeAlbedo || type == kGITextureTypeEmissive || type == kGITextureTypeLitPoints ||
        textureType == kGITextureTypeDefault)
        texture->SetFilterMode(0);
    return texture;
}

// Each SpookyHash call takes the running hash as its seed and overwrites it, so the result depends
// on system, type and version together. The raw type goes in, so default and irradiance hash
// differently although they show the same output.
Hash128 EnlightenRuntimeManager::GetRuntimeTextureHash(const Hash128& systemHash, int textureType) const
{
    Hash128 hash = systemHash;
    const int32_t type = textureType;
    SpookyHash::Hash128(&type, sizeof(type), &hash.u64[0], &hash.u64[1]);
    const int view = ViewType(textureType);
    // The input images follow one version and the solved output another, so a change of
    // m_OutputVersion leaves the albedo and emissive hashes as they were.
    if (view == kGITextureTypeAlbedo || view == kGITextureTypeEmissive)
        SpookyHash::Hash128(&m_AlbedoVersion, sizeof(m_AlbedoVersion), &hash.u64[0], &hash.u64[1]);
    else if (view == kGITextureTypeIrradiance || view == kGITextureTypeDirectionality || view == kGITextureTypeLitPoints)
        SpookyHash::Hash128(&m_OutputVersion, sizeof(m_OutputVersion), &hash.u64[0], &hash.u64[1]);
    return hash;
}
