/*
 * Defines a quality level as a plain struct of values, and the manager that owns a list of them
 * and selects one by index. Replacing the list or the index pushes nothing by itself;
 * ApplySettings has to follow for the texture, LOD and screen values to take effect. The transfer
 * templates also upgrade older data. Up to version 3 the levels are six named fields, after that a
 * list, and up to version 4 separate default indexes are read as well.
 */
#pragma once

// The project's quality levels and the index of the current one. Readers take the current level's values when they
// need them; ApplySettings pushes those that live elsewhere (texture limits, LOD settings, sample count and sync).
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/KorvaStr.h"

class QualitySettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(QualitySettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Sizes the built-in tables and the upgrade of older data. The live list may have a different
    // number of levels, so loops over it should use its own size.
    enum { kDefaultLevelCount = 6 };

    // The initial values match the built-in "Fastest" level, so a default-constructed setting is a
    // usable lowest level.
    struct QualitySetting
    {
        KorvaStr name = "Fastest";
        int pixelLightCount = 0;
        int shadows = 0;
        int shadowResolution = 0;
        // CheckConsistency allows 0 or 1. Levels from data of version 2 or below get 0 in place of
        // this default.
        int shadowProjection = 1;
        // Holds 1, 2 or 4 once CheckConsistency has run.
        int shadowCascades = 1;
        float shadowDistance = 15.0F;
        float shadowCascade2Split = 1.0F / 3.0F;
        // In thirtieths the splits are 2, 6 and 14, so the bands they cut from 0 to 1 are 2, 4, 8
        // and 16 wide, each twice the one before.
        Vector3f shadowCascade4Split = Vector3f(2.0F / 30.0F, 0.2F, 14.0F / 30.0F);
        int blendWeights = 1;
        // ApplySettings passes this on as the master texture limit. In the built-in table only
        // "Fastest" has 1; the levels above it have 0.
        int textureQuality = 1;
        int anisotropicTextures = 0;
        // A sample count, brought to 0, 2, 4 or 8 by CheckConsistency.
        int antiAliasing = 0;
        int vSyncCount = 0;
        bool softParticles = false;
        bool softVegetation = false;
        bool realtimeReflectionProbes = false;
        bool billboardsFaceCameraPosition = false;
        float lodBias = 0.3F;
        // A floor for the LOD level, which GetMaximumLODLevelForApply may raise further while the
        // world is playing.
        int maximumLODLevel = 0;
        int particleRaycastBudget = 4;

        static const char* GetTypeString() { return "QualitySetting"; }
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer);
    };
    typedef std::vector<QualitySetting> QualitySettingsList;

    QualitySettings(MemLabelId label, ObjectCreationMode mode);
    ~QualitySettings() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // Pushes the current level's values to their owners; previousIndex names the level that was current before,
    // compared for anti-aliasing and sync when applyExpensive is set (-1: none).
    void ApplySettings(int previousIndex, bool applyExpensive);
    // Asks the screen manager for the pending or current resolution again so the surfaces are rebuilt.
    void ApplyExpensiveSettings();

    // The current level; the default level while the list is empty.
    const QualitySetting& GetCurrent() const;
    // Returns the raw index without a range check; GetCurrent is the guarded way to reach the
    // level itself.
    int GetCurrentIndex() const { return m_CurrentQuality; }
    const QualitySettingsList& GetQualitySettings() const { return m_QualitySettings; }
    // Copies the list and stores the index as given. An index outside the list makes GetCurrent
    // return the default level until CheckConsistency clamps it.
    void SetQualitySettings(const QualitySettingsList& levels, int current)
    {
        m_QualitySettings = levels;
        m_CurrentQuality = current;
    }
    int GetStrippedMaximumLODLevel() const { return m_StrippedMaximumLODLevel; }
    void SetStrippedMaximumLODLevel(int level) { m_StrippedMaximumLODLevel = level; }
    // The LOD level ApplySettings gives the LOD group manager.
    int GetMaximumLODLevelForApply() const;

    static float GetShadowDistanceForRendering();
    void SetShadowDistanceTemporarily(float distance);

    // The six built-in levels, "Fastest" to "Fantastic".
    static void InitializeDefaultQualitySettings(QualitySettingsList& levels);

private:
    QualitySetting* CurrentMutable();

    QualitySettingsList m_QualitySettings;
    int m_StrippedMaximumLODLevel = 0;
    int m_CurrentQuality = 0;
};

template<class TransferFunction>
void QualitySettings::QualitySetting::Transfer(TransferFunction& transfer)
{
    // Version 2 marks the change from the sync switch to the sync count. Data of version 1 takes
    // the upgrade branch further down.
    transfer.SetVersion(2);
    transfer.Transfer(name, "name", kSimpleEditorMask);
    // The name can have any length, so the stream is aligned before the integers.
    transfer.Align();
    transfer.Transfer(pixelLightCount, "pixelLightCount", kSimpleEditorMask);
    transfer.Transfer(shadows, "shadows", kSimpleEditorMask);
    transfer.Transfer(shadowResolution, "shadowResolution", kSimpleEditorMask);
    transfer.Transfer(shadowProjection, "shadowProjection", kSimpleEditorMask);
    transfer.Transfer(shadowCascades, "shadowCascades", kSimpleEditorMask);
    transfer.Transfer(shadowDistance, "shadowDistance", kSimpleEditorMask);
    transfer.Transfer(shadowCascade2Split, "shadowCascade2Split", kSimpleEditorMask);
    transfer.Transfer(shadowCascade4Split, "shadowCascade4Split", kSimpleEditorMask);
    transfer.Transfer(blendWeights, "blendWeights", kSimpleEditorMask);
    transfer.Transfer(textureQuality, "textureQuality", kSimpleEditorMask);
    transfer.Transfer(anisotropicTextures, "anisotropicTextures", kSimpleEditorMask);
    transfer.Transfer(antiAliasing, "antiAliasing", kSimpleEditorMask);
    transfer.Transfer(softParticles, "softParticles", kSimpleEditorMask);
    transfer.Transfer(softVegetation, "softVegetation", kSimpleEditorMask | kHideInEditorMask);
    transfer.Transfer(realtimeReflectionProbes, "realtimeReflectionProbes", kSimpleEditorMask);
    transfer.Transfer(billboardsFaceCameraPosition, "billboardsFaceCameraPosition", kSimpleEditorMask);
    // Closes the run of single-byte bools before the next integer.
    transfer.Align();
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        // Older levels stored a bool switch in place of the count.
        bool syncToVBL = vSyncCount != 0;
        transfer.Transfer(syncToVBL, "syncToVBL", kSimpleEditorMask);
        // An old true becomes a count of 1 and false becomes 0, so this branch cannot produce a
        // count of 2.
        vSyncCount = syncToVBL ? 1 : 0;
    }
    else
        transfer.Transfer(vSyncCount, "vSyncCount", kSimpleEditorMask);
    transfer.Transfer(lodBias, "lodBias", kSimpleEditorMask);
    transfer.Transfer(maximumLODLevel, "maximumLODLevel", kSimpleEditorMask);
    transfer.Transfer(particleRaycastBudget, "particleRaycastBudget", kSimpleEditorMask);
    transfer.Align();
}

template<class TransferFunction>
void QualitySettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(5);
    transfer.Transfer(m_CurrentQuality, "m_CurrentQuality", kSimpleEditorMask);
    if (transfer.IsVersionSmallerOrEqual(3))
    {
        // Six named fields over the default levels.
        static const char* const kNames[kDefaultLevelCount] = {"Fastest", "Fast", "Simple",
                                                               "Good",    "Beautiful", "Fantastic"};
        QualitySettingsList levels;
        InitializeDefaultQualitySettings(levels);
        for (int i = 0; i < kDefaultLevelCount; ++i)
            transfer.Transfer(levels[i], kNames[i]);
        // Data this old gets projection 0 in all six levels, whatever the built-in values were. It
        // runs before the copy below, so the stored list receives the corrected levels.
        if (transfer.IsVersionSmallerOrEqual(2))
            for (QualitySetting& level : levels)
                level.shadowProjection = 0;
        m_QualitySettings = levels;
    }
    else
        transfer.Transfer(m_QualitySettings, "m_QualitySettings", kSimpleEditorMask);
    transfer.Transfer(m_StrippedMaximumLODLevel, "m_StrippedMaximumLODLevel");
    if (transfer.IsVersionSmallerOrEqual(4))
    {
        // Starting values for the four indexes of older data. In the built-in order 3 is "Good"
        // and 2 is "Simple".
        int standalone = 3, webPlayer = 3, mobile = 2, editor = 3;
        transfer.Transfer(standalone, "m_DefaultStandaloneQuality");
        transfer.Transfer(webPlayer, "m_DefaultWebPlayerQuality");
        transfer.Transfer(mobile, "m_DefaultMobileQuality");
        transfer.Transfer(editor, "m_EditorQuality");
        // Of the four indexes only the mobile one is kept, and it replaces the current index read
        // at the top. The other three are read and then dropped.
        m_CurrentQuality = mobile;
        // The six built-in names can be matched only to a list of exactly six levels; a list of
        // another length keeps the names it has.
        if (m_QualitySettings.size() == kDefaultLevelCount)
        {
            static const char* const kNames[kDefaultLevelCount] = {"Fastest", "Fast", "Simple",
                                                                   "Good",    "Beautiful", "Fantastic"};
            for (int i = 0; i < kDefaultLevelCount; ++i)
                m_QualitySettings[i].name = kNames[i];
        }
    }
}

// Null while slot 11 is empty.
QualitySettings* GetQualitySettingsPtr();
// Dereferences the result of the pointer form without a test, so the manager must exist. Use the
// pointer form where it may be absent.
QualitySettings& GetQualitySettings();

void RegisterClass_QualitySettings();
