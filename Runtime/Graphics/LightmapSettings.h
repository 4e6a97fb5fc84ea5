#pragma once

// The scene's baked-lighting manager: the lightmap texture pairs and their directional mode, the scene's light
// probes, the global-illumination settings, the renderers' realtime-GI systems and the CPU share of realtime GI.
// Renderers name lightmaps by 16-bit index; the render loops turn an index into device texture IDs through the
// run-time tables kept here.
#include <vector>

#include "Runtime/Camera/LightProbes.h"

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/EnlightenSceneMapping.h"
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

    enum { kDefaultRuntimeCPUUsage = 25 };
    // The GI mode word's legacy lightmapping value; every load turns it back into 1.
    enum { kGIModeNormal = 1, kGIModeLegacy = 2 };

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
    // 0; tests may force another legacy mode to exercise its drawing paths.
    int GetLightmapsModeLegacy() const { return m_LightmapsModeLegacyOverride; }
    void SetLightmapsModeLegacy(int mode) { m_LightmapsModeLegacyOverride = mode; }
    bool GetUseDualLightmapsInForward() const { return false; }
    // 1, or 2 in the legacy lightmapping mode.
    int GetGIModeWord() const { return m_GIModeWord; }
    void SetGIModeWord(int mode) { m_GIModeWord = mode; }
    int GetRuntimeCPUUsage() const { return m_RuntimeCPUUsage; }
    void SetRuntimeCPUUsage(int usage) { m_RuntimeCPUUsage = usage; }

    // The stored probes reference; no stored class produces probes, so it resolves to nothing.
    PPtr<LightProbes> GetLightProbesReference() const { return m_LightProbes; }
    void SetLightProbesReference(PPtr<LightProbes> probes) { m_LightProbes = probes; }
    // Probes made at run time, answered before the stored reference; not owned.
    void SetRuntimeLightProbes(LightProbes* probes) { m_RuntimeLightProbes = probes; }
    // The run-time probes, else the stored reference resolved; null when there are none.
    LightProbes* GetLightProbes() const;
    bool AreLightProbesBaked() const;
    bool HasLightProbeTetrahedra() const;
    // Forward to the probes with the indirect output scale as the realtime weight. Call only after
    // HasLightProbeTetrahedra or AreLightProbesBaked answered true.
    void GetInterpolatedLightProbeInActiveSpace(const Vector3f& position, int& tetIndex,
                                                SphericalHarmonicsL2& coefficients) const;
    void GetNonInterpolatedLightProbeInActiveSpace(int probeIndex, SphericalHarmonicsL2& coefficients) const;

    EnlightenSceneMapping& GetEnlightenSceneMapping() { return m_EnlightenSceneMapping; }
    const EnlightenSceneMapping& GetEnlightenSceneMapping() const { return m_EnlightenSceneMapping; }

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
    // After every read: the legacy GI mode word becomes the normal one, with baked lightmaps only.
    void NormalizeGIMode();

    EnlightenSceneMapping m_EnlightenSceneMapping;
    PPtr<LightProbes> m_LightProbes;
    std::vector<LightmapData> m_Lightmaps;
    int m_LightmapsMode = 1;
    GISettings m_GISettings;
    int m_RuntimeCPUUsage = kDefaultRuntimeCPUUsage;

    int m_LightmapsModeLegacyOverride = 0;
    int m_GIModeWord = kGIModeNormal;
    LightProbes* m_RuntimeLightProbes = nullptr;
    std::vector<LightmapTextureIDs> m_LightmapTextures;
    std::vector<RealtimeLightmapIDData> m_RealtimeLightmaps;
};

template<class TransferFunction>
void LightmapSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(5);
    transfer.Transfer(m_EnlightenSceneMapping, "m_EnlightenSceneMapping");
    transfer.Transfer(m_LightProbes, "m_LightProbes");
    transfer.Transfer(m_Lightmaps, "m_Lightmaps");
    transfer.Transfer(m_LightmapsMode, "m_LightmapsMode");
    transfer.Align();
    transfer.Transfer(m_GISettings, "m_GISettings");
    transfer.Transfer(m_RuntimeCPUUsage, "m_RuntimeCPUUsage");
    if (transfer.IsVersionSmallerOrEqual(3))
        m_LightmapsMode = 1;
    if (transfer.IsReading() || transfer.IsRemapPPtrTransfer())
        NormalizeGIMode();
}

// The manager of slot 21; null before a scene brought one.
LightmapSettings* GetLightmapSettingsPtr();
LightmapSettings& GetLightmapSettings();
// The current manager's probes; null without a manager or probes.
LightProbes* GetLightProbes();

void RegisterClass_LightmapSettings();
