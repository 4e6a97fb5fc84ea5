#pragma once

// Stand-in until lighting is built: the scene's baked lightmap list and directional mode, with what additive scene
// loads need of it (append, count, legacy mode). The legacy mode is 0 unless a test sets it.
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture2D.h"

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

    const std::vector<LightmapData>& GetLightmaps() const { return m_Lightmaps; }
    void SetLightmaps(const std::vector<LightmapData>& lightmaps) { m_Lightmaps = lightmaps; }
    int GetLightmapCount() const { return (int)m_Lightmaps.size(); }
    // Appends from the front of the list up to the limit; logs what does not fit.
    void AppendLightmaps(const std::vector<LightmapData>& lightmaps);

    int GetLightmapsMode() const { return m_LightmapsMode; }
    void SetLightmapsMode(int mode) { m_LightmapsMode = mode; }
    int GetLightmapsModeLegacy() const { return m_LightmapsModeLegacy; }
    void SetLightmapsModeLegacy(int mode) { m_LightmapsModeLegacy = mode; }

private:
    std::vector<LightmapData> m_Lightmaps;
    int m_LightmapsMode = 1;
    int m_LightmapsModeLegacy = 0;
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
