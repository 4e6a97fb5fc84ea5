/*
 * Fills, repairs and applies the list of quality levels. The built-in table feeds Reset and
 * supplies one fallback level when the list is empty. CheckConsistency brings stored values into
 * range and the index inside the list, while AwakeFromLoad lets a saved player preference override
 * that index and then applies the result. ApplySettings passes on texture and LOD values on each
 * call, but asks for the screen resolution again only when anti-aliasing or sync differ from the
 * previous level. Both accessors for the current level check the index before using it.
 */
#include "Runtime/Graphics/QualitySettings.h"

#include <algorithm>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "Runtime/Utilities/TestProbe.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS(QualitySettings)
IMPLEMENT_OBJECT_SERIALIZE(QualitySettings)

namespace
{
// Must keep the same order as kDefaultLevels, because the two tables are joined by index.
const char* const kLevelNames[QualitySettings::kDefaultLevelCount] = {"Fastest", "Fast",      "Simple",
                                                                      "Good",    "Beautiful", "Fantastic"};
// Index of "Good", the single level that CheckConsistency puts into an empty list.
const int kGoodLevel = 3;

// One row of the table below, filled by position, so reordering these members would silently shift
// the values. Settings without a column here, such as shadowProjection and maximumLODLevel, keep
// the initial values of QualitySetting.
struct DefaultLevel
{
    int pixelLightCount, shadows, shadowResolution, shadowCascades;
    float shadowDistance;
    int blendWeights, textureQuality, anisotropicTextures, antiAliasing, vSyncCount;
    bool softParticles, softVegetation, realtimeReflectionProbes, billboardsFaceCameraPosition;
    float lodBias;
    int particleRaycastBudget;
};

// Row 3, for example, reads as 2 pixel lights, shadows 2, shadow resolution 1, 2 cascades,
// distance 40, 2 blend weights, texture quality 0, anisotropic setting 1, no anti-aliasing and a
// sync count of 1.
const DefaultLevel kDefaultLevels[QualitySettings::kDefaultLevelCount] = {
    {0, 0, 0, 1, 15.0F, 1, 1, 0, 0, 0, false, false, false, false, 0.3F, 4},
    {0, 0, 0, 1, 20.0F, 2, 0, 0, 0, 0, false, false, false, false, 0.4F, 16},
    {1, 1, 0, 1, 20.0F, 2, 0, 1, 0, 0, false, false, false, false, 0.7F, 64},
    {2, 2, 1, 2, 40.0F, 2, 0, 1, 0, 1, false, true, true, true, 1.0F, 256},
    {3, 2, 2, 2, 70.0F, 4, 0, 2, 2, 1, true, true, true, true, 1.5F, 1024},
    {4, 2, 2, 4, 150.0F, 4, 0, 2, 2, 1, true, true, true, true, 2.0F, 4096},
};

// A saved choice is found only under this exact key, so changing it would leave earlier choices
// unread.
const char* const kQualityPreferenceKey = "KorvaGraphicsQuality";
}

QualitySettings::QualitySettings(MemLabelId label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

QualitySettings::~QualitySettings()
{
}

void QualitySettings::InitializeDefaultQualitySettings(QualitySettingsList& levels)
{
    // Drops whatever the caller's list held and starts each entry from the struct's defaults, so
    // the result has exactly six levels.
    levels.assign(kDefaultLevelCount, QualitySetting());
    for (int i = 0; i < kDefaultLevelCount; ++i)
    {
        const DefaultLevel& d = kDefaultLevels[i];
        QualitySetting& level = levels[i];
        level.name = kLevelNames[i];
        level.pixelLightCount = d.pixelLightCount;
        level.shadows = d.shadows;
        level.shadowResolution = d.shadowResolution;
        level.shadowCascades = d.shadowCascades;
        level.shadowDistance = d.shadowDistance;
        level.blendWeights = d.blendWeights;
        level.textureQuality = d.textureQuality;
        level.anisotropicTextures = d.anisotropicTextures;
        level.antiAliasing = d.antiAliasing;
        level.vSyncCount = d.vSyncCount;
        level.softParticles = d.softParticles;
        level.softVegetation = d.softVegetation;
        level.realtimeReflectionProbes = d.realtimeReflectionProbes;
        level.billboardsFaceCameraPosition = d.billboardsFaceCameraPosition;
        level.lodBias = d.lodBias;
        level.particleRaycastBudget = d.particleRaycastBudget;
    }
}

void QualitySettings::Reset()
{
    Super::Reset();
    InitializeDefaultQualitySettings(m_QualitySettings);
    // The highest built-in level: 6 - 1 = 5, "Fantastic".
    m_CurrentQuality = kDefaultLevelCount - 1;
}

void QualitySettings::CheckConsistency()
{
    Super::CheckConsistency();
    // The list must not stay empty: the clamp at the end would get an upper bound of -1 below its
    // lower bound of 0, which is undefined for std::clamp.
    if (m_QualitySettings.empty())
    {
        QualitySettingsList defaults;
        InitializeDefaultQualitySettings(defaults);
        m_QualitySettings.push_back(defaults[kGoodLevel]);
    }
    for (QualitySetting& level : m_QualitySettings)
    {
        level.pixelLightCount = std::max(level.pixelLightCount, 0);
        level.shadows = std::clamp(level.shadows, 0, 2);
        level.shadowResolution = std::clamp(level.shadowResolution, 0, 3);
        level.shadowProjection = std::clamp(level.shadowProjection, 0, 1);
        level.shadowCascades = std::clamp(level.shadowCascades, 1, 4);
        // Only 1, 2 and 4 cascades are kept, so 3 goes down to 2. Blend weights follow the same
        // rule below.
        if (level.shadowCascades == 3)
            level.shadowCascades = 2;
        level.shadowDistance = std::max(level.shadowDistance, 0.0F);
        level.blendWeights = std::clamp(level.blendWeights, 1, 4);
        if (level.blendWeights == 3)
            level.blendWeights = 2;
        level.textureQuality = std::clamp(level.textureQuality, 0, 10);
        level.anisotropicTextures = std::clamp(level.anisotropicTextures, 0, 3);
        // Rounds down to 0, 2, 4 or 8 samples: 1 becomes 0, 3 becomes 2, 7 becomes 4 and 16
        // becomes 8.
        if (level.antiAliasing < 2)
            level.antiAliasing = 0;
        else if (level.antiAliasing < 4)
            level.antiAliasing = 2;
        else if (level.antiAliasing < 8)
            level.antiAliasing = 4;
        else
            level.antiAliasing = 8;
        level.vSyncCount = std::clamp(level.vSyncCount, 0, 2);
        // The negated test also catches NaN, which fails every ordered comparison; writing it as
        // "<= 0" would let NaN through.
        if (!(level.lodBias > 0.0F))
            level.lodBias = 0.0F;
        level.maximumLODLevel = std::clamp(level.maximumLODLevel, 0, 7);
    }
    m_CurrentQuality = std::clamp(m_CurrentQuality, 0, (int)m_QualitySettings.size() - 1);
}

void QualitySettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The loaded index serves as the fallback when no preference is saved. A saved index may not
    // fit the present list, so it is limited: with four levels, 5 becomes 3 and -1 becomes 0.
    const int saved = PlayerPrefs::GetInt(kQualityPreferenceKey, m_CurrentQuality);
    const int last = std::max((int)m_QualitySettings.size() - 1, 0);
    m_CurrentQuality = saved < 0 ? 0 : std::min(saved, last);
    // There is no earlier level to compare with, so loading does not request the screen resolution
    // again.
    ApplySettings(-1, false);
}

const QualitySettings::QualitySetting& QualitySettings::GetCurrent() const
{
    if (m_CurrentQuality < 0 || m_CurrentQuality >= (int)m_QualitySettings.size())
    {
        // Static, so the returned reference stays valid after the call.
        static const QualitySetting kDefault;
        return kDefault;
    }
    return m_QualitySettings[m_CurrentQuality];
}

QualitySettings::QualitySetting* QualitySettings::CurrentMutable()
{
    // Gives null where GetCurrent gives a default, because the shared fallback must not be written
    // to.
    if (m_CurrentQuality < 0 || m_CurrentQuality >= (int)m_QualitySettings.size())
        return nullptr;
    return &m_QualitySettings[m_CurrentQuality];
}

int QualitySettings::GetMaximumLODLevelForApply() const
{
    int level = GetCurrent().maximumLODLevel;
    // The stripped level can only raise the result, and only in play: level 1 with a stripped
    // level of 2 gives 2 while playing and 1 otherwise.
    if (IsWorldPlaying())
        level = std::max(level, m_StrippedMaximumLODLevel);
    return level;
}

void QualitySettings::ApplySettings(int previousIndex, bool applyExpensive)
{
    if (testprobe::TraceEnabled())
        testprobe::Trace(Format("QualitySettings::ApplySettings(%d, %d)", previousIndex, applyExpensive ? 1 : 0).c_str());

    const QualitySetting& current = GetCurrent();
    Texture::SetAnisoLimit(current.anisotropicTextures);
    Texture::SetMasterTextureLimit(current.textureQuality, true);
    if (LODGroupManager* lodGroups = GetLODGroupManagerPtr())
    {
        lodGroups->SetLODBias(current.lodBias);
        lodGroups->SetMaximumLODLevel(GetMaximumLODLevelForApply());
    }

    // The previous index is checked against the list as it is now, so -1 or an index past the end
    // skips the comparison.
    if (applyExpensive && previousIndex >= 0 && previousIndex < (int)m_QualitySettings.size())
    {
        const QualitySetting& previous = m_QualitySettings[previousIndex];
        if (previous.antiAliasing != current.antiAliasing || previous.vSyncCount != current.vSyncCount)
            ApplyExpensiveSettings();
    }
}

void QualitySettings::ApplyExpensiveSettings()
{
    ScreenManager* screen = GetScreenManagerPtr();
    if (screen == nullptr)
        return;
    // A requested value of -1 means none is pending. Each value falls back to the current one on
    // its own, so a change already asked for is not replaced by the present size.
    const int width = screen->GetRequestedWidth() != -1 ? screen->GetRequestedWidth() : screen->GetWidth();
    const int height = screen->GetRequestedHeight() != -1 ? screen->GetRequestedHeight() : screen->GetHeight();
    // The request has three values here: -1 for none, 1 for full screen, and anything else for
    // windowed.
    const bool fullScreen =
        screen->GetRequestedFullScreen() != -1 ? screen->GetRequestedFullScreen() == 1 : screen->IsFullScreen();
    const int refreshRate = screen->GetRequestedRefreshRate() != -1 ? screen->GetRequestedRefreshRate()
                                                                    : screen->GetCurrentResolution().refreshRate;
    screen->RequestResolution(width, height, fullScreen, refreshRate);
}

float QualitySettings::GetShadowDistanceForRendering()
{
    // Cameras cull without quality settings too (tools, tests): the default level's distance then.
    const QualitySettings* settings = GetQualitySettingsPtr();
    return settings != nullptr ? settings->GetCurrent().shadowDistance : QualitySetting().shadowDistance;
}

void QualitySettings::SetShadowDistanceTemporarily(float distance)
{
    // Overwrites the distance in the level itself, so a caller who wants the old value back has to
    // read it first and set it again.
    if (QualitySetting* current = CurrentMutable())
        current->shadowDistance = std::max(distance, 0.0F);
}

QualitySettings* GetQualitySettingsPtr()
{
    Object* manager = GetManagerFromContext(ManagerContext::kQualitySettings);
    // The class is checked before the cast, since static_cast itself would accept an object of
    // another type.
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(QualitySettings)))
        return nullptr;
    return static_cast<QualitySettings*>(manager);
}

QualitySettings& GetQualitySettings()
{
    return *GetQualitySettingsPtr();
}
