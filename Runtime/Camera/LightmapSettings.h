#pragma once

// Stand-in until lighting is built: the scene's baked lightmap list and directional mode, with what additive scene
// loads need of it (append, count, legacy mode) and what drawing reads at run time (the lightmaps' device texture
// IDs, the realtime lightmap table, the GI mode word and the decode values). The legacy mode is 0 unless a test
// sets it.
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/GISettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Vector4.h"

struct LightmapData
{
    PPtr<Texture2D> m_Lightmap;
    PPtr<Texture2D> m_IndirectLightmap;

    static const char* GetTypeString() { return "LightmapData"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Lightmap, "m_Lightmap");
        transfer.Transfer(m_IndirectLightmap, "m_IndirectLightmap");
    }
};

// The device texture IDs of one baked lightmap and its indirect texture.
struct LightmapTextureIDs
{
    TextureID lightmap = 0;
    TextureID indirect = 0;
};

// The device texture IDs of one realtime lightmap and the two textures bound in the directional modes.
struct RealtimeLightmapIDData
{
    TextureID lightmap = 0;
    TextureID directionality = 0;
    TextureID normal = 0;
};

class LightmapSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(LightmapSettings, LevelGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Never more lightmaps than this, so that every baked index stays below the reserved values.
    enum { kMaxLightmaps = 254 };

    LightmapSettings(MemLabelId label, ObjectCreationMode mode) : LevelGameManager(label, mode) {}
    ~LightmapSettings() override;

    void Reset() override;
    // Builds the texture table.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    const std::vector<LightmapData>& GetLightmaps() const { return m_Lightmaps; }
    // Rebuilds the texture table.
    void SetLightmaps(const std::vector<LightmapData>& lightmaps);
    int GetLightmapCount() const { return (int)m_Lightmaps.size(); }
    // Appends from the front of the list up to the limit; logs what does not fit.
    void AppendLightmaps(const std::vector<LightmapData>& lightmaps);

    int GetLightmapsMode() const { return m_LightmapsMode; }
    void SetLightmapsMode(int mode) { m_LightmapsMode = mode; }
    int GetLightmapsModeLegacy() const { return m_LightmapsModeLegacy; }
    void SetLightmapsModeLegacy(int mode) { m_LightmapsModeLegacy = mode; }
    // 1, or 2 in the legacy lightmapping mode.
    int GetGIModeWord() const { return m_GIModeWord; }
    void SetGIModeWord(int mode) { m_GIModeWord = mode; }

    // One pair per lightmap, in list order; an unresolved texture is the built-in black texture.
    void Rebuild();
    // The pair of a baked index; all zero past the table.
    const LightmapTextureIDs& GetLightmapTexture(int index) const;
    // The triple of a realtime index; all zero past the table.
    const RealtimeLightmapIDData& GetRealtimeLightmapTexture(int index) const;
    // Replaces the realtime table by a copy of `count` records; 0 empties it.
    void SetDynamicGILightmapTextures(const RealtimeLightmapIDData* data, int count);
    // The first lightmap's usage mode and (in linear space) colour space, intensity 1; mode 0 without one.
    Vector4f GetLightmapDecodeValues() const;
    // (5, 1, 0, 0) in linear space, (5, 1/2.2, 0, 0) in gamma space.
    Vector4f GetRealtimeLightmapDecodeValues() const;

    GISettings& GetGISettings() { return m_GISettings; }
    const GISettings& GetGISettings() const { return m_GISettings; }

private:
    std::vector<LightmapData> m_Lightmaps;
    int m_LightmapsMode = 1;
    int m_LightmapsModeLegacy = 0;
    int m_GIModeWord = 1;
    std::vector<LightmapTextureIDs> m_LightmapTextures;
    std::vector<RealtimeLightmapIDData> m_RealtimeLightmaps;
    GISettings m_GISettings;
};

template<class TransferFunction>
void LightmapSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Lightmaps, "m_Lightmaps");
    transfer.Transfer(m_LightmapsMode, "m_LightmapsMode");
}

// The manager of slot 21; null before a scene brought one.
LightmapSettings* GetLightmapSettingsPtr();
LightmapSettings& GetLightmapSettings();

void RegisterClass_LightmapSettings();
