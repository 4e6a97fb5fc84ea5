/*
 * Keeps a scene's lightmaps, light probes and global illumination settings, and answers the
 * renderers' lookups by index. Loading, setting or appending lightmaps ends in Rebuild, which
 * resolves the texture references into a table of device IDs parallel to the list, so drawing
 * needs only an index. Probe queries go through GetLightProbes, which prefers probes made at run
 * time. The free functions at the end find the current manager, which can be absent.
 */
#include "Runtime/Graphics/LightmapSettings.h"

#include <algorithm>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

IMPLEMENT_CLASS(LightmapSettings)
IMPLEMENT_OBJECT_SERIALIZE(LightmapSettings)

LightmapSettings::~LightmapSettings()
{
}

// Only these settings return to their defaults; the lightmaps, the probes and the texture tables
// stay as they are.
void LightmapSettings::Reset()
{
    Super::Reset();
    m_LightmapsMode = 1;
    m_RuntimeCPUUsage = kDefaultRuntimeCPUUsage;
    m_GISettings.Reset();
}

// Overwrites the two lightmap switches, so it has to run after m_GISettings has been read. A
// second call does nothing, because the mode word is no longer the legacy one.
void LightmapSettings::NormalizeGIMode()
{
    if (m_GIModeWord != kGIModeLegacy)
        return;
    m_GIModeWord = kGIModeNormal;
    m_GISettings.m_EnableBakedLightmaps = true;
    m_GISettings.m_EnableRealtimeLightmaps = false;
}

LightProbes* LightmapSettings::GetLightProbes() const
{
    if (m_RuntimeLightProbes != nullptr)
        return m_RuntimeLightProbes;
    // The stored reference is resolved on each call, so no resolved pointer is kept.
    return m_LightProbes;
}

bool LightmapSettings::AreLightProbesBaked() const
{
    const LightProbes* probes = GetLightProbes();
    return probes != nullptr && probes->GetNumProbes() > 0;
}

bool LightmapSettings::HasLightProbeTetrahedra() const
{
    const LightProbes* probes = GetLightProbes();
    return probes != nullptr && probes->GetNumTetrahedra() > 0;
}

void LightmapSettings::GetInterpolatedLightProbeInActiveSpace(const Vector3f& position, int& tetIndex,
                                                              SphericalHarmonicsL2& coefficients) const
{
    const LightProbes* probes = GetLightProbes();
    if (probes == nullptr)
    {
        coefficients.SetZero();
        // -1 drops the caller's old cell, which would mean nothing without probes.
        tetIndex = -1;
        return;
    }
    Vector4f weights;
    float t = 0.0f;
    // tetIndex goes in as the caller's hint and comes back updated. The weights and t are required
    // by the call but not used here.
    probes->GetInterpolatedLightProbe(position, m_GISettings.m_IndirectOutputScale, tetIndex, weights, t,
                                      coefficients);
}

void LightmapSettings::GetNonInterpolatedLightProbeInActiveSpace(int probeIndex,
                                                                 SphericalHarmonicsL2& coefficients) const
{
    const LightProbes* probes = GetLightProbes();
    if (probes == nullptr)
    {
        coefficients.SetZero();
        return;
    }
    probes->GetCombinedProbeInActiveSpace(probeIndex, m_GISettings.m_IndirectOutputScale, coefficients);
}

LightProbes* GetLightProbes()
{
    LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr ? settings->GetLightProbes() : nullptr;
}

GISettings& GetGISettings()
{
    return GetLightmapSettings().GetGISettings();
}

void LightmapSettings::AppendLightmaps(const std::vector<LightmapData>& lightmaps)
{
    const int count = (int)lightmaps.size();
    const int current = GetLightmapCount();
    int appended = count;
    if (count + current > kMaxLightmaps)
    {
        // Takes only what still fits: with 250 present and 10 offered, 254 - 250 = 4 are appended.
        // The max keeps the count from going negative when the list is already past the limit.
        appended = std::max(0, (int)kMaxLightmaps - current);
        ErrorString(Format("Can't append %i lightmaps, since that would exceed the %i lightmaps limit. Appending only "
                           "%i lightmaps. Objects that use lightmaps past that limit won't get proper lightmaps.",
                           count, (int)kMaxLightmaps, appended)
                        .c_str());
    }
    // Nothing was added, so the texture table still matches the list.
    if (appended < 1)
        return;
    // New entries go to the end, so indices that renderers already hold keep their meaning.
    m_Lightmaps.insert(m_Lightmaps.end(), lightmaps.begin(), lightmaps.begin() + appended);
    Rebuild();
}

void LightmapSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    Rebuild();
}

void LightmapSettings::SetLightmaps(const std::vector<LightmapData>& lightmaps)
{
    m_Lightmaps = lightmaps;
    // The table holds copies of IDs from the old list and has to be rebuilt whenever the list
    // changes.
    Rebuild();
}

namespace
{
// Black adds no light, so a missing texture leaves the surface without that contribution instead
// of binding nothing.
TextureID TextureIDOrBlack(const PPtr<Texture2D>& texture)
{
    Texture2D* resolved = texture;
    return resolved != nullptr ? resolved->GetTextureID() : builtintex::GetBlackTextureID();
}
}

void LightmapSettings::Rebuild()
{
    m_LightmapTextures.clear();
    m_LightmapTextures.resize(m_Lightmaps.size());
    for (size_t i = 0; i < m_Lightmaps.size(); ++i)
    {
        // Entry i of the table belongs to lightmap i. The IDs are captured now, so a texture that
        // gets a new ID later needs another Rebuild.
        m_LightmapTextures[i].lightmap = TextureIDOrBlack(m_Lightmaps[i].m_Lightmap);
        m_LightmapTextures[i].indirect = TextureIDOrBlack(m_Lightmaps[i].m_IndirectLightmap);
    }
}

const LightmapTextureIDs& LightmapSettings::GetLightmapTexture(int index) const
{
    // Shared by all failed lookups. Its IDs are 0, unlike the black texture's ID that Rebuild
    // stores for a missing texture. A reference into the table itself lasts only until the next
    // Rebuild.
    static const LightmapTextureIDs kFallback;
    if (index < 0 || index >= (int)m_LightmapTextures.size())
        return kFallback;
    return m_LightmapTextures[index];
}

const RealtimeLightmapIDData& LightmapSettings::GetRealtimeLightmapTexture(int index) const
{
    static const RealtimeLightmapIDData kFallback;
    if (index < 0 || index >= (int)m_RealtimeLightmaps.size())
        return kFallback;
    return m_RealtimeLightmaps[index];
}

void LightmapSettings::SetDynamicGILightmapTextures(const RealtimeLightmapIDData* data, int count)
{
    m_RealtimeLightmaps.clear();
    // The records are copied, so the caller's array may go away afterwards. A null pointer or a
    // count of 0 or less leaves the table empty.
    if (data != nullptr && count > 0)
        m_RealtimeLightmaps.assign(data, data + count);
}

Vector4f LightmapSettings::GetLightmapDecodeValues() const
{
    // The first lightmap stands for all of them, so the lightmaps of a scene should share one
    // usage mode and colour space.
    const Texture2D* lightmap = m_Lightmaps.empty() ? nullptr : (Texture2D*)m_Lightmaps[0].m_Lightmap;
    if (lightmap == nullptr)
        return GetTextureDecodeValues((TextureUsageMode)0, (TextureColorSpace)0, 1.0f);
    const TextureColorSpace space =
        GetActiveColorSpace() == 1 ? lightmap->GetStoredColorSpace() : (TextureColorSpace)0;
    return GetTextureDecodeValues(lightmap->GetUsageMode(), space, 1.0f);
}

Vector4f LightmapSettings::GetRealtimeLightmapDecodeValues() const
{
    if (GetActiveColorSpace() == 1)
        return Vector4f(5.0f, 1.0f, 0.0f, 0.0f);
    return Vector4f(5.0f, 0.45454547f, 0.0f, 0.0f); // 1 / 2.2
}

LightmapSettings* GetLightmapSettingsPtr()
{
    Object* manager = GetManagerFromContext(ManagerContext::kLightmapSettings);
    // The class is checked before the cast, since the slot is typed only as Object.
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(LightmapSettings)))
        return nullptr;
    return static_cast<LightmapSettings*>(manager);
}

LightmapSettings& GetLightmapSettings()
{
    // There is no null check, so call this only when a manager is known to exist; otherwise use
    // GetLightmapSettingsPtr.
    return *GetLightmapSettingsPtr();
}
