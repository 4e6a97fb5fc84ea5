#pragma once

// Realtime global illumination over the GI kit: the loaded precomputed data, the kit's systems and the realtime
// lightmap atlases their solved output lands in. One instance, reached with Get().
#include <cstdint>
#include <map>

#include "Platform/GIKit/EnlightenSystem.h"
#include "Runtime/GI/Enlighten/DynamicOutputTextures.h"
#include "Runtime/GI/Enlighten/RadiosityDataManager.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/dynamic_array.h"

class Texture2D;

// Debug views of a system.
enum GITextureType
{
    kGITextureTypeDefault = 0, // shown as the irradiance output
    kGITextureTypeAlbedo = 1,
    kGITextureTypeEmissive = 2,
    kGITextureTypeIrradiance = 3,
    kGITextureTypeDirectionality = 4,
    kGITextureTypeBakedLightmap = 5,
    kGITextureTypeBakedDirectional = 6,
    kGITextureTypeLitPoints = 7
};

// A lit input point of a system.
struct EnlightenDebugPoint
{
    Vector3f position;
    Vector3f normal;
    ColorRGBAf color;
};

// A kit GUID and a Hash128 are the same 16 bytes.
Hash128 GuidToHash128(const Geo::GeoGuid& guid);
Geo::GeoGuid Hash128ToGuid(const Hash128& hash);

class EnlightenRuntimeManager
{
public:
    // The first manager made becomes the one Get() answers until it is destroyed.
    EnlightenRuntimeManager();
    ~EnlightenRuntimeManager();
    EnlightenRuntimeManager(const EnlightenRuntimeManager&) = delete;
    EnlightenRuntimeManager& operator=(const EnlightenRuntimeManager&) = delete;

    static bool IsAvailable();
    static EnlightenRuntimeManager* Get();

    // The data hash recorded for a kit GUID, or the zero hash.
    Hash128 GetSystemHash(const Geo::GeoGuid& guid) const;

    // Where the system's output of the type starts in its atlas's pixels, taking one atlas reference; null and a null
    // record when the system has no atlas or does not fit inside it.
    void* GetSystemTexturePointer(const Geo::GeoGuid& system, DynamicOutputTextures*& record,
                                  Enlighten::OutputTextureType type);
    // The atlas row size in bytes, 0 without an atlas.
    int GetSystemTexturePitch(const Geo::GeoGuid& system) const;
    void MarkSystemTextureUpdate(const Geo::GeoGuid& system, Enlighten::OutputTextureType type);
    Texture2D* GetSystemTexture(const Hash128& inputSystemHash, DynamicTextureType index) const;
    // Hands the lightmap settings the three texture IDs of every system atlas of the scene mapping.
    void PatchLightmapsOnLightmapSettings();
    void FreeAllocatedAtlases();
    // After the kit's update: forgets unreferenced atlases, uploads dirty textures (raising the output version),
    // then destroys unreferenced records.
    void UpdateAtlasTextures();

    bool GetRuntimeTextureSize(const Hash128& hash, GITextureType type, int& width, int& height) const;
    bool GetRuntimeTextureData(const Hash128& hash, GITextureType type, ColorRGBA32* pixels, int count) const;
    // A new texture (hide flags 61), or null.
    Texture2D* CreateRuntimeTexture(const Hash128& hash, GITextureType type) const;
    Hash128 GetRuntimeTextureHash(const Hash128& hash, GITextureType type) const;
    // -1 without data.
    int GetNumLitDusterPoints(const Hash128& hash) const;
    bool GetLitDusterPoints(const Hash128& hash, dynamic_array<EnlightenDebugPoint>& points) const;

    RadiosityDataManager m_RadiosityData;
    std::map<Geo::GeoGuid, Hash128> m_SystemHashByGuid;
    std::map<Geo::GeoGuid, Enlighten::BaseSystem*> m_KitSystems;
    dynamic_array<DynamicOutputTextures*> m_Atlases;
    std::map<Hash128, DynamicOutputTextures*> m_AtlasByHash;
    uint32_t m_AlbedoVersion = 0;
    uint32_t m_OutputVersion = 0;

private:
    // The loaded data of a system by its input-system hash (the kit GUID's bytes).
    const SystemCoreData* FindSystemData(const Hash128& hash) const;
    bool GetSystemDataPixels(const Hash128& hash, GITextureType type, int width, int height,
                             dynamic_array<ColorRGBA32>& pixels) const;
};
